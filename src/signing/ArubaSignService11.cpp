/*
 * Talks to a remote signing service over SOAP 1.1. Each operation follows the same path: an
 * envelope function builds the request text, Call posts it and wipes it, and a reader function
 * checks the reply and copies its members into a result. TReply holds the checks common to the
 * replies, so faults, HTTP errors and foreign elements surface as exceptions before a member is
 * read. The status text inside a well-formed reply is returned to the caller, who has to judge it.
 */
#include "signing/ArubaSignService11.h"

#include <openssl/crypto.h>

#include <pugixml.hpp>
#include <sstream>
#include <string_view>

#include "BuildConfig.h"
#include "net/HTTPSClient.h"
#include "net/SoapXml.h"

namespace {

// The bytes are overwritten before reset, because freeing a string leaves its contents in memory.
// OPENSSL_cleanse is used since a plain memset before a release may be optimized away.
void WipeString(std::optional<std::string>& s) noexcept {
    if (s) {
        OPENSSL_cleanse(s->data(), s->size());
        s.reset();
    }
}

// The member argument only labels the error message, so the caller can tell which part of the
// reply was malformed.
std::string DecodeMember(std::string_view text, const char* member) {
    auto bytes = Base64Decode(text);
    if (!bytes) {
        throw ESOAPError(std::string("Remote signing service: ") + member + " is not valid Base64");
    }
    return std::move(*bytes);
}

// ---- building requests ----

// An envelope whose body holds one element named after the operation, in the target namespace;
// every parameter and member below it is unqualified.
class TEnvelope {
  public:
    // Both namespace prefixes are declared on the envelope element, so the operation element can
    // use arss without declaring it again.
    explicit TEnvelope(const char* operation) {
        auto decl = doc_.append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "UTF-8";
        auto env = doc_.append_child("soapenv:Envelope");
        env.append_attribute("xmlns:soapenv") = kSoapEnvelopeNs;
        env.append_attribute("xmlns:arss") = ArubaSignServiceNamespace;
        env.append_child("soapenv:Header");
        op_ = env.append_child("soapenv:Body")
                  .append_child((std::string("arss:") + operation).c_str());
    }
    // The handle points into doc_, so it must not be used after the envelope object is gone.
    pugi::xml_node Operation() const { return op_; }
    std::string Text() const {
        std::ostringstream out;
        // Raw format adds no indentation or line breaks, so the body holds only what was put into
        // it.
        doc_.save(out, "", pugi::format_raw, pugi::encoding_utf8);
        return out.str();
    }

