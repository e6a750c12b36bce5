# The engine's reading and writing checked from outside: fixtures, qpdf, and the corpus.
zs_add_gtest(pdf_core_io
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PDFCoreIO_test.cpp ${CMAKE_CURRENT_LIST_DIR}/PDFCoreTestTools.cpp
  LIBS zs_pdf
  TIMEOUT 300)

# One test per corpus file, so a crash or a hang names its file; a file gets a minute even under
# the sanitizers.
zs_add_gtest(pdf_core_corpus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PDFCoreCorpus_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PDFCoreTestTools.cpp
  LIBS zs_pdf
  TIMEOUT 60)
