# Security layer (hashes, AES, DER, certificates) and the CMS SignedData. The sources are
# compiled in directly: these tests need nothing of the PDF object model.
set(ZS_CMS_SOURCES
  ${CMAKE_SOURCE_DIR}/src/pdf/SecurityCrypto.cpp ${CMAKE_SOURCE_DIR}/src/pdf/SecurityDER.cpp
  ${CMAKE_SOURCE_DIR}/src/pdf/SecurityX509.cpp ${CMAKE_SOURCE_DIR}/src/pdf/CMS.cpp)
zs_add_gtest(cms_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecurityTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CMSTest.cpp
          ${ZS_CMS_SOURCES}
  LIBS OpenSSL::Crypto)