  private:
    pugi::xml_document doc_;
    pugi::xml_node op_;
};

// pugixml escapes markup characters on saving, so values are passed in plain. The text ends at the
// first zero byte, which is why binary members are Base64-encoded before they get here.
void AddText(pugi::xml_node parent, const char* name, const std::string& value) {
    parent.append_child(name).text().set(value.c_str());
}

// An absent value leaves the element out, whereas a present but empty string still sends an empty
// element.
void AddOptional(pugi::xml_node parent, const char* name, const std::optional<std::string>& value) {
    if (value) {
        AddText(parent, name, *value);
    }
}

const char* CredentialsTypeName(credentialsType t) {
    switch (t) {
        case credentialsType::SMS:
            return "SMS";
        case credentialsType::ARUBACALL:
            return "ARUBACALL";
        case credentialsType::CNS2:
            return "CNS2";
        case credentialsType::PAPERTOKEN:
            return "PAPERTOKEN";
    }
    // Reached only by a value that is none of the enumerators above, such as one cast from an
    // integer.
    return "SMS";
}

// The element name is a parameter because the operations spell it differently: Identity directly
// under the operation, identity inside the signhash request, and XML names are case-sensitive.
void AddAuth(pugi::xml_node parent, const char* name, const auth2& a) {
    auto node = parent.append_child(name);
    AddOptional(node, "delegated_domain", a.delegated_domain);
    AddOptional(node, "delegated_password", a.delegated_password);
    AddOptional(node, "delegated_user", a.delegated_user);
    if (a.ext_auth_blobvalue) {
        // The blob is raw bytes in auth2 and becomes Base64 only here, so callers must not encode
        // it themselves.
        AddText(node, "ext_auth_blobvalue", Base64Encode(*a.ext_auth_blobvalue));
    }
    AddOptional(node, "ext_auth_value", a.ext_auth_value);
    if (a.ext_authtype) {
        AddText(node, "ext_authtype", CredentialsTypeName(*a.ext_authtype));
    }
    AddOptional(node, "otpPwd", a.otpPwd);
    AddOptional(node, "typeHSM", a.typeHSM);
    AddOptional(node, "typeOtpAuth", a.typeOtpAuth);
    AddOptional(node, "user", a.user);
    AddOptional(node, "userPWD", a.userPWD);
}

// ---- reading replies ----

// The document of a reply and its "return" element; faults and unusable replies raise.
class TReply {
  public:
    // The order of the checks decides which error the caller sees: a fault first, then the HTTP
    // status, then the shape of the reply. A 502 with an HTML page is therefore reported by its
    // status and not as bad XML.
    TReply(const std::string& body, long httpStatus, const char* operation) {
        const auto parsed = doc_.load_buffer(body.data(), body.size(), pugi::parse_default);
        // When parsing fails, env and payload stay null and the fault test is skipped, leaving the
        // failure to the checks further down.
        pugi::xml_node env = parsed ? SoapFirstElement(doc_) : pugi::xml_node();
        pugi::xml_node payload;
        if (env && SoapLocalName(env) == "Envelope") {
            payload = SoapFirstElement(SoapChild(env, "Body"));
        }
        // Tested before the HTTP status because SOAP 1.1 sends faults with status 500; the other
        // order would hide the service's own code and text.
        if (payload && SoapLocalName(payload) == "Fault") {
            throw ERemotableException(SoapChild(payload, "faultcode").text().get(),
                                      SoapChild(payload, "faultstring").text().get());
        }
        const std::string prefix = std::string("Remote signing service, ") + operation + ": ";
        if (httpStatus != 200) {
            throw ESOAPError(prefix + "HTTP status " + std::to_string(httpStatus));
        }
        if (!parsed) {
            throw ESOAPError(prefix + "the reply is not XML (" + parsed.description() + ")");
        }
        if (!payload) {
            throw ESOAPError(prefix + "the reply is not a SOAP envelope");
        }
        // Another SOAP version or another service's element is not this operation's reply.
        if (SoapNamespaceOf(env) != kSoapEnvelopeNs) {
            throw ESOAPError(prefix + "the reply's envelope is in namespace '" +
                             SoapNamespaceOf(env) + "', not SOAP 1.1");
        }
        // The expected name is the operation plus Response, for example signhashResponse. The
        // prefix is ignored here, and the namespace is compared separately below.
        if (SoapLocalName(payload) != std::string(operation) + "Response") {
            throw ESOAPError(prefix + "unexpected reply element " +
                             std::string(SoapLocalName(payload)));
        }
        if (SoapNamespaceOf(payload) != ArubaSignServiceNamespace) {
            throw ESOAPError(prefix + "the reply element is in namespace '" +
                             SoapNamespaceOf(payload) + "'");
        }
        // Set before the first call of Single, which puts it into its error message.
        prefix_ = prefix;
        result_ = Single(payload, "return");
        if (!result_) {
            throw ESOAPError(prefix + "the reply has no return element");
        }
    }
    // The node belongs to this object's document, so text must be copied out while the TReply is
    // alive.
    pugi::xml_node Result() const { return result_; }
    // Checks presence only: an element that is there but empty passes and gives an empty string.
    std::string Required(const pugi::xml_node& parent, const char* member) const {
        const auto node = Single(parent, member);
        if (!node) {
            throw ESOAPError(prefix_ + "the reply lacks " + member);
        }
        return node.text().get();
    }
    std::string Optional(const pugi::xml_node& parent, const char* member) const {
        // A missing member gives a null node, whose text pugixml reads as an empty string, so
        // absent and empty look the same to the caller.
        return Single(parent, member).text().get();
    }
    // The one child of that name (null when none): a member given twice is ambiguous, and
    // taking either copy could turn a refusal into a success.
    pugi::xml_node Single(const pugi::xml_node& parent, const char* member) const {
        pugi::xml_node found;
        for (auto child : parent.children()) {
            if (child.type() == pugi::node_element && SoapLocalName(child) == member) {
                // The loop keeps going after a match, since only a full pass over the children
                // shows whether the member is repeated.
                if (found) {
                    throw ESOAPError(prefix_ + "the reply has more than one " + member);
                }
                found = child;
            }
        }
        return found;
    }

