/*
 * Decides whether update notes are due by comparing a stored build number with the running one.
 * The bundle constructor turns the bundle's text into a build number and delegates to the plain
 * one. consumePendingUpdateNotes reads the stored build, falls back to older preference keys when
 * there is none, and records the running build before it asks the catalog. For a positive build, a
 * second call therefore finds an equal number and returns nothing. shouldSuppressAutoPrompt is
 * static and reads no stored state, so callers have to ask it separately.
 */
#include "OrvaneReleaseNotes/ReleaseNotesTracker.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "OrvaneReleaseNotes/ReleaseNotesCatalog.h"

namespace orvane {

namespace {

// from_chars accepts a leading minus but no plus, so a plus is skipped by hand: "+29" gives 29 and
// "-3" gives -3.
std::optional<long long> parseInteger(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    bool plus = begin != end && *begin == '+';
    if (plus) ++begin;
    // Without the digit check, "+-3" would lose its plus and then parse as -3.
    if (begin == end || (plus && !std::isdigit(static_cast<unsigned char>(*begin)))) return std::nullopt;
    long long value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    // The number must reach the end of the text: "29a" stops at the 'a' and gives nothing, as does
    // a value too large for long long.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

bool isSetToTrue(const std::string& value) {
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return !lower.empty() && lower != "0" && lower != "false";
}

}  // namespace

bool MemoryPreferenceStore::contains(const std::string& key) const { return values_.count(key) > 0; }

// Text that is not an integer reads as absent here, while contains still answers true for its key.
std::optional<long long> MemoryPreferenceStore::integer(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::nullopt : parseInteger(it->second);
}

void MemoryPreferenceStore::setInteger(const std::string& key, long long value) {
    values_[key] = std::to_string(value);
}

const std::vector<std::string>& ReleaseNotesTracker::legacyInstallKeys() {
    static const std::vector<std::string> keys = {"Orvane.autoDuckOnMic", "Orvane.harmonicGuideEnabled",
                                                  "Orvane.selectedModel", "Orvane.selectedStation"};
    return keys;
}

int ReleaseNotesTracker::parseBuild(const std::string& text) {
    std::optional<long long> value = parseInteger(text);
    // Checked before narrowing: 3000000000 fits long long but not int, so it gives 1.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) return 1;
    return static_cast<int>(*value);
}

ReleaseNotesTracker::ReleaseNotesTracker(PreferenceStore& defaults, const BundleLookup& bundle)
    : ReleaseNotesTracker(defaults, parseBuild(bundle("CFBundleVersion").value_or("1")),
                          bundle("CFBundleShortVersionString").value_or("0.0.0")) {}

// The store is held by reference and must outlive the tracker.
ReleaseNotesTracker::ReleaseNotesTracker(PreferenceStore& defaults, int currentBuild, std::string currentVersion)
    : defaults_(defaults), currentBuild_(currentBuild), currentVersion_(std::move(currentVersion)) {}

bool ReleaseNotesTracker::shouldSuppressAutoPrompt(const std::map<std::string, std::string>& environment,
                                                   const std::vector<std::string>& arguments) {
    static const char* const variables[] = {"ORVANE_SKIP_WHATS_NEW", "ORVANE_HEADLESS", "ORVANE_SCREENSHOT", "CI",
                                            "XCTestConfigurationFilePath"};
    for (const char* name : variables) {
        auto it = environment.find(name);
        if (it != environment.end() && isSetToTrue(it->second)) return true;
    }
    static const char* const switches[] = {"--skip-whats-new", "--headless", "--screenshot"};
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return std::any_of(std::begin(switches), std::end(switches), [&](const char* s) { return argument == s; });
    });
}

std::optional<std::vector<ReleaseNoteEntry>> ReleaseNotesTracker::consumePendingUpdateNotes() {
    // A stored 0 is handled like no stored build at all.
    long long last = defaults_.integer(lastSeenBuildKey).value_or(0);
    int after = 0;
    if (last != 0) {
        if (last >= currentBuild_) return std::nullopt;
        after = static_cast<int>(last);
    } else {
        const auto& legacy = legacyInstallKeys();
        bool updatedFromOlderBuild =
            std::any_of(legacy.begin(), legacy.end(), [&](const std::string& key) { return defaults_.contains(key); });
        if (!updatedFromOlderBuild) {
            markCurrentBuildSeen();  // a fresh install: no prompt on first launch
            return std::nullopt;
        }
        // The previous build is unknown here, so the range starts just below the current one:
        // build 29 asks for releases after 28.
        after = currentBuild_ - 1;
    }
    // Recorded before the lookup, so that a build without notes counts as seen too.
    markCurrentBuildSeen();
    std::vector<ReleaseNoteEntry> notes = ReleaseNotesCatalog::unseenReleases(after, currentBuild_);
    if (notes.empty()) return std::nullopt;
    return notes;
}

void ReleaseNotesTracker::markCurrentBuildSeen() {
    // Never backward: opening the notes in an older build must not make the newer one prompt again.
    if (defaults_.integer(lastSeenBuildKey).value_or(0) > currentBuild_) return;
    defaults_.setInteger(lastSeenBuildKey, currentBuild_);
}

}  // namespace orvane
