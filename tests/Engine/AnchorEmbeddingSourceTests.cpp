// Where an anchor's embedding comes from: the store when it holds the anchor under the same
// prompt, else the prompt encoder, once per prompt.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Engine/AnchorEmbeddingSource.h"
#include "Support/StyleFixtures.h"

namespace orvane {
namespace {

using nlohmann::json;

std::string encoded(const Embedding& v) { return test::base64(test::floatBytes(v)); }

TEST(AnchorEmbeddingSource, StoredWhenThePromptMatchesEncodedOtherwise) {
    const Embedding stored = test::randomEmbedding(7);
    const json file = {{"stations",
                        {{"s",
                          {{"a", {{"prompt", "soft piano"}, {"variants_f32_b64", {encoded(stored)}}}},
                           {"b", {{"variants_f32_b64", {encoded(stored)}}}}}}}}};
    const StationEmbeddingStore store = StationEmbeddingStore::parse(file.dump());
    AnchorEmbeddingSource source;
    PromptEncoder encoder;
    struct Case {
        const char* station;
        const char* anchor;
        const char* prompt;
        bool fromStore;
    } cases[] = {
        {"s", "a", "soft piano", true},
        {"s", "a", "loud guitar", false},  // an edited prompt
        {"s", "b", "anything", true},      // the store recorded no prompt: trust it
        {"s", "c", "pad", false},          // a new anchor
        {"t", "a", "soft piano", false},   // a new station
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.station) + "/" + c.anchor + " " + c.prompt);
        const StationEmbeddingStore::Variants& got = source.variants(store, c.station, c.anchor, c.prompt);
        if (c.fromStore) {
            EXPECT_EQ(got, (StationEmbeddingStore::Variants{stored}));
        } else {
            EXPECT_EQ(got, encoder.encode(c.prompt, PromptEncoder::seedKey(c.station, c.anchor)));
            EXPECT_EQ(got.size(), static_cast<std::size_t>(PromptEncoder::variantsPerAnchor));
            // Cached: the same variants, not a second encoding.
            EXPECT_EQ(&source.variants(store, c.station, c.anchor, c.prompt), &got);
        }
    }
    // Anchors of the weights that the station does not name take no part.
    auto embeddings = source.embeddingsFor(store, "s", {{"a", "loud guitar"}}, {{"a", 1.0}, {"zz", 1.0}}, 0.0);
    ASSERT_EQ(embeddings.size(), 1u);
    EXPECT_EQ(embeddings.at("a"), MusicCoCaRVQ::driftVariants(source.variants(store, "s", "a", "loud guitar"), 0.0));
}

// The one style blend of the engine and of tokenize --station: nothing when no weighted
// anchor has an embedding, else the weighted blend of the anchors' embeddings.
TEST(AnchorEmbeddingSource, StyleBlendNeedsAWeightedAnchorWithAnEmbedding) {
    const json file = {{"stations",
                        {{"s",
                          {{"a", {{"variants_f32_b64", {encoded(test::randomEmbedding(3))}}}},
                           {"b", {{"variants_f32_b64", {encoded(test::randomEmbedding(4))}}}}}}}}};
    const StationEmbeddingStore store = StationEmbeddingStore::parse(file.dump());
    AnchorEmbeddingSource source;
    const AnchorEmbeddingSource::Prompts prompts = {{"a", "x"}, {"b", "y"}};
    EXPECT_FALSE(source.styleBlend(store, "s", prompts, {}, std::nullopt));
    EXPECT_FALSE(source.styleBlend(store, "s", prompts, {{"a", 0.0}, {"b", 0.0}}, std::nullopt));
    EXPECT_FALSE(source.styleBlend(store, "s", prompts, {{"zz", 1.0}}, std::nullopt));  // not an anchor
    const std::map<std::string, double> weights = {{"a", 0.25}, {"b", 0.75}, {"zz", 1.0}};
    const auto blend = source.styleBlend(store, "s", prompts, weights, 0.3);
    ASSERT_TRUE(blend.has_value());
    EXPECT_EQ(*blend, MusicCoCaRVQ::blend(weights, source.embeddingsFor(store, "s", prompts, weights, 0.3)));
}

TEST(PromptEncoder, ReadsPhrasesAndReportsTheWordsItDoesNotKnow) {
    PromptEncoder::Reading r = PromptEncoder::read("Warm Electric-Piano and a THEREMIN over rain, no drums, no vocals");
    EXPECT_EQ(r.unknownWords, (std::vector<std::string>{"electric-piano", "theremin"}));
    EXPECT_EQ(r.phrasesByFeature.at("rain"), std::vector<std::string>{"rain"});
    EXPECT_EQ(r.phrasesByFeature.at("drums"), std::vector<std::string>{"no drums"});
    EXPECT_FLOAT_EQ(r.features[mlx::composer::index(mlx::composer::Feature::rain)], 1.0f);
    EXPECT_FLOAT_EQ(r.features[mlx::composer::index(mlx::composer::Feature::brightness)], 0.35f);
    EXPECT_TRUE(r.understood());
    EXPECT_FALSE(PromptEncoder::read("instrumental, no vocals").understood());
    // The same text and seed give the same bytes; another seed other bytes.
    PromptEncoder encoder;
    EXPECT_EQ(encoder.encode("soft piano", "s/a"), PromptEncoder().encode("soft piano", "s/a"));
    EXPECT_NE(encoder.encode("soft piano", "s/a"), encoder.encode("soft piano", "s/b"));
}

}  // namespace
}  // namespace orvane
