#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One item of an update feed.
struct AppcastItem {
    std::string title;
    std::string version;             // the build number as the feed writes it
    std::optional<long long> build;  // `version` as an integer; nothing when it is not one
    std::string shortVersionString;  // the marketing version, e.g. "0.1.3"
    std::string description;         // the release notes (HTML as the feed carries it)
    std::string enclosureURL;
    std::optional<long long> enclosureLength;
    std::string edSignature;  // Base64 Ed25519 signature of the package
};

// An update feed: RSS 2.0 whose items carry the appcast attributes (version, short version
// string, Ed25519 signature) in the appcast namespace, under whatever prefix the feed binds
// to it. Parsing reads text only; it never fetches or expands anything. Safe from any thread.
class AppcastFeed {
public:
    static constexpr const char* appcastNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

    // Throws orvane::Error (SoftwareUpdate, feedNotXML or feedNotAppcast).
    static AppcastFeed parse(std::string_view xml);

    const std::vector<AppcastItem>& items() const { return items_; }

    // The item with the highest build above `currentBuild` (the first of equal ones); null
    // when none is newer.
    const AppcastItem* newestAbove(long long currentBuild) const;

private:
    std::vector<AppcastItem> items_;
};

}  // namespace orvane
