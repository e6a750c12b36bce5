#pragma once
// The SOAP 1.1 messages of the remote signing service, read the same way by its client and by
// the local service: element names without their prefix, namespaces in scope and
// xsd:base64Binary values.

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

inline constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";

// The element's name without its prefix.
std::string_view SoapLocalName(const pugi::xml_node& node);
// Namespace URI of an element, from the xmlns declarations in scope.
std::string SoapNamespaceOf(const pugi::xml_node& node);
// The first child element named localName (any prefix), or an empty node.
pugi::xml_node SoapChild(const pugi::xml_node& parent, std::string_view localName);
// The first child element, or an empty node.
pugi::xml_node SoapFirstElement(const pugi::xml_node& parent);

std::string Base64Encode(std::string_view bytes);
// xsd:base64Binary may carry white space anywhere; anything else outside the alphabet, or a
// length that is not a whole number of groups, gives nullopt.
std::optional<std::string> Base64Decode(std::string_view text);
