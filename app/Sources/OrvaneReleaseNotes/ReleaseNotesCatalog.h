#pragma once

#include <string>
#include <vector>

#include "OrvaneReleaseNotes/ReleaseNoteEntry.h"

namespace orvane {

// The release notes of every published build, as static data. Safe from any thread.
namespace ReleaseNotesCatalog {

// Newest first.
const std::vector<ReleaseNoteEntry>& releases();

// The entries with `after` < build ≤ `through`, newest first. When none lies in that range
// but `through` is newer than `after`, the newest entry alone: an update to a build without
// notes of its own still shows the latest ones.
std::vector<ReleaseNoteEntry> unseenReleases(int after, int through);
std::vector<ReleaseNoteEntry> unseenReleases(const std::vector<ReleaseNoteEntry>& catalog, int after, int through);

// One release as the HTML fragment of an update feed's notes: a heading and one list item
// per highlight, every inserted text escaped.
std::string appcastHTML(const ReleaseNoteEntry& entry);

// Replaces "&", then "<", then ">" by their entities.
std::string escapeHTML(const std::string& text);

}  // namespace ReleaseNotesCatalog

}  // namespace orvane
