/*
 * Holds build constants in a string-keyed table that is made once, on the first call to main, and
 * shared for the rest of the process.
 */
#include "Shell/BundleInfo.h"

#include "BundleInfoConstants.h"

namespace orvane {

const BundleInfo& BundleInfo::main() {
    static const BundleInfo info({
        {"CFBundleShortVersionString", ORVANE_BUNDLE_SHORT_VERSION},
        {"CFBundleVersion", ORVANE_BUNDLE_VERSION},
        {"SUFeedURL", ORVANE_BUNDLE_FEED_URL},
        {"SUPublicEDKey", ORVANE_BUNDLE_PUBLIC_ED_KEY},
        {"OrvaneModelHub", ORVANE_BUNDLE_MODEL_HUB},
        {"OrvaneLinkHost", ORVANE_BUNDLE_LINK_HOST},
        {"OrvaneUpdater", ORVANE_BUNDLE_UPDATER},
    });
    return info;
}

std::optional<std::string> BundleInfo::value(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// Goes through value, so a missing key and an empty constant both come back as an empty string.
std::string BundleInfo::shortVersion() const { return value("CFBundleShortVersionString").value_or(""); }
std::string BundleInfo::buildNumber() const { return value("CFBundleVersion").value_or(""); }

}  // namespace orvane
