#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Classifies an application identifier into an activity bucket by the prefix rules of
// apps.json. Reading never fails: a missing or broken file gives the empty classifier,
// which maps everything to `neutral`.
struct AppBuckets {
    // Declared in the order every caller iterates over them.
    enum class Bucket { focus, comms, leisure, neutral };
    static constexpr std::array<Bucket, 4> allBuckets{Bucket::focus, Bucket::comms, Bucket::leisure,
                                                      Bucket::neutral};
    static const char* name(Bucket bucket);
    // Exactly one of "focus", "comms", "leisure", "neutral"; case matters.
    static std::optional<Bucket> bucketNamed(std::string_view name);

    struct Entry {
        std::string prefix;  // lower-cased
        Bucket bucket;
    };

    std::vector<Entry> entries;  // longest prefix first
    std::set<std::string> browsers;
    Bucket browserBucket = Bucket::neutral;

    AppBuckets() = default;
    explicit AppBuckets(const std::optional<std::filesystem::path>& url);
    // The same rules from apps.json text.
    static AppBuckets fromJsonText(const std::string& text);

    Bucket bucket(const std::optional<std::string>& identifier) const;
};

}  // namespace orvane
