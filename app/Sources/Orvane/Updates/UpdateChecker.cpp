/*
 * Carries an update from feed to verified file in one blocking call. check validates the
 * configuration, fetches and parses the feed, tests the chosen item's address, signature field and
 * length, and only then downloads the package through HttpsFetch into an IncomingPackage. The file
 * gets its final name after both its size and its signature have passed; a throw before that lets
 * IncomingPackage remove the partial file. The helpers above check decode Base64, prepare the key
 * and derive a file name from the package address.
 */
#include "Updates/UpdateChecker.h"

#include <sodium.h>

#include <cctype>
#include <vector>

#include "Shell/XdgBaseDirectories.h"
#include "Updates/HttpsFetch.h"
#include "Updates/IncomingPackage.h"
#include "Updates/UpdateError.h"

namespace orvane {

namespace {

constexpr std::int64_t maxFeedBytes = 8 << 20;

std::optional<std::vector<unsigned char>> decodeBase64(const std::string& text) {
    // Room for the longest possible result: 88 characters, the length of an encoded 64-byte
    // signature, give 88 / 4 * 3 + 3 = 69 bytes. The extra 3 cover an incomplete last group, and
    // resize then cuts to the decoded length.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // When given an end pointer, libsodium reports success even if it stopped at a foreign
    // character, so the decoding counts only if the end of the text was reached. White space
    // within the text is skipped.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The 32 bytes of an Ed25519 public key given in Base64; throws badPublicKey otherwise.
std::vector<unsigned char> publicKeyBytes(const std::string& publicKeyBase64) {
    // libsodium must be initialised before use; repeated calls are harmless and return 1, so only
    // a negative result is a failure.
    if (sodium_init() < 0) throw updateError(UpdateErrorCode::badSignature, "The signature library did not start.");
    auto key = decodeBase64(UpdateChecker::trimmed(publicKeyBase64));
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) {
        throw updateError(UpdateErrorCode::badPublicKey,
                          "The update public key is not a Base64 Ed25519 public key (32 bytes).");
    }
    return *key;
}

// The last path segment of the package address, reduced to a safe file name.
std::string packageFileName(const std::string& url, const AppcastItem& item) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::string safe;
    for (char c : name) {
        bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '+';
        safe += allowed ? c : '_';
    }
    while (!safe.empty() && safe.front() == '.') safe.erase(safe.begin());
    // Leading dots are gone by now, so a segment such as ".." ends up empty and takes the fallback
    // name, as does an address that ends in a slash.
    return safe.empty() ? "Orvane-" + item.version + ".update" : safe;
}

}  // namespace

std::string UpdateChecker::trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    // For two spaces, "ab" and a newline, first is 2 and the last kept index is 3, which gives a
    // length of 2.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool UpdateChecker::isConfigured(const std::string& feedURL, const std::string& publicKeyBase64) {
    std::string key = trimmed(publicKeyBase64);
    // The search is pinned to position 0, so only a key that begins with the placeholder text is
    // refused, not one that contains it further on.
    return !trimmed(feedURL).empty() && !key.empty() && key.rfind("REPLACE_", 0) != 0;
}

std::optional<std::filesystem::path> UpdateChecker::extraAuthoritiesFromEnvironment(
    const std::map<std::string, std::string>& environment) {
    auto it = environment.find(extraAuthoritiesVariable);
    if (it == environment.end() || it->second.empty()) return std::nullopt;
    return std::filesystem::path(it->second);
}

std::filesystem::path UpdateChecker::defaultDownloadFolder(const std::map<std::string, std::string>& environment) {
    const XdgBaseDirectories base(environment, XdgBaseDirectories::userHome(environment, XdgBaseDirectories::accountHome()));
    // Verified packages never go to a folder other users can write to.
    if (auto cache = base.cacheHome()) return *cache / "Orvane" / "Updates";
    // An empty path is not an error yet; the IncomingPackage constructor refuses it when a
    // download starts.
    return {};
}

