/*
 * Reads SOAP elements by local name and namespace, and converts between bytes and Base64 text. The
 * lookups return empty nodes instead of failing, so calls can be chained and tested at the end.
 */
#include "net/SoapXml.h"

#include <openssl/evp.h>

// "soap:Body" gives "Body". The view points into the node's own name and is valid only while that
// name is.
std::string_view SoapLocalName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string SoapNamespaceOf(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    const std::string attr =
        colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
    // Walks outwards from the element itself, so the nearest declaration wins. An undeclared
    // prefix gives an empty string.
    for (auto n = node; n; n = n.parent()) {
        if (const auto a = n.attribute(attr.c_str())) {
            return a.value();
        }
    }
    return {};
}

pugi::xml_node SoapChild(const pugi::xml_node& parent, std::string_view localName) {
    for (auto child : parent.children()) {
        // Text and comments between elements are skipped.
        if (child.type() == pugi::node_element && SoapLocalName(child) == localName) {
            return child;
        }
    }
    return {};
}

pugi::xml_node SoapFirstElement(const pugi::xml_node& parent) {
    for (auto child : parent.children()) {
        if (child.type() == pugi::node_element) {
            return child;
        }
    }
    return {};
}

std::string Base64Encode(std::string_view bytes) {
    // Every started group of 3 bytes becomes 4 characters, plus one for the zero that
    // EVP_EncodeBlock appends: 5 bytes need 4 * 2 + 1 = 9. The resize drops that zero.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            clean.push_back(c);
        }
    }
    // Empty text is a valid empty value, not an error.
    if (clean.empty()) {
        return std::string();
    }
    if (clean.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts padding as decoded zero bytes. "TQ==" reports 3, and taking off 2
    // leaves the single byte "M".
    std::size_t pad = 0;
    if (clean.back() == '=') {
        pad = clean[clean.size() - 2] == '=' ? 2 : 1;
    }
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}
