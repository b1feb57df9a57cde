#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

// Runs `argv` (no shell) with its output discarded; its exit status, or -1.
int runQuietly(const std::vector<std::string>& argv, const std::filesystem::path& workingDir = {});

// A throw-away certificate authority and two server certificates it signed: one for
// 127.0.0.1, and one for another host (updates.example.invalid) that a client connecting to
// 127.0.0.1 must refuse. Made with openssl in `folder` (EC P-256 keys, valid for two days).
class TestCertificateAuthority {
public:
    TestCertificateAuthority(const std::filesystem::path& folder, const std::string& name);

    enum class Identity { loopback, anotherHost };
    const std::filesystem::path& authorityFile() const { return authority_; }  // PEM, to be trusted
    std::filesystem::path serverCertificate(Identity identity = Identity::loopback) const;
    std::filesystem::path serverKey(Identity identity = Identity::loopback) const;
    bool ok() const { return ok_; }

private:
    bool issue(const std::string& stem, const std::string& subjectAltName) const;

    std::filesystem::path folder_;
    std::filesystem::path authority_;
    bool ok_ = false;
};

// Serves the files under `root` over TLS on 127.0.0.1 (python3's http.server wrapped in ssl),
// started by the constructor and stopped by the destructor. An optional `root`/routes.json
// bends single paths: {"/path": {"redirect": "URL"}} answers 302, {"/path": {"truncate": N}}
// announces the whole file but closes the connection after N bytes.
class TlsTestServer {
public:
    TlsTestServer(const std::filesystem::path& root, const TestCertificateAuthority& authority,
                  TestCertificateAuthority::Identity identity = TestCertificateAuthority::Identity::loopback);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    bool running() const { return port_ > 0; }
    std::string baseURL() const;  // "https://127.0.0.1:PORT"

private:
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace orvane::test
