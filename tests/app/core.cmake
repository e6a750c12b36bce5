# Process globals, settings file and log (the zs_core library).
zs_add_gtest(zs_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsFile_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LogWriter_test.cpp
  LIBS zs_core)
