#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Support/TestSupport.h"
#include "Support/TlsTestServer.h"

namespace orvane::test {

// An Ed25519 key pair made for one test run.
struct SigningKeys {
    std::string publicKeyBase64;
    std::vector<unsigned char> secretKey;

    static SigningKeys generate();
    std::string sign(const std::string& data) const;  // Base64 detached signature
};

// One <item> of a test feed; unset fields are left out of the XML.
struct FeedItem {
    std::string version;  // the build
    std::string shortVersion;
    std::string url;
    std::optional<std::string> length;
    std::optional<std::string> signature;
    std::string notes;
};
std::string appcastXML(const std::vector<FeedItem>& items);

// What every update test of the process shares: a trusted authority with its TLS server, a
// server with that authority's certificate for another host, and a second authority, not
// trusted, with a server of its own, all over one folder of files;
// and the feed's signing keys plus an unrelated pair.
class UpdateFeedWorld {
public:
    static UpdateFeedWorld& shared();

    bool ready() const;
    // A fresh folder under the served root; its files are at url(name, file).
    std::filesystem::path area(const std::string& name);
    std::string url(const std::string& area, const std::string& file) const;
    std::string rogueURL(const std::string& area, const std::string& file) const;
    // The same files from a server whose certificate the trusted authority signed for another host.
    std::string otherHostURL(const std::string& area, const std::string& file) const;
    // Replaces the routes file (see TlsTestServer).
    void setRoutes(const std::string& json);

    const std::filesystem::path& authorityFile() const { return authority.authorityFile(); }

    TempDir dir;
    std::filesystem::path root;
    TestCertificateAuthority authority;
    TestCertificateAuthority rogueAuthority;
    TlsTestServer server;
    TlsTestServer rogueServer;
    TlsTestServer otherHostServer;
    SigningKeys keys;
    SigningKeys otherKeys;

private:
    UpdateFeedWorld();
};

// Publishes under `area` a feed with one item, build `build` ("0.1.3"), whose package the
// server sends as `served` but whose signature covers `signedBytes`; returns the feed's address.
std::string publishPackage(const std::string& area, const std::string& build, const std::string& signedBytes,
                           const std::string& served, const std::string& notes);

// Whether `folder` is absent or empty.
bool folderIsEmpty(const std::filesystem::path& folder);

}  // namespace orvane::test
