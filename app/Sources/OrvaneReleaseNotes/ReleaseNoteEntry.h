#pragma once

#include <string>
#include <vector>

namespace orvane {

// The badge of a highlight; `rawValue` gives its display name.
enum class ReleaseHighlightKind { newFeature, improved, fixed };

// "New", "Improved" or "Fixed".
const char* rawValue(ReleaseHighlightKind kind);

// One line of a release's notes. `id` is the kind's raw value, "-" and the title.
struct ReleaseHighlight {
    std::string id;
    ReleaseHighlightKind kind = ReleaseHighlightKind::newFeature;
    std::string symbol;  // a system symbol name shown as the icon
    std::string title;
    std::string detail;

    ReleaseHighlight(ReleaseHighlightKind kind, std::string symbol, std::string title, std::string detail);

    bool operator==(const ReleaseHighlight&) const = default;
};

// The notes of one published build; identified by `build`, which also orders the catalog.
struct ReleaseNoteEntry {
    std::string version;
    int build = 0;
    std::string date;
    std::string headline;
    std::vector<ReleaseHighlight> highlights;

    bool operator==(const ReleaseNoteEntry&) const = default;
};

}  // namespace orvane
