/*
 * Pins down how an engine status record is read from JSON, written back and compared, and how
 * station records compare and hash. Reading is lenient about missing keys but strict about types:
 * a value of the wrong type is ignored and the field keeps its default, with no exception. The
 * tests feed small JSON objects to the reader and look at single fields or compare whole records.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Engine/EngineStatus.h"
#include "Stations/Station.h"

using nlohmann::json;
using orvane::EngineStatus;

TEST(EngineStatusRecord, DefaultRecord) {
    EngineStatus s = EngineStatus::fromKeyValues(json::object());
    EXPECT_FALSE(s.ready);
    EXPECT_FALSE(s.paused);
    EXPECT_FALSE(s.error);
    EXPECT_EQ(s.nowPlaying, "\u2014");
    EXPECT_TRUE(s.weights.empty());
    EXPECT_EQ(s.mode, "auto");
    EXPECT_EQ(s.model, "");
    EXPECT_EQ(s.station, "");
    EXPECT_EQ(s.volume, 1.0);
    EXPECT_EQ(s.underrunFrames, 0);
    EXPECT_FALSE(s.ducked);
    // Comparing with a default-constructed record also covers the fields not checked above.
    EXPECT_EQ(s, EngineStatus{});
}

TEST(EngineStatusRecord, KeyValuesAreTypedStrictly) {
    EngineStatus station = EngineStatus::fromKeyValues({{"station", "lofi"}});
    EXPECT_EQ(station.station, "lofi");
    // Without a station_name, the display name falls back to the ID.
    EXPECT_EQ(station.stationName, "lofi");
    EXPECT_EQ(EngineStatus::fromKeyValues({{"station", "lofi"}, {"station_name", "Lo-Fi"}}).stationName, "Lo-Fi");

    EXPECT_FALSE(EngineStatus::fromKeyValues({{"ready", "yes"}}).ready);
    EXPECT_TRUE(EngineStatus::fromKeyValues({{"ready", true}}).ready);
    // Integers and doubles are not interchangeable.
    EXPECT_EQ(EngineStatus::fromKeyValues({{"last_chunk_ms", 40}}).lastChunkMs, 0);
    // 40.5 is stored as a double and accepted, while the integer 40 above leaves the default of 0.
    EXPECT_EQ(EngineStatus::fromKeyValues({{"last_chunk_ms", 40.5}}).lastChunkMs, 40.5);
    EXPECT_EQ(EngineStatus::fromKeyValues({{"playback", {{"underrun_frames", 12.0}}}}).underrunFrames, 0);
    EXPECT_EQ(EngineStatus::fromKeyValues({{"playback", {{"underrun_frames", 12}}}}).underrunFrames, 12);
    // A count beyond the signed 64-bit range is not a 64-bit integer.
    EXPECT_EQ(EngineStatus::fromKeyValues({{"playback", {{"device_underflows", UINT64_MAX}}}}).deviceUnderflows, 0);
    // The weight is an integer and is dropped, so the map stays empty. The same weight written as
    // 1.0 is kept.
    EXPECT_TRUE(EngineStatus::fromKeyValues({{"weights", {{"a", 1}}}}).weights.empty());
    EXPECT_EQ(EngineStatus::fromKeyValues({{"weights", {{"a", 1.0}}}}).weights.at("a"), 1.0);
    EXPECT_EQ(EngineStatus::fromKeyValues({{"error", "boom"}}).error, "boom");
    // An error that is not a string leaves the field absent and is not converted to text.
    EXPECT_FALSE(EngineStatus::fromKeyValues({{"error", 3}}).error);

    // A playback object with one key sets that field and leaves its neighbours at their defaults.
    EngineStatus half = EngineStatus::fromKeyValues({{"playback", {{"volume", 0.5}}}});
    EXPECT_EQ(half.volume, 0.5);
    EXPECT_EQ(half.bufferedSeconds, 0);
    EXPECT_FALSE(half.ducked);
    // A playback value that is not an object is ignored as a whole.
    EXPECT_EQ(EngineStatus::fromKeyValues({{"playback", 3}}), EngineStatus{});
}

TEST(EngineStatusRecord, EqualityIsExact) {
    EngineStatus a = EngineStatus::fromKeyValues({{"station", "jazz"}, {"uptime_seconds", 1.0}});
    EngineStatus b = a;
    EXPECT_EQ(a, b);
    b.uptimeSeconds = 1.5;
    EXPECT_NE(a, b);
    EngineStatus nan = a;
    nan.levelingGainDb = std::nan("");
    // NaN is unequal to itself, so a record that holds one differs even from itself. Code that
    // looks for changes by comparing records would see one every time.
    EXPECT_NE(nan, nan);
    EngineStatus withError = a;
    withError.error = "";
    EXPECT_NE(a, withError);  // absent and empty differ
    // A round trip must give back an equal record. The uptime of 1.0 has to be written as a
    // double, since the strict reader would drop an integer.
    EXPECT_EQ(EngineStatus::fromKeyValues(a.toKeyValues()), a);
}

// The two stations differ in the name alone, so a comparison by ID would fail here. The hash is
// checked for equal records only, because unequal ones are allowed to collide.
TEST(StationRecord, EqualityAndHashUseAllFields) {
    orvane::Station a{"lofi", "Lo-Fi", "beats"};
    orvane::Station b{"lofi", "Lofi", "beats"};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (orvane::Station{"lofi", "Lo-Fi", "beats"}));
    EXPECT_EQ(std::hash<orvane::Station>{}(a), std::hash<orvane::Station>{}(orvane::Station{"lofi", "Lo-Fi", "beats"}));
}
