/*
 * Pins down the model catalog and the places a model can come from. The first test takes a table
 * of expected values through the lookups in both directions, so a model must survive the trip to
 * its names and back. The others build a `ModelDownloader` or ask its static `defaultHub`, whose
 * sources are tried in a fixed order: environment, installed cache, build default. `defaultHub` is
 * called both bare, when it reads the process environment, and with an explicit environment and
 * resources folder.
 */
#include <gtest/gtest.h>

#include "Models/ModelDownloader.h"
#include "Models/MoodModelID.h"
#include "Shell/BundleInfo.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

TEST(MoodModelID, CatalogEntries) {
    struct Case {
        MoodModelID model;
        const char* raw;
        const char* stateFile;
        const char* mlxfnFile;
        std::int64_t expectedTotal;
        const char* messageName;
        std::int64_t freeBytes;
        // Megabytes are decimal here: 700'000'000 bytes are 700 MB, not 667. The free space asked
        // for is larger than the model itself, 700 MB against about 464 MB for the small one.
        int freeMB;
    };
    const Case cases[] = {
        {MoodModelID::small, "mrt2_small", "mrt2_small_state.safetensors", "mrt2_small.mlxfn", 463'673'660,
         "Small model", 700'000'000, 700},
        {MoodModelID::base, "mrt2_base", "mrt2_base_state.safetensors", "mrt2_base.mlxfn", 2'786'500'000, "Base model",
         3'200'000'000, 3200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(c.model.rawValue(), c.raw);
        // The lookups return an optional, so an unknown name fails this comparison instead of
        // matching some default model.
        EXPECT_EQ(MoodModelID::fromRawValue(c.raw), c.model);
        EXPECT_EQ(MoodModelID::fromName(c.model.shortName()), c.model);
        EXPECT_EQ(c.model.files()[0], c.stateFile);  // the state file comes first
        EXPECT_EQ(c.model.files()[1], c.mlxfnFile);
        EXPECT_EQ(c.model.expectedTotalBytes(), c.expectedTotal);
        EXPECT_EQ(c.model.messageName(), c.messageName);
        EXPECT_EQ(c.model.requiredFreeBytes(), c.freeBytes);
        EXPECT_EQ(c.model.requiredFreeMegabytes(), c.freeMB);
    }
    EXPECT_EQ(MoodModelID::allCases().size(), 2u);
    EXPECT_EQ(MoodModelID::allCases()[0], MoodModelID::small);
    // `fromRawValue` wants the whole raw value; a part of it such as "small" is refused.
    EXPECT_FALSE(MoodModelID::fromRawValue("small"));
    EXPECT_FALSE(MoodModelID::fromName("mrt2_large"));
}

TEST(MoodModelID, LocalAndRemoteLayout) {
    ModelDownloader::Options options;
    // The hub ends in a slash and the expected URL has just one at that place, so joining must not
    // double it.
    options.hub = "https://hub.example/";
    ModelDownloader downloader("/data/models", options);
    EXPECT_EQ(downloader.mlxfnURL(MoodModelID::small), "/data/models/mrt2_small/mrt2_small.mlxfn");
    EXPECT_EQ(downloader.stateURL(MoodModelID::base), "/data/models/mrt2_base/mrt2_base_state.safetensors");
    EXPECT_EQ(downloader.remoteURL(MoodModelID::small, "mrt2_small.mlxfn"),
              "https://hub.example/google/magenta-realtime-2/resolve/mrt2-2.1.0/models/mrt2_small/mrt2_small.mlxfn");
}

TEST(MoodModelID, HubComesFromTheEnvironmentElseTheBuild) {
    ::setenv("ORVANE_MODEL_HUB", "file:///srv/hub", 1);
    EXPECT_EQ(ModelDownloader::defaultHub(), "file:///srv/hub");
    std::string buildDefault = BundleInfo::main().value("OrvaneModelHub").value_or("");
    ::setenv("ORVANE_MODEL_HUB", "", 1);
    EXPECT_EQ(ModelDownloader::defaultHub(), buildDefault);
    ::unsetenv("ORVANE_MODEL_HUB");
    EXPECT_EQ(ModelDownloader::defaultHub(), buildDefault);
}

// An installation's model cache, filled by the package, comes between the environment and
// the build's default; an empty one (a plain `cmake --install`) does not count.
TEST(MoodModelID, InstalledModelCacheWhenItHoldsTheModels) {
    test::TempDir prefix;
    const std::filesystem::path resources = prefix / "share/orvane";
    const std::filesystem::path cache = prefix / "var/cache/orvane/hub";
    const std::string buildDefault = BundleInfo::main().value("OrvaneModelHub").value_or("");
    std::filesystem::create_directories(resources);
    std::filesystem::create_directories(cache);
    EXPECT_EQ(ModelDownloader::defaultHub({}, resources), buildDefault) << "empty model cache";
    // One file below the repository's folder is enough for the cache to count; no model file is
    // looked for.
    test::writeFile(cache / "google/magenta-realtime-2/marker", "");
    EXPECT_EQ(ModelDownloader::defaultHub({}, resources), "file://" + cache.string());
    // The environment wins even over a filled cache.
    EXPECT_EQ(ModelDownloader::defaultHub({{"ORVANE_MODEL_HUB", "http://127.0.0.1:9/"}}, resources),
              "http://127.0.0.1:9/");
    EXPECT_EQ(ModelDownloader::defaultHub({{"ORVANE_MODEL_HUB", ""}}, resources), "file://" + cache.string());
    // Without a resources folder there is no installation to derive the cache from, so the filled
    // cache is passed over.
    EXPECT_EQ(ModelDownloader::defaultHub({}, std::nullopt), buildDefault);
}

}  // namespace
}  // namespace orvane
