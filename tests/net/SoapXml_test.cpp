// Reading SOAP messages: names and namespaces whatever the prefixes, and xsd:base64Binary.

#include "net/SoapXml.h"

#include <gtest/gtest.h>

namespace {

TEST(SoapXml, NamesAndNamespacesWhateverThePrefix) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(
        "<?xml version='1.0'?><!-- note --><e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/"
        "envelope/'><e:Body><op xmlns='urn:svc'><!-- c --><x:item xmlns:x='urn:x'/><item/>"
        "</op></e:Body></e:Envelope>"));
    // The comment ahead of the envelope is a node too, so the first element is not simply the
    // first child.
    const auto env = SoapFirstElement(doc);
    EXPECT_EQ(SoapLocalName(env), "Envelope");
    EXPECT_EQ(SoapNamespaceOf(env), kSoapEnvelopeNs);
    const auto op = SoapFirstElement(SoapChild(env, "Body"));
    EXPECT_EQ(SoapLocalName(op), "op");
    EXPECT_EQ(SoapNamespaceOf(op), "urn:svc");
    // Both children have the local name "item"; the first in document order is returned, whatever
    // its namespace.
    const auto first = SoapChild(op, "item");
    EXPECT_EQ(SoapNamespaceOf(first), "urn:x");
    EXPECT_EQ(SoapNamespaceOf(first.next_sibling()), "urn:svc");  // inherited default
    EXPECT_FALSE(SoapChild(op, "missing"));
    EXPECT_FALSE(SoapFirstElement(first));
}

TEST(SoapXml, Base64WithWhiteSpaceAndErrors) {
    // Holds every byte value, zero included. As 256 is not a multiple of three, the round trip
    // covers padding as well.
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
    EXPECT_EQ(Base64Encode("AB"), "QUI=");

    const struct {
        const char* text;
        // nullopt means malformed text, while an empty string is a valid result for empty or blank
        // input. In the mixed case, dropping the white space leaves QUJD and QQ==, which give ABC
        // and A.
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},          {" \r\n", std::string()},
        {"QUJD", std::string("ABC")}, {"QU\tJD\r\nQQ==", std::string("ABCA")},
        {"QUI=", std::string("AB")},  {"QUJ", std::nullopt},  // not a whole group
        {"QU*D", std::nullopt},                               // outside the alphabet
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
    }
}

}  // namespace
