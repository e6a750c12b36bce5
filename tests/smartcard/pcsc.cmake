# ATR table rules (no service needed).
zs_add_gtest(atr_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ATRTable_test.cpp
  LIBS zs_smartcard
  TIMEOUT 60)

# Tests on a real pcscd with the project's virtual reader and a SoftHSM2 token. pcscd's socket
# is machine-wide: every test holding the "pcscd" lock runs alone.
function(zs_add_pcsc_gtest name source)
  zs_add_gtest(${name}
    SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${source}
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VirtualCard.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/SoftHsmToken.cpp
    LIBS zs_smartcard zs_core
    QT
    LOCK pcscd
    TIMEOUT 180
    ENV ZS_VREADER_LIB=${CMAKE_BINARY_DIR}/tools/vreader/libzs_vreader.so
        ZS_VIRTUAL_CARD_SCRIPT=${CMAKE_SOURCE_DIR}/scripts/virtual-card.sh)
  add_dependencies(${name} zs_vreader)
endfunction()

# Reader and card detection.
zs_add_pcsc_gtest(pcsc_test SmartCardPcsc_test.cpp)
# The signature configuration dialog.
zs_add_pcsc_gtest(confsc_test ConfSmartCard_test.cpp)
