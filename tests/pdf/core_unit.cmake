# Object model, tokenizer, cross-reference loading, writer and text codec of the engine core.
zs_add_gtest(pdf_core_unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PDFCoreObjects_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PDFCoreParser_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PDFCoreWriter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TextCodec_test.cpp
  LIBS zs_pdf)
