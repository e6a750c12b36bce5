# The command-line signer against a SoftHSM2 token made by scripts/make-token.sh.
zs_add_gtest(cli_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Cli_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/pdf/SignedPdfCheck.cpp
  LIBS zs_cli OpenSSL::Crypto
  TIMEOUT 300)
target_include_directories(cli_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/pdf)
add_dependencies(cli_test zeltasign-cli)
target_compile_definitions(cli_test PRIVATE ZS_CLI_PATH="$<TARGET_FILE:zeltasign-cli>")
