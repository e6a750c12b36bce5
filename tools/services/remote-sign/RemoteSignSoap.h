#pragma once
// The SOAP 1.1 document/literal messages of the local remote signing service: reads a request
// envelope, runs listCert, opensession, signhash or closesession on the store and builds the
// reply envelope (a SOAP fault with HTTP 500 for a request it cannot read).

#include <string>

#include "RemoteSignStore.h"

namespace remotesign {

struct TSoapReply {
    int HttpStatus = 200;
    std::string Body;
    std::string Operation;  // for the service's log
    std::string Outcome;    // status or fault, never a secret
};

TSoapReply HandleSoapRequest(TStore& store, const std::string& body);

// The request with the contents of the secret members (userPWD, otpPwd, delegated_password)
// replaced by asterisks, everything else byte for byte: what --capture writes.
std::string MaskSecrets(const std::string& body);

}  // namespace remotesign
