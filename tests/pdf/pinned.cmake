# The engine's signed output pinned to the byte for each way it writes a document, so that work
# on how the bytes are produced cannot change which bytes come out.
zs_add_gtest(pdf_signed_bytes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignedBytes_test.cpp ${ZS_SIGN_CHECK_SOURCES}
  LIBS zs_pdf OpenSSL::Crypto
  TIMEOUT 300)
