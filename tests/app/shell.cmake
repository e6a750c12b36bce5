# Desktop shell: start-up, message dialog, main window and file list, update check, about, font.
# The embedded default files are compiled into the test program as they are into the program.
zs_add_gtest(zs_shell_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MessageDialog_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Startup_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FileList_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/UpdateCheck_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/InterfaceFont_test.cpp
          ${CMAKE_SOURCE_DIR}/resources/resources.qrc
  LIBS zs_shell
  QT
  TIMEOUT 300)
