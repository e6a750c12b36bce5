#pragma once
// Small helpers shared by the engine's layers: typed dictionary lookups that see through
// references, creators of simple values, text strings, PDF dates and Flate compression.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "pdf/PDFCoreObjects.h"

using TPDFDateTime = std::chrono::sys_seconds;

// Follows a reference to its indirect object and an indirect object to its content. Returns
// none for an unresolvable reference.
TPDFObject* PDFResolve(TPDFObject* obj);

// Typed lookups: the value under key (through a reference), or def when missing or of another
// type; with required, a missing or mistyped entry raises EPDFSilentError.
std::string PDFGetName(const TPDFDictionary* dict, const std::string& key,
                       const std::string& def = "", bool required = false);
std::int64_t PDFGetInt(const TPDFDictionary* dict, const std::string& key, std::int64_t def = 0,
                       bool required = false);
long double PDFGetNumber(const TPDFDictionary* dict, const std::string& key, long double def = 0,
                         bool required = false);
// Decoded string bytes.
std::string PDFGetString(const TPDFDictionary* dict, const std::string& key,
                         const std::string& def = "", bool required = false);
TPDFArray* PDFGetArray(const TPDFDictionary* dict, const std::string& key, bool required = false);
TPDFDictionary* PDFGetDictionary(const TPDFDictionary* dict, const std::string& key,
                                 bool required = false);
bool PDFGetBoolean(const TPDFDictionary* dict, const std::string& key, bool def = false,
                   bool required = false);

// Creators: make the value and append it to container (under key when it is a dictionary).
TPDFName* PDFAddName(TPDFArray* container, const std::string& key, const std::string& name);
TPDFReal* PDFAddInt(TPDFArray* container, const std::string& key, std::int64_t value);
TPDFReal* PDFAddNumber(TPDFArray* container, const std::string& key, long double value);
TPDFBoolean* PDFAddBoolean(TPDFArray* container, const std::string& key, bool value);
TPDFString* PDFAddString(TPDFArray* container, const std::string& key, const std::string& bytes,
                         TPDFStringEncoding enc = seBinary);
// Appends an array of four integers.
TPDFArray* PDFAddRect(TPDFArray* container, const std::string& key, std::int64_t x1,
                      std::int64_t y1, std::int64_t x2, std::int64_t y2);
void PDFAddTo(TPDFArray* container, const std::string& key, TPDFObject* value);

// Text strings: UTF-16BE with the FE FF mark when any character is above 127, otherwise one
// byte per character. Input and output of these helpers are UTF-8.
std::string PDFEncodeTextString(const std::string& utf8);
std::string PDFDecodeTextString(const std::string& bytes);

// "D:YYYYMMDDHHmmSS" + "Z", or with localTime the local time and its offset ("+01'00'").
std::string PDFDateToString(TPDFDateTime t, bool localTime = false);
// Reads a PDF date and brings it to UTC; nullopt on any failure or an empty text.
std::optional<TPDFDateTime> PDFStringToDate(const std::string& text);

// zlib deflate at level 6 / inflate. Inflate failures raise "Decompression error: %s".
std::string PDFDeflate(const std::string& data);
// A few hundred bytes of deflate data can expand to gigabytes: inflating stops with that
// error once the output would pass maxOutput bytes.
std::string PDFInflate(const std::string& data, std::size_t maxOutput = kPDFInflateLimit);
// Undoes /Predictor and /Columns of decode parameters (none or a dictionary).
std::string PDFUnpredict(const std::string& data, const TPDFDictionary* decodeParms);

// Formats a number like "%g" but never in exponent form (PDF has no exponents).
std::string PDFFormatReal(long double v);
