// orvane release-notes: the release-notes catalog as JSON, or one release as feed HTML.
#include <iostream>

#include "Cli/CommandRegistry.h"
#include "OrvaneReleaseNotes/ReleaseNotesCatalog.h"

namespace orvane::cli {
namespace {

nlohmann::json entryJson(const ReleaseNoteEntry& entry) {
    // Starts as an array so that an entry without highlights prints [] and not null.
    nlohmann::json highlights = nlohmann::json::array();
    for (const ReleaseHighlight& h : entry.highlights) {
        highlights.push_back(
            {{"id", h.id}, {"kind", rawValue(h.kind)}, {"symbol", h.symbol}, {"title", h.title}, {"detail", h.detail}});
    }
    return {{"version", entry.version},
            {"build", entry.build},
            {"date", entry.date},
            {"headline", entry.headline},
            {"highlights", highlights}};
}

// Without --html the whole catalog is printed as one JSON array in the catalog's own order. With
// it, the output is the bare HTML of a single release, not wrapped in JSON.
int runReleaseNotes(const std::vector<std::string>& words) {
    Arguments args(words);
    std::optional<long long> htmlBuild = args.intOption("--html");
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("release-notes takes no positional arguments");
    const auto& releases = ReleaseNotesCatalog::releases();
    if (!htmlBuild) {
        nlohmann::json out = nlohmann::json::array();
        for (const ReleaseNoteEntry& entry : releases) out.push_back(entryJson(entry));
        printJson(out);
        return 0;
    }
    // A linear search in catalog order; if two entries shared a build number, the first would be
    // printed.
    for (const ReleaseNoteEntry& entry : releases) {
        if (entry.build == *htmlBuild) {
            std::cout << ReleaseNotesCatalog::appcastHTML(entry) << '\n';
            return 0;
        }
    }
    // Reached only when no entry matched. The function has no return after this call, so it relies
    // on usageError() not coming back.
    usageError("No release notes for build " + std::to_string(*htmlBuild));
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(releaseNotes, {"release-notes", "[--html BUILD]",
                              "Print the release notes (newest first), or one build's notes as update-feed HTML.",
                              orvane::cli::runReleaseNotes})
