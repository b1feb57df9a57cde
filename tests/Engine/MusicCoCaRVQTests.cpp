/*
 * Tests the quantiser that turns a 768-value embedding into one code index per level, and the
 * helpers that normalise, blend and drift embeddings. Codebooks are built as flat float arrays,
 * then loaded from a half-float file or passed to fromFloats. Tokens are compared with a plain
 * double-precision search or with codes planted so that the answer is known. Much of the coverage
 * concerns ties, NaN, zero vectors and wrong sizes, where a faster search could quietly differ
 * from the plain one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Engine/MusicCoCaRVQ.h"
#include "Shell/Error.h"
#include "Support/StyleFixtures.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using test::TempDir;
constexpr std::size_t D = MusicCoCaRVQ::dimension;
constexpr std::size_t codes = MusicCoCaRVQ::codesPerLevel;

// Codes are contiguous within a level and levels follow one another. Level 2, code 5, dimension 7
// is at (2 × 1024 + 5) × 768 + 7 = 1576711.
float& element(std::vector<float>& books, std::size_t level, std::size_t code, std::size_t k) {
    return books[(level * codes + code) * D + k];
}

void setCode(std::vector<float>& books, std::size_t level, std::size_t code, const Embedding& v) {
    for (std::size_t k = 0; k < D; ++k) element(books, level, code, k) = v[k];
}

double length(const Embedding& v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    return std::sqrt(s);
}

Embedding scaled(const Embedding& v, float by) {
    Embedding out(v);
    for (float& x : out) x *= by;
    return out;
}

// Nearest code by explicit squared distances in double precision.
MusicCoCaRVQ::Tokens referenceTokens(const MusicCoCaRVQ& rvq, const Embedding& embedding) {
    std::vector<double> r(D);
    const double len = length(embedding);
    // A zero embedding has no direction, so it stays zero instead of dividing by zero.
    for (std::size_t k = 0; k < D; ++k) r[k] = len > 0 ? embedding[k] / len : 0.0;
    MusicCoCaRVQ::Tokens tokens;
    // Slots past the last level keep -1, as tokenize() is expected to leave them.
    tokens.fill(-1);
    for (std::size_t level = 0; level < MusicCoCaRVQ::levels; ++level) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t chosen = 0;
        for (std::size_t c = 0; c < codes; ++c) {
            const auto code = rvq.codeVector(level, c);
            double d = 0;
            for (std::size_t k = 0; k < D; ++k) d += (code[k] - r[k]) * (code[k] - r[k]);
            // Strictly less, so the first of several equal distances wins, and a NaN distance
            // never does because comparing with it is false.
            if (d < best) best = d, chosen = c;
        }
        tokens[level] = std::int32_t(chosen);
        const auto code = rvq.codeVector(level, chosen);
        // The next level searches for what this code failed to represent, so one wrong choice
        // changes the targets of all later levels.
        for (std::size_t k = 0; k < D; ++k) r[k] -= code[k];
    }
    return tokens;
}

TEST(MusicCoCaRVQ, RejectsFilesOfAnyOtherSize) {
    TempDir dir;
    // One byte short, one byte long and empty. The exact size is 6 levels × 1024 codes × 768
    // values × 2 bytes = 9437184.
    for (std::size_t size : {MusicCoCaRVQ::fileSize - 1, MusicCoCaRVQ::fileSize + 1, std::size_t(0)}) {
        test::writeFile(dir / "rvq.f16", std::string(size, '\0'));
        try {
            MusicCoCaRVQ::load(dir / "rvq.f16");
            FAIL() << "loaded " << size << " bytes";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), "MusicCoCaRVQ");
            EXPECT_EQ(e.code(), 1);
            EXPECT_EQ(e.description(), "Invalid RVQ file size (" + std::to_string(size) + " bytes, expected 9437184)");
        }
    }
}

TEST(MusicCoCaRVQ, MissingFilePassesTheFileSystemErrorThrough) {
    TempDir dir;
    try {
        MusicCoCaRVQ::load(dir / "absent.f16");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "FileSystem");
    }
}

TEST(MusicCoCaRVQ, ReadsLittleEndianHalvesInLevelCodeDimensionOrderWithSquaredNorms) {
    // Everything else is zero, so a swapped index order or byte order would put these few values
    // elsewhere or change them. The last element of the last level also checks the far end of the
    // file.
    std::vector<float> books(MusicCoCaRVQ::elementCount, 0.0f);
    element(books, 2, 5, 7) = 1.5f;
    element(books, 2, 5, 8) = -0.5f;
    element(books, 5, 1023, 767) = -2.0f;
    element(books, 0, 0, 0) = std::ldexp(1.0f, -24);  // the smallest subnormal half
    TempDir dir;
    test::writeFile(dir / "rvq.f16", test::halfBytes(books));

    const MusicCoCaRVQ rvq = MusicCoCaRVQ::load(dir / "rvq.f16");
    EXPECT_EQ(rvq.codeVector(2, 5)[7], 1.5f);
    EXPECT_EQ(rvq.codeVector(2, 5)[8], -0.5f);
    EXPECT_EQ(rvq.codebook(2)[5 * D + 7], 1.5f);
    EXPECT_EQ(rvq.codeVector(5, 1023)[767], -2.0f);
    EXPECT_EQ(rvq.codeVector(0, 0)[0], std::ldexp(1.0f, -24));
    // 1.5² + (-0.5)² = 2.25 + 0.25 = 2.5.
    EXPECT_EQ(rvq.norm(2, 5), 2.5f);  // a sum of squares, not its root
    EXPECT_EQ(rvq.norm(5, 1023), 4.0f);
    // The codes on either side stay at zero, which shows that each norm covers its own 768 values
    // and no neighbour's.
    EXPECT_EQ(rvq.norm(2, 4), 0.0f);
    EXPECT_EQ(rvq.norm(2, 6), 0.0f);
}

TEST(MusicCoCaRVQ, FindsTheNearestCodesLevelByLevel) {
    const MusicCoCaRVQ rvq = MusicCoCaRVQ::fromFloats(test::randomCodebooks(11));
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        const Embedding e = test::randomEmbedding(seed);
        const MusicCoCaRVQ::Tokens tokens = rvq.tokenize(e);
        EXPECT_EQ(tokens, referenceTokens(rvq, e)) << "seed " << seed;
        EXPECT_EQ(rvq.tokenize(scaled(e, 40.0f)), tokens) << "the input is normalised first";
        for (std::size_t slot = 6; slot < 12; ++slot) EXPECT_EQ(tokens[slot], -1);
    }
}

// Level 0 holds a unit vector at code 17; every later level holds two zero vectors, the
// lower index second in the file, so an exact zero residual must pick the lower one.
TEST(MusicCoCaRVQ, ScaledCodeVectorTokenizesToItsCodeAndLeavesZeroResiduals) {
    std::vector<float> books = test::randomCodebooks(5);
    Embedding unit(D, 0.0f);
    // Four components of 0.5 give a squared length of 4 × 0.25 = 1 with no rounding, which the
    // exact zero residual below depends on.
    for (std::size_t k : {3, 100, 500, 767}) unit[k] = 0.5f;
    setCode(books, 0, 17, unit);
    const std::size_t zeroCodes[][2] = {{900, 40}, {1023, 0}, {512, 511}, {700, 300}, {2, 1}};
    for (std::size_t level = 1; level < MusicCoCaRVQ::levels; ++level) {
        for (std::size_t code : zeroCodes[level - 1]) setCode(books, level, code, Embedding(D, 0.0f));
    }
    const MusicCoCaRVQ rvq = MusicCoCaRVQ::fromFloats(std::move(books));

    // Normalising these multiples gives back exactly 0.5: for 3 the components are 1.5, their
    // squares sum to 9, and 1.5 / 3 = 0.5. The residual after level 0 is then exactly zero, and
    // each later level is a tie between its two zero codes.
    for (float multiple : {1.0f, 0.25f, 2.0f, 3.0f, 1024.0f}) {
        const MusicCoCaRVQ::Tokens expected = {17, 40, 0, 511, 300, 1, -1, -1, -1, -1, -1, -1};
        EXPECT_EQ(rvq.tokenize(scaled(unit, multiple)), expected) << multiple;
    }
    // These multiples can round, leaving a tiny residual that may break the later ties, so only
    // level 0 is certain.
    for (float multiple : {0.37f, 12345.6f}) EXPECT_EQ(rvq.tokenize(scaled(unit, multiple))[0], 17) << multiple;
}

// With a zero target, the squared distance to a code is simply that code's squared norm.
TEST(MusicCoCaRVQ, ZeroEmbeddingPicksTheSmallestNormFirstLowestIndexOnTies) {
    std::vector<float> books = test::randomCodebooks(8);
    Embedding small(D, 0.0f);
    small[0] = 1e-3f;
    setCode(books, 0, 600, small);
    // Negating keeps the norm bit for bit, so codes 80 and 600 tie exactly at about 1e-6.
    setCode(books, 0, 80, scaled(small, -1.0f));  // the same norm at a lower index
    const MusicCoCaRVQ rvq = MusicCoCaRVQ::fromFloats(std::move(books));
    const MusicCoCaRVQ::Tokens tokens = rvq.tokenize(Embedding(D, 0.0f));
    EXPECT_EQ(tokens[0], 80);
    EXPECT_EQ(tokens, referenceTokens(rvq, Embedding(D, 0.0f)));
}

TEST(MusicCoCaRVQ, TiesGoToTheLowestIndexEvenWithANaNCodePresent) {
    // A NaN distance anywhere takes the scan that skips NaNs; ties must still go low.
    Embedding small(D, 0.0f);
    small[0] = 1e-3f;
    // The NaN is placed at the start, right beside each of the tied codes 80 and 600, between
    // them, after both and at the very end, so a scan split into blocks meets it in different
    // positions relative to the winner.
    for (std::size_t nanCode : {0u, 79u, 81u, 599u, 700u, 1023u}) {
        SCOPED_TRACE(nanCode);
        std::vector<float> books = test::randomCodebooks(8);
        setCode(books, 0, 600, small);
        setCode(books, 0, 80, scaled(small, -1.0f));  // the same distance at a lower index
        // One NaN component is enough to make the code's whole distance NaN.
        element(books, 0, nanCode, 5) = std::numeric_limits<float>::quiet_NaN();
        const MusicCoCaRVQ rvq = MusicCoCaRVQ::fromFloats(std::move(books));
        EXPECT_EQ(rvq.tokenize(Embedding(D, 0.0f))[0], 80);
    }
}

TEST(MusicCoCaRVQ, NaNCodesNeverWin) {
    std::vector<float> books = test::randomCodebooks(9);
    // Code 0 is the telling position: a scan that took its distance as the first best would keep
    // it, since no later distance compares less than NaN.
    element(books, 0, 0, 0) = std::numeric_limits<float>::quiet_NaN();
    // Passes a copy, because books is changed and used again below.
    const MusicCoCaRVQ rvq = MusicCoCaRVQ::fromFloats(books);
    const MusicCoCaRVQ::Tokens tokens = rvq.tokenize(test::randomEmbedding(3));
    EXPECT_NE(tokens[0], 0);
    element(books, 0, 0, 0) = 1e6f;  // the same code pushed far away gives the same answer
    EXPECT_EQ(MusicCoCaRVQ::fromFloats(std::move(books)).tokenize(test::randomEmbedding(3)), tokens);
}

TEST(MusicCoCaRVQ, RejectsEmbeddingsAndCodebooksOfTheWrongLength) {
    // All-zero codebooks will do, since the embedding's length is rejected whatever the codes
    // hold.
    const MusicCoCaRVQ rvq = MusicCoCaRVQ::fromFloats(std::vector<float>(MusicCoCaRVQ::elementCount, 0.0f));
    try {
        rvq.tokenize(Embedding(767, 1.0f));
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "MusicCoCaRVQ");
        EXPECT_EQ(e.code(), 2);
    }
    EXPECT_THROW(MusicCoCaRVQ::fromFloats(std::vector<float>(10)), Error);
}

// ---- operations on embeddings ----

TEST(MusicCoCaRVQ, L2NormalizeScalesToUnitLengthButLeavesNearZeroVectors) {
    Embedding v(D, 0.0f);
    // A 3-4-5 triangle: the length is 5, so the results are 3 / 5 and 4 / 5.
    v[0] = 3, v[1] = 4;
    const Embedding n = MusicCoCaRVQ::l2Normalize(v);
    EXPECT_FLOAT_EQ(n[0], 0.6f);
    EXPECT_FLOAT_EQ(n[1], 0.8f);
    EXPECT_EQ(n[2], 0.0f);

    Embedding tiny(D, 0.0f);
    tiny[5] = 1e-9f;
    // Compared exactly: a vector this short comes back unchanged, where dividing by its length
    // would blow it up to a unit vector.
    EXPECT_EQ(MusicCoCaRVQ::l2Normalize(tiny), tiny);
    EXPECT_EQ(MusicCoCaRVQ::l2Normalize(Embedding(D, 0.0f)), Embedding(D, 0.0f));
}

TEST(MusicCoCaRVQ, BlendIsTheNormalisedWeightedSum) {
    const Embedding a = test::randomEmbedding(1), b = test::randomEmbedding(2);
    const std::map<std::string, Embedding> embeddings = {{"a", a}, {"b", b}};

    const Embedding blended = MusicCoCaRVQ::blend({{"a", 3}, {"b", 1}}, embeddings);
    // Only the ratio of the weights counts. The two results can be compared exactly because 3 / 4
    // and 1 / 4 have no rounding error in binary.
    EXPECT_EQ(blended, MusicCoCaRVQ::blend({{"a", 0.75}, {"b", 0.25}}, embeddings));
    EXPECT_NEAR(length(blended), 1.0, 1e-6);
    std::vector<double> direct(D);
    double sum = 0;
    // No division by the total weight is needed here, as dividing by the final length cancels it.
    for (std::size_t k = 0; k < D; ++k) direct[k] = 3.0 * a[k] + b[k], sum += direct[k] * direct[k];
    for (std::size_t k = 0; k < D; ++k) ASSERT_NEAR(blended[k], direct[k] / std::sqrt(sum), 1e-6);
    // The unknown anchor has the largest weight on purpose: it must not dilute the result either.
    EXPECT_EQ(MusicCoCaRVQ::blend({{"a", 1}, {"b", 0}, {"c", 5}}, embeddings), MusicCoCaRVQ::l2Normalize(a))
        << "zero weights and unknown anchors add nothing";
}

TEST(MusicCoCaRVQ, BlendWithNothingUsableIsZeros) {
    const Embedding zeros(D, 0.0f);
    const std::map<std::string, Embedding> embeddings = {{"a", test::randomEmbedding(1)}, {"short", Embedding(767, 1)}};
    // In order: no weights, a zero weight, a negative one, an unknown anchor, an embedding of the
    // wrong length and a NaN weight. Each leaves nothing to sum, and the result must be zeros, not
    // NaN from normalising an empty sum.
    const std::map<std::string, double> cases[] = {
        {}, {{"a", 0}}, {{"a", -1}}, {{"missing", 1}}, {{"short", 1}}, {{"a", std::nan("")}},
    };
    for (const auto& weights : cases) EXPECT_EQ(MusicCoCaRVQ::blend(weights, embeddings), zeros);
    EXPECT_EQ(MusicCoCaRVQ::blend({{"a", 1}}, {}), zeros);
}

// The variants lie on a circle and the phase is a fraction of one turn, so phase × count gives the
// position. With three variants, 5/6 lands at 2.5, halfway from the last back to the first.
TEST(MusicCoCaRVQ, DriftCrossFadesThroughTheVariants) {
    const Embedding v0 = test::randomEmbedding(1), v1 = test::randomEmbedding(2), v2 = test::randomEmbedding(3);
    auto mix = [](const Embedding& x, const Embedding& y) {
        Embedding m(D);
        for (std::size_t k = 0; k < D; ++k) m[k] = 0.5f * x[k] + 0.5f * y[k];
        return MusicCoCaRVQ::l2Normalize(m);
    };
    const Embedding n0 = MusicCoCaRVQ::l2Normalize(v0), n1 = MusicCoCaRVQ::l2Normalize(v1),
                    n2 = MusicCoCaRVQ::l2Normalize(v2);
    struct Case {
        std::vector<Embedding> variants;
        double phase;
        Embedding expected;
    };
    // Whole turns drop out, so 3.5 behaves like 0.5, and negative phases wrap upwards, so -0.5
    // does too. A NaN phase counts as 0.
    const Case cases[] = {
        {{v0, v1}, 0.0, n0},       {{v0, v1}, 0.25, mix(v0, v1)}, {{v0, v1}, 0.5, n1},
        {{v0, v1}, 0.75, mix(v1, v0)}, {{v0, v1}, 1.0, n0},       {{v0, v1}, 3.5, n1},
        {{v0, v1}, -0.5, n1},      {{v0, v1, v2}, 1.0 / 3, n1},   {{v0, v1, v2}, 0.5, mix(v1, v2)},
        {{v0, v1, v2}, 5.0 / 6, mix(v2, v0)},                      {{v0, v1}, std::nan(""), n0},
    };
    for (const Case& c : cases) {
        const Embedding out = MusicCoCaRVQ::driftVariants(c.variants, c.phase);
        ASSERT_EQ(out.size(), D);
        for (std::size_t k = 0; k < D; ++k) ASSERT_NEAR(out[k], c.expected[k], 1e-6) << "phase " << c.phase;
    }
    // The loop allows 1e-6; at phase 0 the second variant must add nothing at all, not even a
    // rounding error.
    EXPECT_EQ(MusicCoCaRVQ::driftVariants({v0, v1}, 0.0), n0) << "exactly the first variant";
}

TEST(MusicCoCaRVQ, DriftOfOneVariantIsItselfAndOfNoneIsZeros) {
    const Embedding v = test::randomEmbedding(4);
    EXPECT_EQ(MusicCoCaRVQ::driftVariants({v}, 0.3), v);
    // Even with no variants the result has the full length.
    EXPECT_EQ(MusicCoCaRVQ::driftVariants({}, 0.3), Embedding(D, 0.0f));
}

}  // namespace
}  // namespace orvane
