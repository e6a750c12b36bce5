# Certificate data: listing, signer strings and JSON of certificates made with OpenSSL, and the
# signer data read from a real SoftHSM2 token.
zs_add_gtest(certdata_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CertificateData_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/SoftHsmToken.cpp
  LIBS zs_smartcard zs_pdf zs_core OpenSSL::Crypto
  TIMEOUT 120)
