#pragma once

#include <map>
#include <optional>
#include <string>

namespace orvane {

// The application's bundle information: build constants looked up by their bundle keys
// ("CFBundleVersion", "CFBundleShortVersionString", "SUFeedURL", "SUPublicEDKey",
// "OrvaneModelHub"). An empty constant counts as absent.
class BundleInfo {
public:
    static const BundleInfo& main();

    std::optional<std::string> value(const std::string& key) const;
    std::string shortVersion() const;  // "0.1.2"
    std::string buildNumber() const;   // "29"

    explicit BundleInfo(std::map<std::string, std::string> values) : values_(std::move(values)) {}

private:
    std::map<std::string, std::string> values_;
};

}  // namespace orvane
