# The demo's headless path (tools/demo/demo-run.sh) on one sample: the local services on free
# ports, its own pcscd with the virtual reader, the desktop program's batch through the driver.
add_test(NAME demo_headless
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/demo_headless_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(demo_headless PROPERTIES TIMEOUT 300 RESOURCE_LOCK pcscd
                                               ENVIRONMENT "${ZS_TEST_ENV}")
