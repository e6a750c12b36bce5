/*
 * Answers one SOAP request at a time: HandleSoapRequest parses the body, checks the envelope and
 * hands the first element of the SOAP body to the handler for its name. A handler reads the
 * identity, asks the store, and fills a TReplyEnvelope. Errors take two paths: a request that
 * cannot be read throws TClientFault and becomes a SOAP fault with HTTP 500, while a refusal by
 * the service is a normal reply with HTTP 200 and a KO code. MaskSecrets stands apart and works on
 * the raw request text.
 */
#include "RemoteSignSoap.h"

#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "net/SoapXml.h"
#include "pdf/SecurityCrypto.h"

namespace remotesign {

namespace {

// Requests must use exactly this namespace and replies declare it. It is compared as text and
// never fetched.
constexpr const char* kServiceNs = "http://arubasignservice.arubapec.it/";

// A request the service cannot read: answered with a SOAP fault.
class TClientFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A missing element and an empty one both give an empty string. Where the difference matters, test
// the node from SoapChild instead.
std::string Text(const pugi::xml_node& parent, std::string_view name) {
    return SoapChild(parent, name).text().get();
}

// Builds the skeleton of a reply, for "listCert" a Body holding ns2:listCertResponse with a child
// "return", which Result() gives out for filling. With an empty operation there is no such child
// and only Body() may be used, as Fault does. The nodes are handles into doc_, so they must not
// outlive the envelope.
class TReplyEnvelope {
  public:
    explicit TReplyEnvelope(const std::string& operation) {
        auto decl = doc_.append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "UTF-8";
        auto env = doc_.append_child("S:Envelope");
        env.append_attribute("xmlns:S") = kSoapEnvelopeNs;
        body_ = env.append_child("S:Body");
        if (!operation.empty()) {
            auto op = body_.append_child(("ns2:" + operation + "Response").c_str());
            op.append_attribute("xmlns:ns2") = kServiceNs;
            result_ = op.append_child("return");
        }
    }
    pugi::xml_node Body() const { return body_; }
    pugi::xml_node Result() const { return result_; }
    std::string Text() const {
        std::ostringstream out;
        doc_.save(out, "", pugi::format_raw, pugi::encoding_utf8);
        return out.str();
    }

