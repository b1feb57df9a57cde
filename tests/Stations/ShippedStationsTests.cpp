/*
 * Checks the station files and the application list in the repository's config folder as real
 * data, through the same loader and evaluator the stations use. One test looks up each expected
 * id, loads its file and checks the structure; the next evaluates the loaded stations at three
 * times of day. The last reads the application list directly as JSON. Adding or removing a station
 * means changing the id list too.
 */
#include <gtest/gtest.h>

#include <set>

#include "Shell/AppRuntime.h"
#include "Shell/Json.h"
#include "Stations/StationSpec.h"
#include "Support/TestSupport.h"

using orvane::StationSpec;

namespace {

const std::filesystem::path stationsDir = orvane::test::sourceDir() / "config/stations";
const std::vector<std::string> shippedIDs = {"warm-analog", "lofi-hiphop", "jazz", "classical", "ambient", "acoustic", "deep-focus"};

}  // namespace

TEST(ShippedStations, AllLoadWithVersionOneAndHourGates) {
    for (const std::string& id : shippedIDs) {
        SCOPED_TRACE(id);
        auto file = StationSpec::fileForStationID(stationsDir, id);
        // An ASSERT, because the optional is dereferenced on the next line; a failure here ends
        // the whole test, not just this station.
        ASSERT_TRUE(file);
        StationSpec s = StationSpec::load(*file);
        EXPECT_EQ(s.stationID, id);
        EXPECT_EQ(orvane::AppRuntime::stationFileVersion(*file), 1);
        EXPECT_GE(s.anchorOrder.size(), 4u);
        EXPECT_LE(s.anchorOrder.size(), 6u);
        std::set<std::string> dims(s.dimensions.begin(), s.dimensions.end());
        EXPECT_EQ(dims, (std::set<std::string>{"focus", "energy", "warmth", "density"}));
        bool gated = false;
        for (const auto& [anchor, rule] : s.rules) {
            EXPECT_TRUE(s.anchors.count(anchor)) << "rule for unknown anchor " << anchor;
            // One gated rule is enough for a station to pass; the others may be ungated.
            gated = gated || rule.gateHours.has_value();
        }
        EXPECT_TRUE(gated);
        for (const char* paced : {"late_night", "focus", "evening", "airy", "energy"}) {
            EXPECT_TRUE(s.anchors.count(paced)) << paced;
        }
    }
    // Catches a loadable station file in the folder that is absent from the id list above.
    EXPECT_EQ(StationSpec::listStations(stationsDir).size(), shippedIDs.size());
}

TEST(ShippedStations, TheDayChangesTheBlend) {
    std::map<std::string, double> neutral = {{"focus", 0.5}, {"energy", 0.5}, {"warmth", 0.5}, {"density", 0.5}};
    for (const std::string& id : shippedIDs) {
        SCOPED_TRACE(id);
        StationSpec s = StationSpec::load(stationsDir / (id + ".json"));
        // The vector stays the same for all three calls, so a difference can come only from the
        // clock: 03:00, 10:30 and 21:00.
        auto night = s.evaluateAtMinutes(neutral, 3 * 60).weights;
        auto morning = s.evaluateAtMinutes(neutral, 10 * 60 + 30).weights;
        auto evening = s.evaluateAtMinutes(neutral, 21 * 60).weights;
        EXPECT_NE(night, morning);
        EXPECT_NE(morning, evening);
        EXPECT_NE(night, evening);
        // An anchor without weight is missing from the map, where at() would throw, so absence is
        // read as 0.
        EXPECT_GT(night.count("late_night") ? night.at("late_night") : 0.0, 0.5);
        EXPECT_EQ(morning.count("late_night"), 0u);
    }
}

TEST(ShippedApps, ClassificationFileIsWellFormed) {
    auto doc = orvane::json::parse(orvane::json::readFile(orvane::test::sourceDir() / "config/apps.json"));
    ASSERT_TRUE(doc.is_object());
    for (const char* bucket : {"focus", "comms", "leisure"}) {
        ASSERT_TRUE(doc["buckets"][bucket].is_array()) << bucket;
        for (const auto& prefix : doc["buckets"][bucket]) {
            ASSERT_TRUE(prefix.is_string());
            std::string p = prefix.get<std::string>();
            EXPECT_FALSE(p.empty()) << "an empty prefix would claim every application for " << bucket;
            // The cast matters because isupper is undefined for a negative char, which a non-ASCII
            // byte can be.
            for (char c : p) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << p;
        }
    }
    EXPECT_TRUE(doc["browser_bundle_ids"].is_array());
    EXPECT_EQ(doc["browser_bucket"], "neutral");
}