bool UpdateChecker::signatureMatches(std::string_view data, const std::string& signatureBase64,
                                     const std::string& publicKeyBase64) {
    // The key comes first because publicKeyBytes also initialises libsodium. A bad key throws,
    // while a malformed signature merely does not match.
    std::vector<unsigned char> key = publicKeyBytes(publicKeyBase64);
    auto signature = decodeBase64(trimmed(signatureBase64));
    // The verify call takes no signature length and reads crypto_sign_BYTES bytes, so the size
    // must be settled before it.
    if (!signature || signature->size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(data.data()),
                                       data.size(), key.data()) == 0;
}

std::optional<UpdateOffer> UpdateChecker::check(const Configuration& configuration) {
    std::string feedURL = trimmed(configuration.feedURL);
    if (!isConfigured(feedURL, configuration.publicKeyBase64)) {
        throw updateError(UpdateErrorCode::notConfigured, "Updates are enabled in signed release builds.");
    }
    publicKeyBytes(configuration.publicKeyBase64);  // a bad key is refused before anything is fetched

    HttpsFetch::Options feedOptions;
    feedOptions.extraAuthorities = configuration.extraAuthorities;
    feedOptions.maxBytes = maxFeedBytes;
    feedOptions.cancelled = configuration.cancelled;
    AppcastFeed feed = AppcastFeed::parse(HttpsFetch::get(feedURL, feedOptions, "update feed"));
    // Points into feed, which therefore has to stay alive until the offer has been filled in.
    const AppcastItem* item = feed.newestAbove(configuration.currentBuild);
    if (item == nullptr) return std::nullopt;

    std::string label = "version " + (item->shortVersionString.empty() ? item->version : item->shortVersionString);
    if (item->enclosureURL.empty()) {
        throw updateError(UpdateErrorCode::missingPackage, "The update feed's " + label + " has no package.");
    }
    if (!HttpsFetch::isHttps(item->enclosureURL)) {
        throw updateError(UpdateErrorCode::insecureAddress, "The package of " + label + " is not offered over https (" +
                                                                item->enclosureURL + "); refused.");
    }
    if (item->edSignature.empty()) {
        throw updateError(UpdateErrorCode::missingSignature, "The package of " + label + " is not signed; refused.");
    }
    // The length must be present, positive and within the configured maximum, because it becomes
    // the download limit below.
    if (!item->enclosureLength || *item->enclosureLength <= 0 ||
        *item->enclosureLength > configuration.maxPackageBytes) {
        throw updateError(UpdateErrorCode::wrongLength,
                          "The update feed gives no usable length for the package of " + label + "; refused.");
    }

    HttpsFetch::Options packageOptions;
    packageOptions.extraAuthorities = configuration.extraAuthorities;
    packageOptions.maxBytes = *item->enclosureLength;
    packageOptions.cancelled = configuration.cancelled;
    // A package may take an hour instead of the default ten minutes; the idle time-out keeps its
    // default.
    packageOptions.totalTimeout = std::chrono::seconds(3600);
    IncomingPackage package(configuration.downloadFolder, packageFileName(item->enclosureURL, *item));
    HttpsFetch::get(item->enclosureURL, packageOptions, "update package",
                    [&](const char* data, std::size_t size) { return package.append(data, size); });
    // A longer body has already been stopped by maxBytes, so this catches one that ended short:
    // with 5000 in the feed, 5001 bytes fail during the download and 4999 fail here.
    if (package.size() != *item->enclosureLength) {
        throw updateError(UpdateErrorCode::wrongLength, "The package of " + label + " has " +
                                                            std::to_string(package.size()) + " bytes, the feed says " +
                                                            std::to_string(*item->enclosureLength) + "; refused.");
    }
    bool verified = package.contentsPass([&](std::string_view bytes) {
        return signatureMatches(bytes, item->edSignature, configuration.publicKeyBase64);
    });
    if (!verified) {
        throw updateError(UpdateErrorCode::badSignature,
                          "The signature of the package of " + label + " does not match the update key; refused.");
    }

    UpdateOffer offer;
    offer.version = item->shortVersionString.empty() ? item->version : item->shortVersionString;
    // newestAbove selects by build number, so the chosen item has one.
    offer.build = *item->build;
    offer.notes = item->description;
    // Last on purpose: the file leaves its temporary name only after verification, and if the
    // rename throws, no offer is returned.
    offer.file = package.keep();
    return offer;
}

}  // namespace orvane
