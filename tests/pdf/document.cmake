# The document and its signing sequence: signature field and dictionary, byte range and
# /Contents window, checked with pdfsig, qpdf and openssl.
set(ZS_SIGN_CHECK_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SignedPdfCheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignTestSupport.cpp)

zs_add_gtest(pdf_document_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PDFSignDocument_test.cpp ${ZS_SIGN_CHECK_SOURCES}
  LIBS zs_pdf OpenSSL::Crypto
  TIMEOUT 300)

# Every file of the corpus is signed validly or refused with an engine error; the
# corpus is split into shards that run in parallel.
zs_add_gtest(pdf_document_corpus_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PDFSignCorpus_test.cpp ${ZS_SIGN_CHECK_SOURCES}
  LIBS zs_pdf OpenSSL::Crypto
  TIMEOUT 600)
