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
  ZS_ARCHIVE_SERVICE="$<TARGET_FILE:zeltasign-archive-service>")
add_dependencies(signing_test zeltasign-archive-service)
