#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Updates/AppcastFeed.h"

namespace orvane {

// A verified update, saved and ready to be opened.
struct UpdateOffer {
    std::string version;  // the marketing version, or the build when the feed gives none
    long long build = 0;
    std::string notes;  // the item's description
    std::filesystem::path file;
};

// One update check: fetches the feed over https, picks the newest item above the current
// build, downloads its package, checks the package's length and its Ed25519 signature against
// the configured public key, and only then gives it its name in the download folder. A refused
// check leaves nothing behind. Runs on the calling thread (it blocks on the network).
class UpdateChecker {
public:
    struct Configuration {
        std::string feedURL;
        std::string publicKeyBase64;
        long long currentBuild = 0;
        std::filesystem::path downloadFolder;
        std::optional<std::filesystem::path> extraAuthorities;  // a PEM file trusted on top of the system's
        long long maxPackageBytes = 2LL << 30;
        const std::atomic<bool>* cancelled = nullptr;  // set to end a check in flight (cancelled)
    };

    static constexpr const char* extraAuthoritiesVariable = "ORVANE_UPDATE_CA_FILE";

    // A feed and a real key: both non-empty after trimming, the key not an unfilled
    // "REPLACE_" placeholder.
    static bool isConfigured(const std::string& feedURL, const std::string& publicKeyBase64);
    // Without white space and line breaks at either end.
    static std::string trimmed(const std::string& text);

    // `ORVANE_UPDATE_CA_FILE` when set and not empty.
    static std::optional<std::filesystem::path> extraAuthoritiesFromEnvironment(
        const std::map<std::string, std::string>& environment);
    // $XDG_CACHE_HOME/Orvane/Updates, else ~/.cache/Orvane/Updates; empty for a user without
    // a home folder or $XDG_CACHE_HOME (a download then fails with the reason).
    static std::filesystem::path defaultDownloadFolder(const std::map<std::string, std::string>& environment);

    // The offer, or nothing when no item is newer than the current build. Throws
    // orvane::Error (SoftwareUpdate) when the check is refused; see UpdateErrorCode.
    static std::optional<UpdateOffer> check(const Configuration& configuration);

    // Whether `signatureBase64` is a valid Ed25519 signature of `data` by `publicKeyBase64`.
    // Throws badPublicKey for a key that is not 32 bytes of Base64.
    static bool signatureMatches(std::string_view data, const std::string& signatureBase64,
                                 const std::string& publicKeyBase64);
};

}  // namespace orvane
