# Visible signatures: widget properties, appearance content and objects, stamp images.
zs_add_gtest(pdf_appearance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignAppearance_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SignAppearanceObjects_test.cpp
  LIBS zs_pdf)

# Visible and certification signatures signed end to end, checked with pdfsig, qpdf, openssl
# and a rendering of the page.
zs_add_gtest(pdf_visible_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignVisible_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SignedPdfCheck.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SignTestSupport.cpp
  LIBS zs_pdf OpenSSL::Crypto
  TIMEOUT 300)

# The command-line signer's visible and certification options, with a SoftHSM2 token.
zs_add_gtest(pdf_cli_visible_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CliVisible_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SignedPdfCheck.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/SoftHsmToken.cpp
  LIBS zs_cli OpenSSL::Crypto
  TIMEOUT 300)
