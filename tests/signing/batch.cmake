# Signing workflow: the batch over a SoftHSM2 token, signing one PDF, the smart card session,
# the PIN and credential dialogs, and the encryption of the archived copies. Offscreen.
zs_add_gtest(signing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SigningTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Batch_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BatchZelta_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BatchWindow_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SigningDialogs_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Encrypt_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BatchJoin_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BatchRemote_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/LocalService.cpp
          ${CMAKE_SOURCE_DIR}/tests/app/ShellTestSupport.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/SoftHsmToken.cpp
          ${CMAKE_SOURCE_DIR}/tests/pdf/SignedPdfCheck.cpp
          ${CMAKE_SOURCE_DIR}/resources/resources.qrc
  LIBS zs_shell OpenSSL::Crypto
  QT
  TIMEOUT 600)
target_include_directories(signing_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app
                                                ${CMAKE_SOURCE_DIR}/tests/pdf)
target_compile_definitions(signing_test PRIVATE
  ZS_ARCHIVE_SERVICE="$<TARGET_FILE:zeltasign-archive-service>"
  ZS_REMOTE_SIGN_SERVICE="$<TARGET_FILE:zeltasign-remote-sign-service>")
add_dependencies(signing_test zeltasign-archive-service zeltasign-remote-sign-service)

# The start-up signing checks joined to the main window's card detection (a real pcscd with the
# virtual reader), the choice dialog, the signature configuration and its remote "Verifica"
# against the local remote signing service. pcscd's socket is machine-wide: "pcscd" lock.
zs_add_gtest(startup_join_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StartupJoin_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/smartcard/VirtualCard.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/LocalService.cpp
          ${CMAKE_SOURCE_DIR}/tests/app/ShellTestSupport.cpp
          ${CMAKE_SOURCE_DIR}/tests/pdf/SignedPdfCheck.cpp
          ${CMAKE_SOURCE_DIR}/resources/resources.qrc
  LIBS zs_shell OpenSSL::Crypto
  QT
  LOCK pcscd
  TIMEOUT 300
  ENV ZS_VREADER_LIB=${CMAKE_BINARY_DIR}/tools/vreader/libzs_vreader.so
      ZS_VIRTUAL_CARD_SCRIPT=${CMAKE_SOURCE_DIR}/scripts/virtual-card.sh)
target_include_directories(startup_join_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app
                                                     ${CMAKE_SOURCE_DIR}/tests/pdf
                                                     ${CMAKE_SOURCE_DIR}/tests/smartcard)
target_compile_definitions(startup_join_test PRIVATE
  ZS_REMOTE_SIGN_SERVICE="$<TARGET_FILE:zeltasign-remote-sign-service>")
add_dependencies(startup_join_test zeltasign-remote-sign-service zs_vreader)
