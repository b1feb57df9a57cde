/*
 * Checks which release notes an updated app offers at launch and how the last-seen build in the
 * preference store moves. Each launch is played by building a tracker over a store and consuming
 * its pending notes; a second tracker over the same store stands for the next launch, so the store
 * is the only state carried between them. The remaining tests cover the inputs to that decision:
 * build text, bundle values, and the environment or switches that suppress the prompt. The last
 * one repeats a launch over a real settings file.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include "OrvaneReleaseNotes/ReleaseNotesTracker.h"
#include "Platform/QSettingsPreferenceStore.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

// Keeps the order of the entries, so comparing the result with {29, 28} also checks that the
// newest note comes first.
std::vector<int> builds(const std::vector<ReleaseNoteEntry>& entries) {
    std::vector<int> out;
    for (const ReleaseNoteEntry& e : entries) out.push_back(e.build);
    return out;
}

struct LaunchCase {
    std::string name;
    // Text rather than a number, so that a case can store something unparsable such as "soon".
    std::optional<std::string> stored;     // the text under the last-seen key
    // Its presence without a usable last-seen build tells an update from a fresh install.
    std::optional<std::string> legacyKey;  // a key an older build wrote
    int currentBuild;
    // nullopt means that no prompt is due, which the test keeps apart from an empty list.
    std::optional<std::vector<int>> shown;  // builds of the notes offered
    std::string storedAfter;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LaunchCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.name; }

class TrackerLaunchTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(TrackerLaunchTest, OffersTheUnseenNotesOnceAndMovesTheStoredBuildForward) {
    const LaunchCase& c = GetParam();
    MemoryPreferenceStore defaults;
    if (c.stored) defaults.setText(ReleaseNotesTracker::lastSeenBuildKey, *c.stored);
    // The same text goes under whichever key the case names, so the cases vary the key and not its
    // value.
    if (c.legacyKey) defaults.setText(*c.legacyKey, "warm-analog");
    ReleaseNotesTracker tracker(defaults, c.currentBuild, "0.1.2");

    auto notes = tracker.consumePendingUpdateNotes();

    // Fatal on a mismatch, because the next check dereferences c.shown whenever notes has a value.
    ASSERT_EQ(notes.has_value(), c.shown.has_value());
    if (notes) {
        EXPECT_EQ(builds(*notes), *c.shown);
    }
    // integer() returns an optional, and an empty one compares unequal to the number, so a build
    // that was never stored fails here too.
    EXPECT_EQ(defaults.integer(ReleaseNotesTracker::lastSeenBuildKey), std::stoll(c.storedAfter));
    // The next launch of the same build shows nothing.
    EXPECT_FALSE(ReleaseNotesTracker(defaults, c.currentBuild, "0.1.2").consumePendingUpdateNotes().has_value());
}

// The notes offered are those above the stored build, up to the current one: 26 to 29 gives 29 and
// 28, and 28 to 30 gives 29. If that range is empty, as from 29 to 31, or the earlier build is
// unknown but a legacy key exists, the newest note alone is offered. The case names become test
// name suffixes, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerLaunchTest,
    ::testing::Values(
        LaunchCase{"fresh_install", std::nullopt, std::nullopt, 29, std::nullopt, "29"},
        LaunchCase{"update_26_to_29", "26", std::nullopt, 29, std::vector<int>{29, 28}, "29"},
        LaunchCase{"update_28_to_30_without_notes_of_its_own", "28", std::nullopt, 30, std::vector<int>{29}, "30"},
        LaunchCase{"update_29_to_31_falls_back_to_newest", "29", std::nullopt, 31, std::vector<int>{29}, "31"},
        LaunchCase{"legacy_station_key", std::nullopt, "Orvane.selectedStation", 29, std::vector<int>{29}, "29"},
        LaunchCase{"legacy_duck_key_unknown_build", std::nullopt, "Orvane.autoDuckOnMic", 30, std::vector<int>{29},
                   "30"},
        LaunchCase{"same_build", "29", std::nullopt, 29, std::nullopt, "29"},
        LaunchCase{"downgrade_keeps_newer_build", "30", std::nullopt, 29, std::nullopt, "30"},
        LaunchCase{"stored_text_not_a_number_is_a_fresh_install", "soon", std::nullopt, 29, std::nullopt, "29"},
        LaunchCase{"stored_text_not_a_number_with_legacy_key", "soon", "Orvane.selectedModel", 29, std::vector<int>{29},
                   "29"}),
    [](const auto& info) { return info.param.name; });

TEST(ReleaseNotesTracker, ManualOpeningStopsTheNextPromptButNeverMovesTheBuildBack) {
    MemoryPreferenceStore defaults;
    defaults.setInteger(ReleaseNotesTracker::lastSeenBuildKey, 26);
    ReleaseNotesTracker(defaults, 29, "0.1.2").markCurrentBuildSeen();
    EXPECT_FALSE(ReleaseNotesTracker(defaults, 29, "0.1.2").consumePendingUpdateNotes().has_value());

    // Build 28 is below the stored 29, so marking it seen must leave 29; otherwise the notes of 29
    // would be offered again after returning to that build.
    ReleaseNotesTracker(defaults, 28, "0.1.1").markCurrentBuildSeen();  // opened in an older build
    EXPECT_EQ(defaults.integer(ReleaseNotesTracker::lastSeenBuildKey), 29);
}

TEST(ReleaseNotesTracker, ReadsBuildAndVersionFromTheBundle) {
    struct Case {
        std::optional<std::string> build, version;
        int expectedBuild;
        std::string expectedVersion;
    };
    // A missing or unparsable build becomes 1 and a missing version "0.0.0". The two fall back
    // separately: "build-29" gives build 1 but keeps version 0.1.2.
    const Case cases[] = {{"29", "0.1.2", 29, "0.1.2"},
                          {std::nullopt, std::nullopt, 1, "0.0.0"},
                          {"+31", "0.1.4", 31, "0.1.4"},
                          {"build-29", "0.1.2", 1, "0.1.2"}};
    for (const Case& c : cases) {
        MemoryPreferenceStore defaults;
        // Stands in for the bundle lookup and answers nullopt for a key it does not know.
        ReleaseNotesTracker tracker(defaults, [&](const std::string& key) {
            return key == "CFBundleVersion" ? c.build : key == "CFBundleShortVersionString" ? c.version : std::nullopt;
        });
        EXPECT_EQ(tracker.currentBuild(), c.expectedBuild) << c.build.value_or("(none)");
        EXPECT_EQ(tracker.currentVersion(), c.expectedVersion);
    }
}

TEST(ReleaseNotesTracker, ParsesBuildsAsBaseTenIntegersWithAnOptionalSign) {
    // The whole text has to be a number, or the result is 1: "29a" does not yield 29, and "0x1d"
    // is not read as hexadecimal 29. 99999999999 does not fit a 32-bit int and also gives 1, while
    // a negative number is kept.
    const std::pair<std::string, int> cases[] = {{"29", 29}, {"+29", 29}, {"-3", -3},  {"007", 7},
                                                 {"", 1},    {"+", 1},    {"+-3", 1},  {"29a", 1},
                                                 {" 29", 1}, {"2.9", 1},  {"0x1d", 1}, {"99999999999", 1}};
    for (const auto& [text, build] : cases) EXPECT_EQ(ReleaseNotesTracker::parseBuild(text), build) << text;
}

TEST(ReleaseNotesTracker, SuppressesThePromptOnlyForSetVariablesAndExactSwitches) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<std::string> arguments;
        bool suppressed;
    };
    // A variable counts as set unless its value is empty, "0" or "false" in either case shown, as
    // the CI rows check. Names and switches must match in full: ORVANE_SKIP, --headless=1 and
    // --HEADLESS suppress nothing.
    const Case cases[] = {
        {{}, {"orvane"}, false},
        {{{"CI", "true"}}, {}, true},
        {{{"CI", "1"}}, {}, true},
        {{{"CI", "0"}}, {}, false},
        {{{"CI", "false"}}, {}, false},
        {{{"CI", "FALSE"}}, {}, false},
        {{{"CI", ""}}, {}, false},
        {{{"ORVANE_SKIP_WHATS_NEW", "yes"}}, {}, true},
        {{{"ORVANE_HEADLESS", "1"}}, {}, true},
        {{{"ORVANE_SCREENSHOT", "shot.png"}}, {}, true},
        {{{"XCTestConfigurationFilePath", "/tmp/x"}}, {}, true},
        {{{"ORVANE_SKIP", "1"}}, {}, false},
        {{}, {"orvane", "--headless"}, true},
        {{}, {"orvane", "--skip-whats-new"}, true},
        {{}, {"orvane", "--screenshot"}, true},
        {{}, {"orvane", "--headless=1"}, false},
        {{}, {"orvane", "--HEADLESS"}, false},
        {{}, {"orvane", "headless"}, false},
    };
    for (const Case& c : cases) {
        // No case has more than one variable, so the first entry is enough; begin() is read only
        // when the map is not empty.
        std::string label =
            c.environment.empty() ? "" : c.environment.begin()->first + "=" + c.environment.begin()->second;
        for (const auto& a : c.arguments) label += " " + a;
        EXPECT_EQ(ReleaseNotesTracker::shouldSuppressAutoPrompt(c.environment, c.arguments), c.suppressed) << label;
    }
}

// The tracker over the application's kind of store: a QSettings INI file.
TEST(ReleaseNotesTracker, WorksOverAQSettingsFileWrittenByAnOlderBuild) {
    test::TempDir dir;
    QString file = QString::fromStdString((dir / "Orvane.conf").string());
    {
        // The inner scope matters: the destructor of QSettings writes pending changes, so the key
        // is in the file before the next object opens it.
        QSettings older(file, QSettings::IniFormat);
        older.setValue("Orvane.selectedStation", "jazz");
    }
    QSettings settings(file, QSettings::IniFormat);
    QSettingsPreferenceStore store(settings);
    auto notes = ReleaseNotesTracker(store, 29, "0.1.2").consumePendingUpdateNotes();
    ASSERT_TRUE(notes.has_value());
    EXPECT_EQ(builds(*notes), std::vector<int>{29});
    settings.sync();

    QSettings reread(file, QSettings::IniFormat);
    // Compared as text, since an INI file holds its values as strings.
    EXPECT_EQ(reread.value(ReleaseNotesTracker::lastSeenBuildKey).toString(), "29");
    reread.setValue(ReleaseNotesTracker::lastSeenBuildKey, "not a build");
    QSettingsPreferenceStore rereadStore(reread);
    // Text that is no number must read as absent and not as 0, or it would pass for a very old
    // stored build.
    EXPECT_FALSE(rereadStore.integer(ReleaseNotesTracker::lastSeenBuildKey).has_value());
    // Consuming the notes leaves the older build's key in place.
    EXPECT_TRUE(rereadStore.contains("Orvane.selectedStation"));
}

}  // namespace
}  // namespace orvane
