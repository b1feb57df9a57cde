/*
 * Makes a small certificate authority with the openssl command line tool and starts a Python HTTPS
 * server that presents one of its certificates. The authority's constructor makes the authority's
 * own key and certificate first, then signs one certificate for each identity. The server reads
 * its certificate and key as files in the authority's folder, so the authority has to be
 * constructed before it. The port comes back as a line printed by the script, and baseURL() is
 * built from it.
 */
#include "Support/TlsTestServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "Support/Subprocess.h"
#include "Support/TestSupport.h"

extern char** environ;

namespace orvane::test {

// `argv` needs at least one entry, since args[0] names the program, looked up on PATH. A failed
// spawn, a failed wait and a child ended by a signal all give -1, while a command that exits with
// 3 gives 3.
int runQuietly(const std::vector<std::string>& argv, const std::filesystem::path& workingDir) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The directory changes in the child only, so the test process keeps its own. An empty path
    // leaves the child where the test runs.
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// -nodes leaves the private key unencrypted, so no passphrase is asked for when the key is used
// later.
const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::string stemOf(TestCertificateAuthority::Identity identity) {
    return identity == TestCertificateAuthority::Identity::loopback ? "server" : "other-host";
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::filesystem::path& folder, const std::string& name)
    : folder_(folder), authority_(folder / "authority.pem") {
    std::filesystem::create_directories(folder);
    // The && chain stops at the first failure, so nothing is signed without an authority. The
    // relative file names resolve in `folder`, where each openssl run takes place.
    ok_ = runQuietly(with(with({"openssl", "req", "-x509"}, ecKey),
                          {"-keyout", "authority.key", "-out", "authority.pem", "-days", "2", "-subj", "/CN=" + name,
                           "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                           "keyUsage=critical,keyCertSign,cRLSign"}),
                     folder) == 0 &&
          issue(stemOf(Identity::loopback), "IP:127.0.0.1") &&
          issue(stemOf(Identity::anotherHost), "DNS:updates.example.invalid");
}

// A key and a certificate for `subjectAltName` signed by the authority: `stem`.key, `stem`.pem.
bool TestCertificateAuthority::issue(const std::string& stem, const std::string& subjectAltName) const {
    // `openssl x509 -req` takes the certificate's extensions from this file. TLS clients compare
    // the host they connect to with the subjectAltName given here.
    writeFile(folder_ / (stem + ".ext"),
              "subjectAltName=" + subjectAltName + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    const std::string commonName = subjectAltName.substr(subjectAltName.find(':') + 1);
    return runQuietly(with(with({"openssl", "req"}, ecKey),
                           {"-keyout", stem + ".key", "-out", stem + ".csr", "-subj", "/CN=" + commonName}),
                      folder_) == 0 &&
           runQuietly({"openssl", "x509", "-req", "-in", stem + ".csr", "-CA", "authority.pem", "-CAkey",
                       "authority.key", "-CAcreateserial", "-out", stem + ".pem", "-days", "2", "-extfile", stem + ".ext"},
                      folder_) == 0;
}

std::filesystem::path TestCertificateAuthority::serverCertificate(Identity identity) const {
    return folder_ / (stemOf(identity) + ".pem");
}

std::filesystem::path TestCertificateAuthority::serverKey(Identity identity) const {
    return folder_ / (stemOf(identity) + ".key");
}

TlsTestServer::TlsTestServer(const std::filesystem::path& root, const TestCertificateAuthority& authority,
                             TestCertificateAuthority::Identity identity) {
    std::string script = (sourceDir() / "tests/Support/tls_http_server.py").string();
    std::vector<std::string> lines =
        spawnAndReadLines({"python3", script, root.string(), authority.serverCertificate(identity).string(),
                           authority.serverKey(identity).string()},
                          1, 1, 30.0, pid_);
    // Without a line port_ stays 0, and atoi gives 0 for text that does not start with a number,
    // so running() is false in both cases.
    if (lines.size() == 1) port_ = std::atoi(lines[0].c_str());
}

TlsTestServer::~TlsTestServer() { terminateChild(pid_); }

std::string TlsTestServer::baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace orvane::test
