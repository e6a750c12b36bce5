# The engine's byte streams and the copies between them.
zs_add_gtest(pdf_core_stream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PDFCoreStream_test.cpp ${CMAKE_CURRENT_LIST_DIR}/SignedPdfCheck.cpp
  LIBS zs_pdf OpenSSL::Crypto)
