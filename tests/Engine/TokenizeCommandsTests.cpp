/*
 * Runs `orvane tokenize` and its benchmark as commands and compares what they print with tokens
 * computed in this process by MusicCoCaRVQ. Both sides read the same generated codebook and
 * embeddings files, so a difference comes from how the command reads its options, loads or blends.
 * The files are made once for the suite, and tests add their own inputs to the same directory. Bad
 * input has to come back as a JSON error with a matching exit status.
 */
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "Engine/MusicCoCaRVQ.h"
#include "Engine/StationEmbeddingStore.h"
#include "Support/StyleFixtures.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using nlohmann::json;

// One codebook file and one embeddings file shared by the command tests.
class TokenizeCommand : public ::testing::Test {
protected:
    // The directory has to come first, because the path helpers dereference `dir`. Fixed seeds
    // make the same data on each run. "rain" gets three variants and "embers" one, so the blend
    // test covers an anchor with several variants beside one with a single variant.
    static void SetUpTestSuite() {
        dir = std::make_unique<test::TempDir>();
        test::writeFile(rvqFile(), test::halfBytes(test::randomCodebooks(21)));
        auto variant = [](std::uint32_t seed) { return test::base64(test::floatBytes(test::randomEmbedding(seed))); };
        const json file = {{"stations",
                            {{"night",
                              {{"rain", {{"variants_f32_b64", {variant(1), variant(2), variant(3)}}}},
                               {"embers", {{"variants_f32_b64", {variant(4)}}}}}}}}};
        test::writeFile(embeddingsFile(), file.dump());
        rvq = std::make_unique<MusicCoCaRVQ>(MusicCoCaRVQ::load(rvqFile()));
    }
    static void TearDownTestSuite() {
        rvq.reset();
        dir.reset();
    }
    static std::string rvqFile() { return (*dir / "musiccoca_rvq6.f16").string(); }
    static std::string embeddingsFile() { return (*dir / "station_embeddings.json").string(); }

    // Expects JSON on failure too, so error cases share this helper. It uses EXPECT because the
    // ASSERT macros return without a value and do not compile in a function that returns one.
    static json run(std::vector<std::string> args, int expectedStatus = 0) {
        args.insert(args.begin(), "tokenize");
        const test::CommandResult result = test::runOrvane(args);
        EXPECT_EQ(result.status, expectedStatus) << result.out;
        return json::parse(result.out);
    }

    // Static because GoogleTest builds a new fixture object for each test, while the set-up runs
    // once for the suite.
    static inline std::unique_ptr<test::TempDir> dir;
    static inline std::unique_ptr<MusicCoCaRVQ> rvq;
};

TEST_F(TokenizeCommand, TokenizesARawEmbeddingFile) {
    const Embedding e = test::randomEmbedding(77);
    // The file is the bare floats without a header: 3072 bytes, or 768 floats of 4 bytes.
    test::writeFile(*dir / "e.f32", test::floatBytes(e));
    const json out = run({"--rvq", rvqFile(), "--embedding", (*dir / "e.f32").string()});
    EXPECT_EQ(out, json({{"tokens", rvq->tokenize(e)}}));
}

TEST_F(TokenizeCommand, TokenizesAStationBlendWithOrWithoutDrift) {
    StationEmbeddingStore store = StationEmbeddingStore::load(embeddingsFile());
    // These have to match the text of `--weights` below. "unknown" has no embedding in the station
    // and the largest weight, yet the command must still give a blend.
    const std::map<std::string, double> weights = {{"rain", 0.7}, {"embers", 0.3}, {"unknown", 1}};
    for (const char* phase : {"", "0.4"}) {
        std::vector<std::string> args = {"--rvq", rvqFile(), "--embeddings", embeddingsFile(), "--station", "night",
                                         "--weights", "rain=0.7,embers=0.3,unknown=1"};
        std::optional<double> drift;
        // The comma operator puts both steps under the `if`, so the option and the expected drift
        // are set together. The empty phase leaves out the option and keeps `drift` without a
        // value.
        if (*phase) args.insert(args.end(), {"--phase", phase}), drift = 0.4;
        const Embedding blend = MusicCoCaRVQ::blend(weights, store.embeddingsFor("night", weights, drift));
        EXPECT_EQ(run(args), json({{"tokens", rvq->tokenize(blend)}})) << "phase " << phase;
    }
}

TEST_F(TokenizeCommand, ReportsBadInputAsErrors) {
    // 3068 bytes is one float short of 3072. The zero-filled e.f32 has the right size, so in its
    // case the codebook is what gets reported.
    test::writeFile(*dir / "short.f32", std::string(3068, '\0'));
    test::writeFile(*dir / "bad.f16", std::string(100, '\0'));
    test::writeFile(*dir / "e.f32", std::string(3072, '\0'));
    struct Case {
        std::vector<std::string> args;
        std::string domain;
        std::string description;
    };
    // Several usage cases also lack `--rvq`, so they fix which complaint comes first: the clash of
    // options, the missing weights or the malformed pair. In the last case "rain" has an embedding
    // but weight 0, so nothing is left to blend, and the message names both anchors.
    const Case cases[] = {
        {{"--rvq", rvqFile(), "--embedding", (*dir / "short.f32").string()},
         "MusicCoCaRVQ",
         "Invalid embedding file size (3068 bytes, expected 3072)"},
        {{"--rvq", (*dir / "bad.f16").string(), "--embedding", (*dir / "e.f32").string()},
         "MusicCoCaRVQ",
         "Invalid RVQ file size (100 bytes, expected 9437184)"},
        {{"--rvq", rvqFile(), "--embeddings", embeddingsFile(), "--station", "day", "--weights", "a=1"},
         "Usage",
         "No station “day” in " + embeddingsFile()},
        {{"--embedding", "x", "--station", "night"}, "Usage", "Give either --embedding or --station"},
        {{"--station", "night"}, "Usage", "Missing option --weights"},
        {{"--embeddings", embeddingsFile(), "--station", "night", "--weights", "rain"},
         "Usage",
         "Expected key=value in --weights: rain"},
        {{"--rvq", rvqFile(), "--embeddings", embeddingsFile(), "--station", "night", "--weights", "unknown=1"},
         "Usage",
         "No anchor of --weights (unknown) has an embedding in station “night” and a weight above 0"},
        {{"--rvq", rvqFile(), "--embeddings", embeddingsFile(), "--station", "night", "--weights", "rain=0,unknown=1"},
         "Usage",
         "No anchor of --weights (rain, unknown) has an embedding in station “night” and a weight above 0"},
    };
    for (const Case& c : cases) {
        // Wrong usage exits with 2, a file that cannot be used with 1.
        const json out = run(c.args, c.domain == "Usage" ? 2 : 1);
        EXPECT_EQ(out["error"]["domain"], c.domain);
        EXPECT_EQ(out["error"]["description"], c.description);
    }
}

// Timings differ between machines, so the median only has to be above zero, and the comparison
// figures only have to be present.
TEST_F(TokenizeCommand, BenchmarkPrintsItsFigures) {
    const test::CommandResult result = test::runOrvane({"bench", "tokenize", "--rvq", rvqFile(), "--runs", "3"});
    ASSERT_EQ(result.status, 0) << result.out;
    const json out = json::parse(result.out);
    EXPECT_GT(out["tokenize_median_ms"].get<double>(), 0);
    EXPECT_TRUE(out.contains("openblas_sgemv_median_ms"));
    EXPECT_TRUE(out.contains("ratio"));
}

}  // namespace
}  // namespace orvane
