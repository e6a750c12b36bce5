#pragma once
// Texts made from a signer's X.509 certificate: the property listing, the five signer strings
// drawn on the stamp, and the signer-data JSON sent with every archived file. No widgets: the
// warnings of AcquisisciDatiCertificato go through UserPrompts.

#include <string>
#include <vector>

#include "pdf/SecurityX509.h"

// Signer data, program-wide. An extraction overwrites only the fields it finds; nothing here
// empties them (the signer data dialog may overwrite them).
extern std::string CertCommonName;
extern std::string CertOrganization;  // empty when the certificate holds "NON PRESENTE"
extern std::string CertCountry;
extern std::string CertCF;  // serialNumber (2.5.4.5) exactly as stored, prefix included
extern std::string CertTitle;
// Signer-data JSON of the signing session's certificate (CertificateToJSON).
extern std::string CertDataJSON;

// Results of AcquisisciDatiCertificato.
inline constexpr int ZS_CERTDATA_OK = 0;
inline constexpr int ZS_CERTDATA_NO_SLOT = 1;
inline constexpr int ZS_CERTDATA_NO_TOKEN = 2;
inline constexpr int ZS_CERTDATA_EXCEPTION = 3;
inline constexpr int ZS_CERTDATA_NO_DRIVER = 4;

// Opens the token behind the PKCS#11 driver `driver` without logging in and runs
// DescribeCertificate and ExtractSubjectFields on each certificate it shows, so the signer data
// end as those of the last one. The slot is the one whose description equals GD_Config.SC_Slot
// (the last such), else slot 0. Returns ZS_CERTDATA_*; warns the user for 1 and 2, logs 3.
int AcquisisciDatiCertificato(const std::string& driver);

// Appends the certificate's property lines (label + " : " + value + " : " + detail) to `list`.
void DescribeCertificate(const TX509Certificate& cert, std::vector<std::string>& list);

// Sets the signer data from the Subject line of a DescribeCertificate listing; leaves them
// unchanged when the listing has no such line.
void ExtractSubjectFields(const std::vector<std::string>& list);

// The signer-data JSON: one compact object, fifteen string members in a fixed order, two of
// them named "Version"; "SignDate" holds the placeholder "yyyy/mm/dd hh:nn:ss" that the batch
// replaces in place.
std::string CertificateToJSON(const TX509Certificate& cert);

// Value (as text) of the first attribute of `name` whose label is `label` (case-insensitive),
// empty when none.
std::string GetSubjectFieldByLabel(const std::string& label, const std::vector<TNameEntry>& name);
// Label of an attribute type ("CommonName", "CF", ...; "UnknownField" for any other OID).
std::string OIDToFieldLabel(const std::string& oid);
// Name of a signature algorithm given by its dotted OID: "Unknown" when the OID is not known
// at all, empty for a known algorithm outside the program's list.
std::string SignatureAlgorithmName(const std::string& oid);

// Value of a name attribute as text: UTF-8, with the bytes of single-byte string types taken
// one character each.
std::string NameEntryText(const TNameEntry& entry);
