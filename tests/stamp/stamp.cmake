# The stamp picture and its QR code, checked on pixels and decoded back with zbarimg.
zs_add_gtest(stamp_compose_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StampTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StampCompose_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QRData_test.cpp
  LIBS zs_stamp
  QT
  TIMEOUT 300)

# Placement: ring of pages, default position, page format, rotation, the frame, the dialog on
# a real rendered page, and the signing step's flow.
zs_add_gtest(stamp_placement_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StampTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Placement_test.cpp
  LIBS zs_stamp
  QT
  TIMEOUT 300)

# The appearance settings dialog and the signer data dialog, driven through their controls.
zs_add_gtest(stamp_dialogs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StampTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AppearanceSettings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SignerData_test.cpp
  LIBS zs_stamp
  QT
  TIMEOUT 300)

# End to end: stamps composed here, embedded by zeltasign-cli with a SoftHSM2 token, rendered
# with pdftoppm and read back with zbarimg.
zs_add_gtest(stamp_cli_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StampTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StampCli_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/pdf/SignedPdfCheck.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/SoftHsmToken.cpp
  LIBS zs_stamp OpenSSL::Crypto
  QT
  TIMEOUT 300)
target_include_directories(stamp_cli_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/pdf)
add_dependencies(stamp_cli_test zeltasign-cli)
target_compile_definitions(stamp_cli_test PRIVATE ZS_CLI_PATH="$<TARGET_FILE:zeltasign-cli>")