  private:
    pugi::xml_document doc_;
    pugi::xml_node body_;
    pugi::xml_node result_;
};

// Elements appear in the reply in the order of the Add calls. Special characters in the value are
// escaped when the document is saved.
void Add(pugi::xml_node parent, const char* name, const std::string& value) {
    parent.append_child(name).text().set(value.c_str());
}

// The operation is left empty because a fault may occur before its name is known. The code
// "Client" goes out as "S:Client", in the prefix bound by the envelope.
TSoapReply Fault(const std::string& code, const std::string& message) {
    TReplyEnvelope env("");
    auto fault = env.Body().append_child("S:Fault");
    Add(fault, "faultcode", "S:" + code);
    Add(fault, "faultstring", message);
    return TSoapReply{500, env.Text(), "", "fault " + message};
}

// Holds the secrets of one request and overwrites them on every way out of a handler, an exception
// included. OPENSSL_cleanse is used because a plain fill before destruction may be optimised away.
struct TIdentity {
    std::string User;
    std::string Password;
    std::string OTP;
    ~TIdentity() {
        OPENSSL_cleanse(Password.data(), Password.size());
        OPENSSL_cleanse(OTP.data(), OTP.size());
    }
};

// Only a missing identity element is a fault. A missing child becomes an empty string and is left
// to the store's checks.
void ReadIdentity(const pugi::xml_node& node, const char* name, TIdentity& id) {
    if (!node) {
        throw TClientFault(std::string(name) + " is missing");
    }
    id.User = Text(node, "user");
    id.Password = Text(node, "userPWD");
    id.OTP = Text(node, "otpPwd");
}

// Needs the password only; the OTP is read but not checked.
TSoapReply ListCert(TStore& store, const pugi::xml_node& op) {
    TIdentity id;
    ReadIdentity(SoapChild(op, "Identity"), "Identity", id);
    TReplyEnvelope env("listCert");
    auto r = env.Result();
    const TUser* user = store.Authenticate(id.User, id.Password);
    if (user == nullptr) {
        Add(r, "description", "invalid user or password");
        Add(r, "status", kKoCredentials);
        return {200, env.Text(), "listCert", kKoCredentials};
    }
    // Each certificate gets its own app1 element. Its id is what a client sends back as certID in
    // signhash.
    for (const auto& c : user->Certs) {
        auto app1 = r.append_child("app1");
        Add(app1, "id", c.Id);
        Add(app1, "value", Base64Encode(c.Cert->DER()));
    }
    Add(r, "description", "");
    Add(r, "status", "OK");
    return {200, env.Text(), "listCert", "OK"};
}

// The reply has a single text result, which is either the new session id or a KO code, so clients
// tell them apart by the "KO-" prefix.
TSoapReply OpenSession(TStore& store, const pugi::xml_node& op) {
    TIdentity id;
    ReadIdentity(SoapChild(op, "Identity"), "Identity", id);
    TReplyEnvelope env("opensession");
    const TUser* user = store.Authenticate(id.User, id.Password);
    std::string result;
    if (user == nullptr) {
        result = kKoCredentials;
    } else if (!TStore::CheckOTP(*user, id.OTP)) {
        result = kKoOTP;
    } else {
        result = store.OpenSession(user->Name);
    }
    env.Result().text().set(result.c_str());
    // The session id must not reach the log: "KO-0003" is passed on as it is, but an id starting
    // with "SID-" is reported as "OK".
    return {200, env.Text(), "opensession", result.rfind("KO-", 0) == 0 ? result : "OK"};
}

// Asks for the password but no OTP. A session of another user gets the same answer as an unknown
// one.
TSoapReply CloseSession(TStore& store, const pugi::xml_node& op) {
    TIdentity id;
    ReadIdentity(SoapChild(op, "Identity"), "Identity", id);
    const std::string session = Text(op, "sessionid");
    TReplyEnvelope env("closesession");
    std::string result;
    if (store.Authenticate(id.User, id.Password) == nullptr) {
        result = kKoCredentials;
    } else {
        result = store.CloseSession(session, id.User) ? "OK" : kKoSession;
    }
    env.Result().text().set(result.c_str());
    return {200, env.Text(), "closesession", result};
}

// The checks run in a fixed order: request structure, password, session or OTP, certificate id,
// hash. The first that fails decides the answer, so moving one changes which code a client sees.
TSoapReply SignHash(TStore& store, const pugi::xml_node& op) {
    const auto req = SoapChild(op, "SignHashRequest");
    if (!req) {
        throw TClientFault("SignHashRequest is missing");
    }
    const std::string requirecert = Text(req, "requirecert");
    // Just the words "true" and "false" are accepted; "1" or "0" gives a fault.
    if (!SoapChild(req, "requirecert") || (requirecert != "true" && requirecert != "false")) {
        throw TClientFault("requirecert is missing or not a boolean");
    }
    TIdentity id;
    ReadIdentity(SoapChild(req, "identity"), "identity", id);
    TReplyEnvelope env("signhash");
    auto r = env.Result();
    // Puts the code in both return_code and status. It appends to the shared reply, so it may run
    // once only and before anything else has been added.
    auto refuse = [&](const char* status, const char* description) {
        Add(r, "description", description);
        Add(r, "return_code", status);
        Add(r, "status", status);
        return TSoapReply{200, env.Text(), "signhash", status};
    };
    const TUser* user = store.Authenticate(id.User, id.Password);
    if (user == nullptr) {
        return refuse(kKoCredentials, "invalid user or password");
    }
    // The presence of session_id decides, even when it is empty: the OTP is then ignored and
    // cannot make up for an invalid session.
    if (const auto session = SoapChild(req, "session_id")) {
        if (!store.SessionValid(session.text().get(), user->Name)) {
            return refuse(kKoSession, "unknown or closed session");
        }
    } else if (!TStore::CheckOTP(*user, id.OTP)) {
        return refuse(kKoOTP, "wrong one-time password");
    }
    const std::string certId = Text(req, "certID");
    const TUserCert* uc = nullptr;
    // If two certificates had the same id, the last would be used.
    for (const auto& c : user->Certs) {
        if (c.Id == certId) {
            uc = &c;
        }
    }
    if (uc == nullptr) {
        return refuse(kKoCertId, "unknown certificate id");
    }
    // Text that is not Base64 is a fault, but a well-formed value of the wrong size is a refusal:
    // a 20-byte digest decodes and then gets KO-0005 below.
    const auto decoded = Base64Decode(Text(req, "hash"));
    if (!decoded) {
        throw TClientFault("hash is not valid Base64");
    }
    const std::string& hash = *decoded;
    if (Text(req, "hashtype") != "SHA256" || hash.size() != 32) {
        return refuse(kKoHash, "the hash must be a 32-byte SHA256 digest");
    }
    // Signs before any result is added. An exception from here reaches HandleSoapRequest and
    // becomes a Server fault.
    const std::string signature = uc->Cert->SignHash(ZS_ALGORITHM_DGST_SHA256, hash);
    if (requirecert == "true") {
        Add(r, "cert", Base64Encode(uc->Cert->DER()));
    }
    Add(r, "certID", uc->Id);
    Add(r, "description", "");
    Add(r, "return_code", "0000");
    Add(r, "signature", Base64Encode(signature));
    Add(r, "status", "OK");
    return {200, env.Text(), "signhash", "OK"};
}

}  // namespace

// Exceptions derived from std::exception are turned into a reply here, so the HTTP handler need
// not catch them.
TSoapReply HandleSoapRequest(TStore& store, const std::string& body) {
    try {
        pugi::xml_document doc;
        if (!doc.load_buffer(body.data(), body.size())) {
            throw TClientFault("the request is not XML");
        }
        const auto env = SoapFirstElement(doc);
        // The prefix is free, but the name and namespace must match, so an envelope of another
        // SOAP version is refused.
        if (!env || SoapLocalName(env) != "Envelope" || SoapNamespaceOf(env) != kSoapEnvelopeNs) {
            throw TClientFault("the request is not a SOAP 1.1 envelope");
        }
        // Further elements in the body are ignored.
        const auto op = SoapFirstElement(SoapChild(env, "Body"));
        if (!op) {
            throw TClientFault("the SOAP body is empty");
        }
        if (SoapNamespaceOf(op) != kServiceNs) {
            throw TClientFault("unknown operation namespace '" + SoapNamespaceOf(op) + "'");
        }
        const std::string_view name = SoapLocalName(op);
        if (name == "listCert") {
            return ListCert(store, op);
        }
        if (name == "opensession") {
            return OpenSession(store, op);
        }
        if (name == "signhash") {
            return SignHash(store, op);
        }
        if (name == "closesession") {
            return CloseSession(store, op);
        }
        throw TClientFault("unknown operation '" + std::string(name) + "'");
    } catch (const TClientFault& e) {
        // This handler must stay ahead of the general one, which would also match and blame the
        // server for a client's mistake.
        return Fault("Client", e.what());
    } catch (const std::exception& e) {
        return Fault("Server", e.what());
    }
}

// Each character between the tags becomes one asterisk, so an otpPwd of 123456 is written as six
// of them and the body keeps its length.
std::string MaskSecrets(const std::string& body) {
    std::string out = body;
    for (const char* tag : {"userPWD", "otpPwd", "delegated_password"}) {
        const std::string open = std::string("<") + tag + ">";
        const std::string close = std::string("</") + tag + ">";
        // The replacement does not change the length, so the search can go on from start + 1
        // without adjusting positions.
        for (auto start = out.find(open); start != std::string::npos;
             start = out.find(open, start + 1)) {
            const auto from = start + open.size();
            const auto end = out.find(close, from);
            if (end == std::string::npos) {
                break;
            }
            out.replace(from, end - from, std::string(end - from, '*'));
        }
    }
    return out;
}

}  // namespace remotesign
