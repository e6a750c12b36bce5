#pragma once
// The security layer in one include: errors, hashes, random, AES, keys, DER, certificates.

#include "pdf/SecurityCrypto.h"
#include "pdf/SecurityDER.h"
#include "pdf/SecurityError.h"
#include "pdf/SecurityX509.h"
