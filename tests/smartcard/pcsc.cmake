# ATR table rules (no service needed).
zs_add_gtest(atr_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ATRTable_test.cpp
  LIBS zs_smartcard
  TIMEOUT 60)

# Reader and card detection on a real pcscd with the project's virtual reader. pcscd's socket
# is machine-wide: every test holding the "pcscd" lock runs alone.
zs_add_gtest(pcsc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SmartCardPcsc_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VirtualCard.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/SoftHsmToken.cpp
  LIBS zs_smartcard zs_core
  QT
  LOCK pcscd
  TIMEOUT 180
  ENV ZS_VREADER_LIB=${CMAKE_BINARY_DIR}/tools/vreader/libzs_vreader.so
      ZS_VIRTUAL_CARD_SCRIPT=${CMAKE_SOURCE_DIR}/scripts/virtual-card.sh)
add_dependencies(pcsc_test zs_vreader)

# The signature configuration dialog on the same pcscd and a SoftHSM2 token.
zs_add_gtest(confsc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConfSmartCard_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VirtualCard.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/SoftHsmToken.cpp
  LIBS zs_smartcard zs_core
  QT
  LOCK pcscd
  TIMEOUT 180
  ENV ZS_VREADER_LIB=${CMAKE_BINARY_DIR}/tools/vreader/libzs_vreader.so
      ZS_VIRTUAL_CARD_SCRIPT=${CMAKE_SOURCE_DIR}/scripts/virtual-card.sh)
add_dependencies(confsc_test zs_vreader)
