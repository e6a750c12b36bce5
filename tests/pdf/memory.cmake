# Memory of the reading side: the compact index, transient reads, the page list, and a bound on
# the whole signing process for a document of many pages.
zs_add_gtest(pdf_memory_unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PDFMemory_test.cpp
  LIBS zs_pdf)

zs_add_gtest(pdf_memory_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PDFSignMemory_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SignedPdfCheck.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/SoftHsmToken.cpp
  LIBS zs_pdf OpenSSL::Crypto
  TIMEOUT 300)
add_dependencies(pdf_memory_test zeltasign-cli)
target_include_directories(pdf_memory_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(pdf_memory_test PRIVATE ZS_CLI_PATH="$<TARGET_FILE:zeltasign-cli>")
if(ZS_SANITIZE)
  target_compile_definitions(pdf_memory_test PRIVATE ZS_SANITIZE=1)
endif()
