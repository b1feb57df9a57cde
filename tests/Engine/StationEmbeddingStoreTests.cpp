/*
 * Checks how the embedding store turns base64 text in a JSON file into float vectors, and which
 * vectors it then hands out for a set of anchor weights. Bad variants and anchors without usable
 * ones are dropped quietly, while a wrong overall shape rejects the whole file. Expected vectors
 * are built by ramp(), encoded into the JSON and compared after loading. The last test fills the
 * store directly, so it depends on no parsing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Engine/StationEmbeddingStore.h"
#include "Shell/Error.h"
#include "Support/StyleFixtures.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using nlohmann::json;
// 768 floats take 3072 bytes, which is a multiple of 3, so a full vector encodes to 4096 base64
// characters with no padding.
constexpr std::size_t D = MusicCoCaRVQ::dimension;

// Steps of 0.25 are exact in binary for the starts used here, so vectors can be compared with ==
// after the round trip. Different starts tell the variants apart.
Embedding ramp(float start) {
    Embedding v(D);
    for (std::size_t k = 0; k < D; ++k) v[k] = start + 0.25f * float(k);
    return v;
}

std::string encoded(const Embedding& v) { return test::base64(test::floatBytes(v)); }

// One station exercising every way a variant or an anchor can be dropped.
json fixture() {
    const std::string good = encoded(ramp(1));
    // This is correct base64 for 767 floats, one too few, so it tests the length rule and not the
    // decoder.
    const std::string short3068 = test::base64(test::floatBytes(ramp(0)).substr(0, 3068));
    const std::string wrapped = good.substr(0, 76) + "\n" + good.substr(76);
    std::string urlSafe = good;
    urlSafe[0] = '-';  // the URL-safe alphabet is not accepted
    const std::string spaced = std::string(" ").append(good);
    // A string that does not decode costs "rain" only that one variant, but the number 3 in
    // "mixed" costs the whole anchor, although its first variant is good. "padded" fails because a
    // full vector needs no "=".
    return {{"stations",
             {{"night",
               {{"rain", {{"prompt", "soft rain"}, {"variants_f32_b64", {good, "not base64!", encoded(ramp(-3))}}}},
                {"short", {{"variants_f32_b64", {short3068}}}},
                {"padded", {{"variants_f32_b64", {good + "=="}}}},
                {"urlsafe", {{"variants_f32_b64", {urlSafe}}}},
                {"wrapped", {{"variants_f32_b64", {wrapped, spaced}}}},
                {"mixed", {{"variants_f32_b64", {json(good), json(3)}}}},
                {"notarray", {{"variants_f32_b64", good}}},
                {"norecord", {{"prompt", "x"}}},
                {"empty", json::object()}}},
              {"quiet", json::object()}}}};
}

TEST(StationEmbeddingStore, KeepsDecodableVariantsInOrderAndEveryStation) {
    test::TempDir dir;
    test::writeFile(dir / "station_embeddings.json", fixture().dump());
    const StationEmbeddingStore store = StationEmbeddingStore::load(dir / "station_embeddings.json");

    ASSERT_EQ(store.stations.size(), 2u);
    ASSERT_TRUE(store.stations.count("quiet"));
    // A station without anchors stays in the store as an empty map.
    EXPECT_TRUE(store.stations.at("quiet").empty());
    const auto& night = store.stations.at("night");
    ASSERT_EQ(night.size(), 1u) << "only rain has a variant that decodes to 768 floats";
    const auto& rain = night.at("rain");
    // Three strings went in and the middle one is dropped, so ramp(-3) moves from index 2 to index
    // 1.
    ASSERT_EQ(rain.size(), 2u);
    EXPECT_EQ(rain[0], ramp(1));
    EXPECT_EQ(rain[1], ramp(-3));
    // The same address is expected, so anchors() hands out the stored map itself and not a copy.
    EXPECT_EQ(store.anchors("night"), &night);
    EXPECT_EQ(store.anchors("nowhere"), nullptr);
}

TEST(StationEmbeddingStore, ReadsFloatsAsLittleEndian) {
    std::string bytes(D * 4, '\0');
    // 1.0f is 0x3f800000 with its lowest byte first. Read in the opposite order, these bytes would
    // give a tiny number near zero.
    bytes[0] = '\x00', bytes[1] = '\x00', bytes[2] = '\x80', bytes[3] = '\x3f';  // 1.0f
    bytes[4] = '\x00', bytes[5] = '\x00', bytes[6] = '\x20', bytes[7] = '\xc1';  // -10.0f
    const json file = {{"stations", {{"s", {{"a", {{"variants_f32_b64", {test::base64(bytes)}}}}}}}}};
    const StationEmbeddingStore store = StationEmbeddingStore::parse(file.dump());
    const Embedding& v = store.stations.at("s").at("a").at(0);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], -10.0f);
    EXPECT_EQ(v[2], 0.0f);
}

// One wrong record spoils the file even beside good ones, as the last two cases show. An anchor
// that is an empty object is not wrong in this sense; the fixture has one and loads.
TEST(StationEmbeddingStore, RejectsFilesWithoutStationsOfAnchorRecords) {
    const char* cases[] = {
        "[]",
        "{}",
        R"({"station": {}})",
        R"({"stations": []})",
        R"({"stations": {"s": []}})",
        R"({"stations": {"s": {"a": []}}})",
        R"({"stations": {"ok": {}, "s": {"a": "text"}}})",
        R"({"stations": {"s": {"a": {}, "b": 1}}})",
    };
    for (const char* text : cases) {
        // Catching by hand gives access to the domain, code and description, which EXPECT_THROW
        // would not show.
        try {
            StationEmbeddingStore::parse(text);
            FAIL() << text;
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), "StationEmbeddingStore") << text;
            EXPECT_EQ(e.code(), 1);
            EXPECT_EQ(e.description(), "Invalid station_embeddings.json");
        }
    }
}

// Errors from reading the file and from the JSON parser keep their own domains, so a caller can
// tell them from a file of the wrong shape.
TEST(StationEmbeddingStore, PassesParserAndFileErrorsThrough) {
    test::TempDir dir;
    try {
        StationEmbeddingStore::load(dir / "missing.json");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "FileSystem");
    }
    try {
        StationEmbeddingStore::parse("{\"stations\": ");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "JSON");
    }
}

TEST(StationEmbeddingStore, EmbeddingsForTakesFirstVariantsOrTheDrift) {
    StationEmbeddingStore store;
    store.stations["s"] = {{"a", {ramp(1), ramp(-5)}}, {"b", {ramp(2)}}};
    // "ghost" has the largest weight but no embedding in the store, so it has to be missing from
    // the result.
    const std::map<std::string, double> weights = {{"a", 0.5}, {"b", 0.5}, {"ghost", 1}};

    const auto first = store.embeddingsFor("s", weights, std::nullopt);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first.at("a"), ramp(1));
    EXPECT_EQ(first.at("b"), ramp(2));

    const auto drifted = store.embeddingsFor("s", weights, 0.5);
    // Without a phase "a" gave its first variant; with one, its variants go through
    // driftVariants().
    EXPECT_EQ(drifted.at("a"), MusicCoCaRVQ::driftVariants({ramp(1), ramp(-5)}, 0.5));
    EXPECT_EQ(drifted.at("b"), ramp(2)) << "a single variant does not drift";

    // An unknown station gives an empty map and no exception.
    EXPECT_TRUE(store.embeddingsFor("other", weights, 0.5).empty());
}

}  // namespace
}  // namespace orvane
