# PKCS#11 token access against a real SoftHSM2 token.
zs_add_gtest(token_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PKCS11CertStorageTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/SoftHsmToken.cpp
  LIBS zs_smartcard zs_pdf OpenSSL::Crypto
  TIMEOUT 120)
