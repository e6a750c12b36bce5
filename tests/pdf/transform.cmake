# Certification signatures: transform digests over parsed documents.
zs_add_gtest(pdf_transform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignTransform_test.cpp
  LIBS zs_pdf)
