#pragma once
// The PDF engine core: object model, parser and writer.

#include "pdf/PDFCoreErrors.h"
#include "pdf/PDFCoreFile.h"
#include "pdf/PDFCoreHelpers.h"
#include "pdf/PDFCoreObjects.h"
#include "pdf/PDFCoreStream.h"
