# Security layer (hashes, AES, DER, certificates) and the CMS SignedData.
zs_add_gtest(cms_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecurityTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CMSTest.cpp
  LIBS zs_pdf)
