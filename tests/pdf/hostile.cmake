# Damaged and hostile inputs: each is indexed or refused by the reader, and signed validly or
# refused by the document, within seconds.
zs_add_gtest(pdf_hostile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PDFHostile_test.cpp ${CMAKE_CURRENT_LIST_DIR}/SignedPdfCheck.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SignTestSupport.cpp
  LIBS zs_pdf OpenSSL::Crypto
  TIMEOUT 300)
