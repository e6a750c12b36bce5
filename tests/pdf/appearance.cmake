# Visible signatures: widget properties, appearance content and objects, stamp images.
zs_add_gtest(pdf_appearance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignAppearance_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SignAppearanceObjects_test.cpp
  LIBS zs_pdf)
