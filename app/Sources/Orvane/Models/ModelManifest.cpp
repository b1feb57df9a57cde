/*
 * Reads, builds and writes the list of sizes and SHA-256 checksums by which a hub describes its
 * files. parse accepts a text only as a whole and throws at the first bad entry, describe computes
 * the same entries from files on disk, and toJson writes them in the form that parse reads.
 * sha256Of gives the checksum both for describe and for the downloader's comparison with an entry.
 */
#include "Models/ModelManifest.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Models/ModelDownloader.h"
#include "OrvaneBase/RegularFile.h"
#include "Shell/Json.h"

namespace orvane {

namespace {

[[noreturn]] void malformed(const std::string& what) {
    throw Error(ErrorDomain::modelDownloader, ModelDownloader::malformedManifest,
                "The model hub’s manifest is malformed: " + what);
}

// Capital letters are refused because checksums are compared as plain text and sha256Of produces
// lower case. An empty text passes, so the caller checks the length too.
bool isLowerHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

ModelManifest ModelManifest::parse(const std::string& text) {
    json::Json doc;
    try {
        doc = json::parseDocument(text);
    } catch (const Error& e) {
        malformed(e.description());
    }
    const json::Json& files = json::asObject(doc, "files");
    if (files.empty()) malformed("it lists no files");
    ModelManifest manifest;
    for (const auto& [name, value] : files.items()) {
        // The key is looked up only in an object that contains it; otherwise a null pointer is
        // passed on, and a missing size is reported as malformed.
        auto size = json::asWholeNumber(value.is_object() && value.contains("size") ? &value["size"] : nullptr);
        auto sha = json::asString(value, "sha256");
        if (!size || *size < 0) malformed("“" + name + "” has no size");
        if (!sha || sha->size() != 64 || !isLowerHex(*sha)) malformed("“" + name + "” has no SHA-256");
        manifest.add(name, {*size, *sha});
    }
    return manifest;
}

ModelManifest ModelManifest::describe(const std::map<std::string, std::filesystem::path>& files) {
    ModelManifest manifest;
    for (const auto& [name, path] : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) throw Error::fromErrno(ec.value(), path.string());
        manifest.add(name, {static_cast<std::int64_t>(size), sha256Of(path)});
    }
    return manifest;
}

std::string ModelManifest::toJson() const {
    json::Json files = json::Json::object();
    for (const auto& [name, entry] : entries_) files[name] = {{"size", entry.size}, {"sha256", entry.sha256}};
    return json::Json{{"files", files}}.dump(2) + "\n";
}

// The pointer refers to an entry inside this manifest, so it must not outlive it. Null means the
// name is not listed.
const ModelManifest::Entry* ModelManifest::find(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

std::string ModelManifest::sha256Of(const std::filesystem::path& file) {
    // A static local is initialised once, even when several threads arrive here together.
    static const int sodiumReady = sodium_init();  // idempotent; selects the fastest code
    (void)sodiumReady;
    FileHandle fd = openRegularFile(file);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // Reading through a buffer of 1 MiB keeps memory use the same however large the file is.
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal before it delivered data is repeated, not treated as a
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error::fromErrno(errno, file.string());
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // 32 digest bytes become 64 hex digits, plus one place for the terminating zero.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace orvane