  private:
    pugi::xml_document doc_;
    pugi::xml_node result_;
    std::string prefix_;
};

// Repeated elements of an array member; none gives an absent member.
std::optional<std::vector<cert>> ReadCerts(const TReply& reply, const pugi::xml_node& parent,
                                           const char* member) {
    std::optional<std::vector<cert>> certs;
    // Repeated elements are normal here, so the children are walked directly and not through
    // Single. The id and value within each entry must still be unique.
    for (auto child : parent.children()) {
        if (child.type() != pugi::node_element || SoapLocalName(child) != member) {
            continue;
        }
        // Created at the first match, so a list that is present has at least one certificate.
        if (!certs) {
            certs.emplace();
        }
        cert c;
        // An entry without id or value raises, which rejects the whole reply and not just that
        // entry.
        c.id = reply.Required(child, "id");
        c.value = DecodeMember(reply.Required(child, "value"), "cert value");
        certs->push_back(std::move(c));
    }
    return certs;
}

}  // namespace

// Clears the three password members and leaves the others. They become absent, so AddAuth omits
// them afterwards and the object needs its passwords again before another call.
void auth2::Wipe() noexcept {
    WipeString(userPWD);
    WipeString(otpPwd);
    WipeString(delegated_password);
}

TRemoteSignTransport& RemoteSignTransport() {
    // Built on the first call and shared by the whole process. A service copies what it needs when
    // it is constructed, so changes made through the returned reference reach only services
    // created later.
    static TRemoteSignTransport transport{ZS_REMOTE_SIGN_URL, ZS_EXTRA_CA_BUNDLE};
    return transport;
}

namespace arubasoap {

std::string ListCertEnvelope(const auth2& identity) {
    TEnvelope env("listCert");
    AddAuth(env.Operation(), "Identity", identity);
    return env.Text();
}

std::string OpenSessionEnvelope(const auth2& identity) {
    TEnvelope env("opensession");
    AddAuth(env.Operation(), "Identity", identity);
    return env.Text();
}

std::string SignHashEnvelope(const signHashRequest& request) {
    TEnvelope env("signhash");
    auto node = env.Operation().append_child("SignHashRequest");
    AddOptional(node, "certID", request.certID);
    if (request.hash) {
        // The request carries the raw digest bytes; passing in Base64 text would encode it twice.
        AddText(node, "hash", Base64Encode(*request.hash));
    }
    AddOptional(node, "hashtype", request.hashtype);
    if (request.identity) {
        AddAuth(node, "identity", *request.identity);
    }
    // Sent on every request, as true or false, unlike the optional members around it.
    AddText(node, "requirecert", request.requirecert ? "true" : "false");
    AddOptional(node, "session_id", request.session_id);
    return env.Text();
}

std::string CloseSessionEnvelope(const auth2& identity, const std::string& sessionId) {
    TEnvelope env("closesession");
    AddAuth(env.Operation(), "Identity", identity);
    // This element is a sibling of Identity and is spelled sessionid, while the signhash request
    // names the same kind of value session_id.
    AddText(env.Operation(), "sessionid", sessionId);
    return env.Text();
}

// Only status is mandatory. Missing certificate lists stay absent and a missing description reads
// as empty, so a refusal without certificates is still returned for the caller to inspect.
userCertList ReadListCertReply(const std::string& body, long httpStatus) {
    TReply reply(body, httpStatus, "listCert");
    const auto r = reply.Result();
    userCertList list;
    list.app1 = ReadCerts(reply, r, "app1");
    list.app2 = ReadCerts(reply, r, "app2");
    list.description = reply.Optional(r, "description");
    list.status = reply.Required(r, "status");
    return list;
}

// For operations whose return element is plain text. The text is handed back uninterpreted, and
// may be empty.
std::string ReadStringReply(const char* operation, const std::string& body, long httpStatus) {
    TReply reply(body, httpStatus, operation);
    return reply.Result().text().get();
}

signHashReturn ReadSignHashReply(const std::string& body, long httpStatus) {
    TReply reply(body, httpStatus, "signhash");
    const auto r = reply.Result();
    signHashReturn ret;
    ret.cert = DecodeMember(reply.Optional(r, "cert"), "cert");
    ret.certID = reply.Optional(r, "certID");
    ret.description = reply.Optional(r, "description");
    ret.return_code = reply.Optional(r, "return_code");
    ret.status = reply.Required(r, "status");
    ret.signature = DecodeMember(reply.Optional(r, "signature"), "signature");
    // Only a reply with status OK must have a signature. With another status the result is
    // returned, so that the caller can read return_code and description.
    if (ret.status == "OK" && ret.signature.empty()) {
        // A success without a signature would end as a broken signature in the document.
        throw ESOAPError("Remote signing service, signhash: the reply lacks signature");
    }
    return ret;
}

}  // namespace arubasoap

