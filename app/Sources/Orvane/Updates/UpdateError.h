#pragma once

#include <string>

#include "Shell/Error.h"

namespace orvane {

// The codes of errors in the domain "SoftwareUpdate": every reason an update check refuses.
enum class UpdateErrorCode {
    notConfigured = 1,   // no feed address or no public key
    insecureAddress,     // the feed or package address is not https
    redirectScheme,      // a redirect led away from https
    certificate,         // the server's certificate did not verify, or the trust file is unusable
    transport,           // connection, time-out or protocol failure
    httpStatus,          // the server answered outside 200…299
    feedNotXML,          // the feed is not well-formed XML
    feedNotAppcast,      // well-formed, but not an RSS channel
    missingPackage,      // the newest item has no enclosure address
    missingSignature,    // the enclosure carries no signature
    wrongLength,         // the package's size differs from the feed's length
    incompleteDownload,  // the connection ended before the whole package arrived
    badSignature,        // the signature does not verify against the public key
    badPublicKey,        // the configured key is not a Base64 Ed25519 public key
    writeFailed,         // the verified package could not be saved
    cancelled,           // the check was called off (the application quits)
};

Error updateError(UpdateErrorCode code, std::string description);

}  // namespace orvane
