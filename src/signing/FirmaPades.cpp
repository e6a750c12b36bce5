#include "signing/FirmaPades.h"

#include <string>

#include "app/Logger.h"

void DoFirmaPAdES(int SignatureMode, int TipoSSCD) {
    WriteLog(1, "FirmaPades", "DoFirmaPAdES",
             "Batch signing not available in this build (mode " + std::to_string(SignatureMode) +
                 ", device " + std::to_string(TipoSSCD) + ")");
}
