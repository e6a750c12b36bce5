# Remote signing against the local remote signing service (and a misbehaving one of the tests').
add_executable(zs_test_bad_soap_service ${CMAKE_CURRENT_LIST_DIR}/BadSoapService.cpp)
target_link_libraries(zs_test_bad_soap_service PRIVATE zs_service_common OpenSSL::Crypto)

zs_add_gtest(remote_sign_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteSign_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/LocalService.cpp
          ${CMAKE_SOURCE_DIR}/tests/pdf/SignedPdfCheck.cpp
  LIBS zs_cli zs_signing OpenSSL::Crypto
  TIMEOUT 300)
target_include_directories(remote_sign_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/pdf)
target_compile_definitions(remote_sign_test PRIVATE
  ZS_REMOTE_SIGN_SERVICE="$<TARGET_FILE:zeltasign-remote-sign-service>"
  ZS_BAD_SOAP_SERVICE="$<TARGET_FILE:zs_test_bad_soap_service>"
  ZS_CLI_PATH="$<TARGET_FILE:zeltasign-cli>")
add_dependencies(remote_sign_test zeltasign-remote-sign-service zs_test_bad_soap_service
                 zeltasign-cli)
