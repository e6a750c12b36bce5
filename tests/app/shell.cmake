# Desktop shell: start-up, message dialog, main window and file list, update check, about, font.
# The embedded default files are compiled into the test program as they are into the program.
zs_add_gtest(zs_shell_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MessageDialog_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Startup_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FileList_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/UpdateCheck_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/InterfaceFont_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/LocalService.cpp
          ${CMAKE_SOURCE_DIR}/resources/resources.qrc
  LIBS zs_shell
  QT
  TIMEOUT 300)
# Start-up talks to the archive service: tests run the local one.
target_compile_definitions(zs_shell_tests PRIVATE
  ZS_ARCHIVE_SERVICE="$<TARGET_FILE:zeltasign-archive-service>")
add_dependencies(zs_shell_tests zeltasign-archive-service)
