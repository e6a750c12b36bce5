# Signing a file in its signed copy: the same bytes as in a working copy, and nothing left behind
# by any input or fault.
zs_add_gtest(pdf_sign_in_place_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignInPlace_test.cpp ${ZS_SIGN_CHECK_SOURCES}
  LIBS zs_pdf OpenSSL::Crypto
  TIMEOUT 600)
