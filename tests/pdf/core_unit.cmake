# Object model, tokenizer, cross-reference loading and writer of the engine core. The core's
# sources are compiled in directly so these tests do not wait on the layers built above it.
file(GLOB ZS_PDFCORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/pdf/PDFCore*.cpp)
zs_add_gtest(pdf_core_unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PDFCoreObjects_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PDFCoreParser_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PDFCoreWriter_test.cpp
          ${ZS_PDFCORE_SOURCES}
  LIBS ZLIB::ZLIB)
