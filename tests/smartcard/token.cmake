# PKCS#11 token access against a real SoftHSM2 token. Compiled from its own sources so that
# it depends on nothing of the smart card forms.
zs_add_gtest(token_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PKCS11CertStorageTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/SoftHsmToken.cpp
          ${CMAKE_SOURCE_DIR}/src/smartcard/PKCS11CertStorage.cpp
          ${CMAKE_SOURCE_DIR}/src/pdf/SecurityCrypto.cpp ${CMAKE_SOURCE_DIR}/src/pdf/SecurityDER.cpp
          ${CMAKE_SOURCE_DIR}/src/pdf/SecurityX509.cpp ${CMAKE_SOURCE_DIR}/src/pdf/CMS.cpp
  LIBS OpenSSL::Crypto PkgConfig::P11KIT ${CMAKE_DL_LIBS}
  TIMEOUT 120)
