# The stamp picture and its QR code, checked on pixels and decoded back with zbarimg.
zs_add_gtest(stamp_compose_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StampTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StampCompose_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QRData_test.cpp
  LIBS zs_stamp
  QT
  TIMEOUT 300)

# Placement: ring of pages, default position, page format, rotation, the frame, the dialog on
# a real rendered page, and the signing step's flow.
zs_add_gtest(stamp_placement_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StampTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Placement_test.cpp
  LIBS zs_stamp
  QT
  TIMEOUT 300)

# The appearance settings dialog and the signer data dialog, driven through their controls.
zs_add_gtest(stamp_dialogs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StampTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AppearanceSettings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SignerData_test.cpp
  LIBS zs_stamp
  QT
  TIMEOUT 300)