// A client passed in is borrowed: it must outlive the service and keeps its own timeouts, size
// limit and certificates. With null the service creates its own and applies the shared transport
// settings to it.
ArubaSignService::ArubaSignService(std::string endpoint, THTTPSClient* client)
    : endpoint_(std::move(endpoint)), client_(client) {
    if (client_ == nullptr) {
        const TRemoteSignTransport& t = RemoteSignTransport();
        ownClient_ = std::make_unique<THTTPSClient>();
        ownClient_->SetExtraCABundle(t.ExtraCAFile);
        ownClient_->SetTimeouts(t.ConnectTimeoutSeconds, t.TotalTimeoutSeconds,
                                t.StallTimeoutSeconds);
        ownClient_->SetMaxResponseBytes(t.MaxReplyBytes);
        client_ = ownClient_.get();
    }
}

// Destroying the unique_ptr member needs the complete THTTPSClient type, which the includes at the
// top of this source provide.
ArubaSignService::~ArubaSignService() = default;

THTTPSResponse ArubaSignService::Call(std::string envelope) {
    // The envelope holds the credentials: it is wiped whatever happens to the request.
    struct TWipe {
        std::string& text;
        ~TWipe() { OPENSSL_cleanse(text.data(), text.size()); }
    };
    THTTPSRequest request;
    request.Method = "POST";
    request.Url = endpoint_;
    // The SOAPAction value is a pair of quotes with nothing between them, the SOAP 1.1 form for an
    // action that is not named separately.
    request.Headers = {{"Content-Type", "text/xml; charset=UTF-8"}, {"SOAPAction", "\"\""}};
    request.Body = std::move(envelope);
    // Declared after request so that it is destroyed first, while the body still exists. It runs
    // on a normal return and also when Execute throws.
    const TWipe wipeBody{request.Body};
    const TWipe wipeEnvelope{envelope};
    return client_->Execute(request);
}

userCertList ArubaSignService::listCert(const auth2& Identity) {
    // The envelope goes to Call as a temporary, so no named copy of the credentials remains here.
    // The HTTP status is not tested at this point, because the reader needs the body of an error
    // reply to find a fault.
    const THTTPSResponse r = Call(arubasoap::ListCertEnvelope(Identity));
    return arubasoap::ReadListCertReply(r.Body, r.Status);
}

std::string ArubaSignService::opensession(const auth2& Identity) {
    const THTTPSResponse r = Call(arubasoap::OpenSessionEnvelope(Identity));
    return arubasoap::ReadStringReply("opensession", r.Body, r.Status);
}

// Passes the digest and the caller's session or identity data through unchanged; obtaining a
// session beforehand is up to the caller.
signHashReturn ArubaSignService::signhash(const signHashRequest& SignHashRequest) {
    const THTTPSResponse r = Call(arubasoap::SignHashEnvelope(SignHashRequest));
    return arubasoap::ReadSignHashReply(r.Body, r.Status);
}

std::string ArubaSignService::closesession(const auth2& Identity, const std::string& sessionid) {
    const THTTPSResponse r = Call(arubasoap::CloseSessionEnvelope(Identity, sessionid));
    return arubasoap::ReadStringReply("closesession", r.Body, r.Status);
}

std::unique_ptr<ArubaSignService> ApriPortaFirmaRemota(bool UseWSDL, const std::string& Addr,
                                                       THTTPSClient* HTTPRIO) {
    (void)UseWSDL;
    // A non-empty address takes precedence over the configured endpoint. UseWSDL has no effect,
    // and a null HTTPRIO makes the service create its own client.
    const std::string endpoint = Addr.empty() ? RemoteSignTransport().Endpoint : Addr;
    return std::make_unique<ArubaSignService>(endpoint, HTTPRIO);
}
