# The PAdES signature handler: defaults, window estimate, digest, local, token and remote
# signing, the last ones through whole documents checked by the external validators.
zs_add_gtest(pades_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PAdESTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SignedPdfCheck.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/SoftHsmToken.cpp
  LIBS zs_smartcard zs_pdf OpenSSL::Crypto
  TIMEOUT 300)
