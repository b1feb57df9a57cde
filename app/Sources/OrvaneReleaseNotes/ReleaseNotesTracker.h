#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneReleaseNotes/PreferenceStore.h"
#include "OrvaneReleaseNotes/ReleaseNoteEntry.h"

namespace orvane {

// Decides at launch whether the user has just been updated and which notes to show once.
// Its only state is the build last offered, stored under `lastSeenBuildKey`; it moves forward
// on first launch, on updates and on manual openings, never backward. Used on the thread that
// owns the preference store.
class ReleaseNotesTracker {
public:
    static constexpr const char* lastSeenBuildKey = "orvane.lastSeenReleaseBuild.v1";
    // Keys that builds older than this tracker already wrote: their presence without a stored
    // build means an update, not a fresh install. Checked in this order.
    static const std::vector<std::string>& legacyInstallKeys();

    // Looks a bundle value up by its key ("CFBundleVersion", "CFBundleShortVersionString");
    // nothing when the bundle has no such value.
    using BundleLookup = std::function<std::optional<std::string>(const std::string& key)>;

    // The build from "CFBundleVersion" (1 when missing or not a base-10 integer), the version
    // from "CFBundleShortVersionString" ("0.0.0" when missing).
    ReleaseNotesTracker(PreferenceStore& defaults, const BundleLookup& bundle);
    ReleaseNotesTracker(PreferenceStore& defaults, int currentBuild, std::string currentVersion);

    int currentBuild() const { return currentBuild_; }
    const std::string& currentVersion() const { return currentVersion_; }

    // True when a run must not show the prompt: a headless, screenshot, test or CI run, told by
    // an environment variable set to anything but "", "0" or "false" (any case), or by one of
    // the switches "--skip-whats-new", "--headless", "--screenshot" given exactly.
    static bool shouldSuppressAutoPrompt(const std::map<std::string, std::string>& environment,
                                         const std::vector<std::string>& arguments);

    // The notes to show after an update (newest first), or nothing: on a fresh install, a
    // relaunch of the same build and a downgrade. Stores the current build unless it is not
    // newer than the stored one.
    std::optional<std::vector<ReleaseNoteEntry>> consumePendingUpdateNotes();

    // Records the current build as offered (a manual opening); a newer stored build stays.
    void markCurrentBuildSeen();

    // "29", "+29" and "-3" parse; anything else (empty, "29a", " 29", out of range) gives 1.
    static int parseBuild(const std::string& text);

private:
    PreferenceStore& defaults_;
    int currentBuild_;
    std::string currentVersion_;
};

}  // namespace orvane
