# Archive client, login and sign-up forms and the start-up signing checks, against the local
# archive service (and a deliberately faulty one) over real HTTPS.
add_executable(zs_test_misbehaving_archive ${CMAKE_CURRENT_LIST_DIR}/MisbehavingArchive.cpp)
target_link_libraries(zs_test_misbehaving_archive PRIVATE zs_service_common)

file(GLOB archive_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
zs_add_gtest(zs_archive_tests
  SOURCES ${archive_test_sources}
          ${CMAKE_CURRENT_LIST_DIR}/ArchiveTestSupport.cpp
          ${CMAKE_SOURCE_DIR}/tests/app/ShellTestSupport.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/LocalService.cpp
          ${CMAKE_SOURCE_DIR}/resources/resources.qrc
  LIBS zs_shell
  QT
  TIMEOUT 300)
target_include_directories(zs_archive_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/app)
target_compile_definitions(zs_archive_tests PRIVATE
  ZS_ARCHIVE_SERVICE="$<TARGET_FILE:zeltasign-archive-service>"
  ZS_MISBEHAVING_ARCHIVE="$<TARGET_FILE:zs_test_misbehaving_archive>")
add_dependencies(zs_archive_tests zeltasign-archive-service zs_test_misbehaving_archive)
