// The flat inference interface, driven through C calls against the contract kernel.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>

#include "COrvaneMLX/Runtime/BufferPool.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "COrvaneMLX/orvane_mlx_engine.h"
#include "ContractKernel.h"
#include "ModelFiles.h"

namespace orvane::test {
namespace {

using mlx::Array;
using mlx::Dtype;
using mlx::Shape;

// One frame's arguments for generate(). The pointers are borrowed, so the arrays behind them must
// outlive the call: 12 style tokens, 128 note values and room for 3840 interleaved floats. A
// default Frame passes null for all three, which means no style, no pitch guidance and no audio
// copied out, so tests that only care about state can pass Frame{}.
struct Frame {
    const std::int32_t* style = nullptr;
    std::int32_t maskedTail = 0;
    const std::int32_t* notes = nullptr;
    std::int32_t drumless = 0;
    float temperature = 0.7f;
    std::int32_t topK = 40;
    float cfgMusiccoca = 3.0f;
    float cfgNotes = 1.5f;
    float cfgDrums = 4.0f;
    float* out = nullptr;
};

// Holds one engine and one error buffer per test. The kernel's call log is shared by the whole
// process, so SetUp resets it; otherwise lastInputs() could return a step recorded by an earlier
// test.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override { ContractKernel::reset(); }
    // Runs with a null engine too, after a failed create or a test that destroyed its engine
    // itself. Such a test must set the pointer to null or assign it anew, or the same engine would
    // be destroyed twice.
    void TearDown() override { orvane_mlx_destroy(engine); }

    // Overwrites the engine member without destroying the one it held, so a test that creates
    // several engines destroys each before the next call. With a warmup of 0 no kernel step runs
    // during creation.
    orvane_mlx_engine* create(const ModelFiles& files, std::int32_t warmup = 0) {
        std::memset(err, 0, sizeof err);
        engine = orvane_mlx_create(files.function.c_str(), files.state.c_str(), warmup, err, sizeof err);
        return engine;
    }
    // Returns the bridge's own result, 0 for success and -1 for failure. The buffer is cleared
    // first, so a text found in it afterwards comes from this call.
    std::int32_t generate(const Frame& f) {
        std::memset(err, 0, sizeof err);
        return orvane_mlx_generate_frame(engine, f.style, f.maskedTail, f.notes, f.drumless, f.temperature, f.topK,
                                         f.cfgMusiccoca, f.cfgNotes, f.cfgDrums, f.out, err, sizeof err);
    }
    // The inputs of the last step the kernel saw.
    std::vector<Array> lastInputs() const {
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The empty fallback keeps back() from being called on an empty list.
        auto calls = ContractKernel::calls();
        EXPECT_FALSE(calls.empty());
        return calls.empty() ? std::vector<Array>{} : calls.back();
    }
    // The first state input of the last step, which works as a step counter: the contract kernel
    // returns it one higher, so the value seen is the number of steps whose state was kept. After
    // two successful frames it reads 1, since the second step received what the first returned.
    std::int32_t lastCounter() const {
        auto inputs = lastInputs();
        return inputs.at(stateStart(inputs)).data<std::int32_t>()[0];
    }

    // Read directly by some tests for its state arrays and compile id, which the C functions used
    // here don't return.
    orvane_mlx_engine* engine = nullptr;
    char err[512] = {};
};

// Flattens the array to a.size() integers whatever its shape, so a [1, 1, 141] token input becomes
// 141 values. The array must hold Int32, since the data is read as that type.
std::vector<std::int32_t> values(const Array& a) {
    return std::vector<std::int32_t>(a.data<std::int32_t>(), a.data<std::int32_t>() + a.size());
}

// Style tokens 0…5 and no tokens in slots 6…11, as the tokenizer produces them.
constexpr std::array<std::int32_t, 12> tokenizerStyle{100, 101, 102, 103, 104, 105, -1, -1, -1, -1, -1, -1};

// A slot is sent as token + 7 only if it holds a token and lies before the masked tail; otherwise
// it is sent as 6. With six tokens present, a tail of 8 leaves 12 - 8 = 4 slots, while a tail of 0
// or 6 still gives 6 because slots 6 to 11 hold -1.
TEST_F(Bridge, StyleSlotsFollowTheMaskedTail) {
    struct Case {
        std::int32_t maskedTail;
        int sentSlots;  // leading slots that carry token + 7
    };
    // The last two pairs are the range limits: 13 exceeds the twelve slots and masks them all, and
    // -1 masks none by position.
    const Case cases[] = {{0, 6}, {6, 6}, {8, 4}, {11, 1}, {12, 0}, {13, 0}, {-1, 6}};
    auto files = contractModel();
    ASSERT_NE(create(*files), nullptr) << err;
    for (const Case& c : cases) {
        Frame f;
        f.style = tokenizerStyle.data();
        f.maskedTail = c.maskedTail;
        ASSERT_EQ(generate(f), 0) << err;
        const std::vector<std::int32_t> tokens = values(lastInputs()[0]);
        for (int i = 0; i < 12; ++i) {
            const std::int32_t expected = i < c.sentSlots ? tokenizerStyle[i] + 7 : 6;
            EXPECT_EQ(tokens[i], expected) << "masked tail " << c.maskedTail << ", slot " << i;
        }
    }
}

TEST_F(Bridge, NegativeMaskedTailSendsAllTwelveStyleSlots) {
    // Uses slots 6 to 11 as well, so a tail that was masked by mistake would show. The -1 in slot
    // 9 must still become 6, and the largest token here, 1023, becomes 1030.
    const std::array<std::int32_t, 12> full{0, 1, 2, 3, 4, 5, 6, 7, 8, -1, 10, 1023};
    auto files = contractModel();
    ASSERT_NE(create(*files), nullptr) << err;
    Frame f;
    f.style = full.data();
    f.maskedTail = -1;
    ASSERT_EQ(generate(f), 0) << err;
    const std::vector<std::int32_t> tokens = values(lastInputs()[0]);
    const std::vector<std::int32_t> expected{7, 8, 9, 10, 11, 12, 13, 14, 15, 6, 17, 1030};
    // Only the first twelve tokens are style; the notes and the drum switch follow them in the
    // same array.
    EXPECT_EQ(std::vector<std::int32_t>(tokens.begin(), tokens.begin() + 12), expected);
}

// Note values 0 to 3 are sent as value + 7, and anything outside that range as the mask 6, so 3
// gives 10 but 4, -1, 100 and -7 all give 6. The drum switch is encoded by truth and not by value:
// 1 and 5 both give 7.
TEST_F(Bridge, PitchClassesAndDrumSwitchAreEncoded) {
    std::array<std::int32_t, 128> notes{};
    const std::int32_t pattern[] = {0, 1, 2, 3, 4, -1, 100, -7};
    for (int i = 0; i < 128; ++i) notes[i] = pattern[i % 8];
    const std::int32_t encoded[] = {7, 8, 9, 10, 6, 6, 6, 6};

    auto files = contractModel();
    ASSERT_NE(create(*files), nullptr) << err;
    for (std::int32_t drumless : {0, 1, 5}) {
        Frame f;
        f.notes = notes.data();
        f.drumless = drumless;
        ASSERT_EQ(generate(f), 0) << err;
        const std::vector<std::int32_t> tokens = values(lastInputs()[0]);
        // 12 style slots, 128 pitches and one drum switch make 141 tokens, so pitch i sits at 12 +
        // i and the switch at 140.
        ASSERT_EQ(tokens.size(), 141u);
        for (int i = 0; i < 128; ++i) EXPECT_EQ(tokens[12 + i], encoded[i % 8]) << "pitch " << i;
        EXPECT_EQ(tokens[140], drumless ? 7 : 6);
    }
    ASSERT_EQ(generate(Frame{}), 0) << err;  // no style, no notes: everything masked
    const std::vector<std::int32_t> tokens = values(lastInputs()[0]);
    EXPECT_EQ(tokens, std::vector<std::int32_t>(141, 6));
}

// The input list for each spelling of "signature_num_negative_inputs".
TEST_F(Bridge, InputListFollowsTheSignature) {
    struct Case {
        const char* metadata;  // null: absent
        int negatives;         // token inputs after the six fixed ones
        bool emptyArray;       // [1, 0, 12] rather than twelve −1 in [1, 12]
    };
    // Leading white space, a plus sign and trailing text are accepted, and the count is limited to
    // 0 to 2, so "7" gives 2. "-1" and "0" both give no negative inputs but differ in the tail
    // array: only "0" asks for the twelve -1 values.
    const Case cases[] = {{nullptr, 2, true}, {"2", 2, true},     {"0", 0, false},  {"1", 1, true},
                          {" +1xyz", 1, true}, {"\t 2\n", 2, true}, {"-1", 0, true}, {"7", 2, true}};
    std::array<std::int32_t, 128> notes{};
    notes.fill(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata ? c.metadata : "(absent)");
        ContractKernel::reset();
        mlx::Metadata meta;
        if (c.metadata) meta["signature_num_negative_inputs"] = c.metadata;
        auto files = contractModel({}, meta);
        ASSERT_NE(create(*files), nullptr) << err;
        // Each setting gets a value unlike its default and unlike the others, so two scalars
        // passed in the wrong order can't go unnoticed below.
        Frame f;
        f.style = tokenizerStyle.data();
        f.notes = notes.data();
        f.drumless = 1;
        f.temperature = 0.25f;
        f.topK = 17;
        f.cfgMusiccoca = 2.5f;
        f.cfgNotes = 0.75f;
        f.cfgDrums = -1.25f;
        ASSERT_EQ(generate(f), 0) << err;
        const std::vector<Array> in = lastInputs();
        // Six fixed inputs, the negatives, one tail array and two state arrays: 11 inputs for "2"
        // and 9 for "0".
        ASSERT_EQ(in.size(), 6u + c.negatives + 1 + 2);

        const Shape tokenShape{1, 1, 141};
        const Shape one{1};
        EXPECT_EQ(in[0].shape(), tokenShape);
        EXPECT_EQ(in[0].dtype(), Dtype::Int32);
        const Dtype scalarTypes[] = {Dtype::Float32, Dtype::Int32, Dtype::Float32, Dtype::Float32, Dtype::Float32};
        for (int i = 1; i <= 5; ++i) {
            EXPECT_EQ(in[i].shape(), one);
            EXPECT_EQ(in[i].dtype(), scalarTypes[i - 1]);
        }
        EXPECT_EQ(in[1].data<float>()[0], 0.25f);
        EXPECT_EQ(in[2].data<std::int32_t>()[0], 17);
        EXPECT_EQ(in[3].data<float>()[0], 2.5f);
        EXPECT_EQ(in[4].data<float>()[0], 0.75f);
        EXPECT_EQ(in[5].data<float>()[0], -1.25f);

        // The negatives are derived from the full token input, so the checks start from a copy of
        // it and mask only the part that should be gone.
        const std::vector<std::int32_t> full = values(in[0]);
        if (c.negatives >= 1) {  // style removed, pitch guidance and drum switch kept
            std::vector<std::int32_t> expected = full;
            std::fill_n(expected.begin(), 12, 6);
            EXPECT_EQ(in[6].shape(), tokenShape);
            EXPECT_EQ(values(in[6]), expected);
        }
        if (c.negatives >= 2) {  // pitch guidance removed, style kept
            std::vector<std::int32_t> expected = full;
            // Masks indices 12 to 139. Index 140, the drum switch, stays as it was in this input
            // too.
            std::fill_n(expected.begin() + 12, 128, 6);
            EXPECT_EQ(in[7].shape(), tokenShape);
            EXPECT_EQ(values(in[7]), expected);
        }
        // Sits right after the negatives, so its index moves from 6 to 8 as their number goes from
        // 0 to 2, and the state arrays move with it.
        const Array& tail = in[6 + c.negatives];
        EXPECT_EQ(tail.dtype(), Dtype::Int32);
        if (c.emptyArray) {
            EXPECT_EQ(tail.shape(), (Shape{1, 0, 12}));
            EXPECT_EQ(tail.size(), 0u);
        } else {
            EXPECT_EQ(tail.shape(), (Shape{1, 12}));
            EXPECT_EQ(values(tail), std::vector<std::int32_t>(12, -1));
        }
        EXPECT_EQ(in[7 + c.negatives].dtype(), Dtype::Int32);  // state_0, then state_1
        EXPECT_EQ(in[8 + c.negatives].shape(), (Shape{4}));
        // The next turn's create() overwrites the pointer, so this engine has to go now; the null
        // keeps TearDown from destroying it again if that turn stops early.
        orvane_mlx_destroy(engine);
        engine = nullptr;
    }
}

TEST_F(Bridge, UnparsableNegativeInputCountFailsCreate) {
    // A second sign is no number either, even where the rest would read as one.
    for (const char* text : {"abc", "", "   ", "+", "- 1", "99999999999", "--5", "+-5", "--9223372036854775808"}) {
        SCOPED_TRACE(text);
        auto files = contractModel({}, {{"signature_num_negative_inputs", text}});
        EXPECT_EQ(create(*files), nullptr);
        EXPECT_NE(std::string(err).find("signature_num_negative_inputs"), std::string::npos) << err;
    }
}

// With "output_tokens" true the state starts at outputs[2]; otherwise a token output would
// be taken for state and lengthen the next input list.
TEST_F(Bridge, OutputTokensMovesTheStateOffset) {
    struct Case {
        const char* metadata;
        bool skipsTokens;
    };
    // Only "true" and "True" count as true; "TRUE", "1" and "yes" leave the offset where it is.
    const Case cases[] = {{"true", true}, {"True", true}, {"TRUE", false}, {"1", false}, {"yes", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata ? c.metadata : "(absent)");
        ContractKernel::reset();
        mlx::Metadata meta;
        if (c.metadata) meta["output_tokens"] = c.metadata;
        auto files = contractModel({{"token_output", "true"}}, meta);
        ASSERT_NE(create(*files), nullptr) << err;
        ASSERT_EQ(generate(Frame{}), 0) << err;
        // The second step is the one that matters: its inputs contain whatever the first step's
        // outputs were taken to be state.
        ASSERT_EQ(generate(Frame{}), 0) << err;
        const std::vector<Array> in = lastInputs();
        const std::size_t stateCount = in.size() - stateStart(in);
        // The kernel returns audio, tokens, state_0 and state_1. Starting at outputs[2] keeps two
        // arrays, while starting at outputs[1] keeps the tokens as well and makes three.
        EXPECT_EQ(stateCount, c.skipsTokens ? 2u : 3u);
        // Without the skip the first state input is the token output and no counter, so its value
        // is checked only here.
        if (c.skipsTokens) {
            EXPECT_EQ(lastCounter(), 1);
        }
        orvane_mlx_destroy(engine);
        engine = nullptr;
    }
}

TEST_F(Bridge, TooFewOutputsFailEveryStepAndKeepTheState) {
    // "output_tokens" true, but the export returns audio and one state array only.
    mlx::TensorMap counterOnly{{"state_0", Array::full(0, {1}, Dtype::Int32)}};
    // Two outputs with the state expected from outputs[2] leave nothing to store, so the step must
    // fail after the kernel has run.
    auto files = contractModel({}, {{"output_tokens", "true"}}, &counterOnly);
    ASSERT_NE(create(*files), nullptr) << err;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(generate(Frame{}), -1);
        EXPECT_STREQ(err, "Unexpected MLX output count");
        // The kernel was called each time but always received the loaded counter, so none of the
        // failed steps stored its result.
        EXPECT_EQ(lastCounter(), 0);
    }
    orvane_mlx_destroy(engine);

    // The same export fails its warm-up, so create fails with that message.
    engine = create(*files, 5);
    EXPECT_EQ(engine, nullptr);
    EXPECT_STREQ(err, "Unexpected MLX output count");

    // Here the metadata doesn't shift the offset, but the export returns no state at all, which is
    // refused in the same way.
    auto stateless = contractModel({{"drop_state", "true"}});
    ASSERT_NE(create(*stateless), nullptr) << err;
    EXPECT_EQ(generate(Frame{}), -1);
    EXPECT_STREQ(err, "Unexpected MLX output count");
}

TEST_F(Bridge, AudioIsInterleavedFromEachOutputType) {
    struct Case {
        const char* type;
        float left0, right0, leftLast, rightLast;
    };
    // The kernel's F32 audio is a ramp: frame i holds (i + 1) / 4096 on the left and its negative
    // on the right, so a swapped channel or shifted frame shows. Dividing by a power of two is
    // exact in float, which allows EXPECT_EQ. For I16 and F64 the values are constant and test the
    // conversion to float.
    const Case cases[] = {{"F32", 1.0f / 4096, -1.0f / 4096, 1920.0f / 4096, -1920.0f / 4096},
                          {"I16", 0.5f, -0.25f, 0.5f, -0.25f},
                          {"F64", 0.25f, -0.75f, 0.25f, -0.75f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto files = contractModel({{"audio", c.type}});
        ASSERT_NE(create(*files), nullptr) << err;
        // 1920 stereo frames make 3840 floats; the extra one must still be 99 after the copy.
        std::vector<float> out(3840 + 1, 99.0f);  // one guard sample past the end
        Frame f;
        f.out = out.data();
        ASSERT_EQ(generate(f), 0) << err;
        EXPECT_EQ(out[0], c.left0);
        EXPECT_EQ(out[1], c.right0);
        EXPECT_EQ(out[3838], c.leftLast);
        EXPECT_EQ(out[3839], c.rightLast);
        EXPECT_EQ(out[3840], 99.0f);
        if (std::string(c.type) == "F32") {
            for (int i = 0; i < 1920; ++i) {
                ASSERT_EQ(out[2 * i], static_cast<float>(i + 1) / 4096) << i;
                ASSERT_EQ(out[2 * i + 1], -static_cast<float>(i + 1) / 4096) << i;
            }
        }
        orvane_mlx_destroy(engine);
        engine = nullptr;
    }
}

TEST_F(Bridge, AudioOfTheWrongSizeFailsTheStepWithoutReadingPastIt) {
    // 100 samples per channel instead of 1920. The step must fail before anything is written, so
    // the buffer keeps its 9.
    auto files = contractModel({{"audio_samples", "100"}});
    ASSERT_NE(create(*files), nullptr) << err;
    std::vector<float> out(3840, 9.0f);
    Frame f;
    f.out = out.data();
    EXPECT_EQ(generate(f), -1);
    EXPECT_NE(std::string(err).find("audio output of 100 samples"), std::string::npos) << err;
    EXPECT_EQ(out[0], 9.0f);
    EXPECT_EQ(generate(Frame{}), 0) << "without an output buffer the audio is not read";
}

TEST_F(Bridge, EverySuccessfulStepReplacesTheStateAndAFailedOneKeepsIt) {
    auto files = contractModel();
    ASSERT_NE(create(*files), nullptr) << err;
    ASSERT_EQ(generate(Frame{}), 0) << err;
    ASSERT_EQ(generate(Frame{}), 0) << err;
    Frame failing;
    // A negative temperature is the contract kernel's signal to fail, so a single step can fail
    // while the same engine goes on working.
    failing.temperature = -1.0f;
    EXPECT_EQ(generate(failing), -1);
    EXPECT_STREQ(err, "contract kernel failed on purpose");
    ASSERT_EQ(generate(Frame{}), 0) << err;
    // The steps before the failure received 0 and 1 and left 2 behind. The failed step stored
    // nothing, so the next one receives 2 again.
    EXPECT_EQ(lastCounter(), 2);
    const std::vector<Array> in = lastInputs();
    EXPECT_EQ(in.back().data<float>()[3], 3.5f);  // state_1 passed through every step
}

TEST_F(Bridge, WarmUpLeavesTheLoadedStateInPlace) {
    auto files = contractModel();
    ASSERT_NE(create(*files, 5), nullptr) << err;
    // Taken before the real frame below, so the log holds just the five warm-up steps.
    auto calls = ContractKernel::calls();
    ASSERT_EQ(calls.size(), 5u);
    const std::vector<Array>& firstWarmUp = calls.front();
    const std::size_t start = stateStart(firstWarmUp);
    // The fifth warm-up step received 4, so each one ran on the state the previous one returned,
    // although the engine itself never keeps that state.
    EXPECT_EQ(calls.back()[stateStart(calls.back())].data<std::int32_t>()[0], 4);

    // Warm-up used twelve −1 style tokens fully masked, no notes and the fixed settings.
    EXPECT_EQ(values(firstWarmUp[0]), std::vector<std::int32_t>(141, 6));
    EXPECT_EQ(firstWarmUp[1].data<float>()[0], 1.1f);
    EXPECT_EQ(firstWarmUp[2].data<std::int32_t>()[0], 40);
    EXPECT_EQ(firstWarmUp[3].data<float>()[0], 3.0f);
    EXPECT_EQ(firstWarmUp[4].data<float>()[0], 0.0f);
    EXPECT_EQ(firstWarmUp[5].data<float>()[0], 4.0f);

    ASSERT_EQ(engine->state.size(), 2u);
    // Comparing storage is stricter than comparing values: the engine must still hold the very
    // arrays it passed to the first warm-up step, not equal copies.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(engine->state[i].sharesStorageWith(firstWarmUp[start + i])) << "state_" << i << " was replaced";
    }
    ASSERT_EQ(generate(Frame{}), 0) << err;
    // The first real frame starts from the loaded counter, as if no warm-up had run.
    EXPECT_EQ(lastCounter(), 0);
}

TEST_F(Bridge, StateTensorsStopAtTheFirstGap) {
    // The names are state_0, state_1, state_3 and other. Loading counts up from state_0 and stops
    // at the absent state_2, so state_3 is ignored along with the unrelated name.
    mlx::TensorMap tensors = counterState();
    tensors.emplace("state_3", Array::full(1.0f, {2}, Dtype::Float32));
    tensors.emplace("other", Array::full(1.0f, {2}, Dtype::Float32));
    auto files = contractModel({}, {}, &tensors);
    ASSERT_NE(create(*files), nullptr) << err;
    EXPECT_EQ(engine->state.size(), 2u);
    orvane_mlx_destroy(engine);
    engine = nullptr;

    // A gap at the very start leaves no state, which fails the create even though state_1 is
    // there.
    mlx::TensorMap noFirst{{"state_1", Array::full(0, {1}, Dtype::Int32)}};
    auto missing = contractModel({}, {}, &noFirst);
    EXPECT_EQ(create(*missing), nullptr);
    EXPECT_STREQ(err, "No state_* tensors found in state safetensors");
}

// Seeding fills the state array the state file names as the random state, from the seed
// alone: the same seed the same words, another seed others; the other arrays stay.
TEST_F(Bridge, SeedingFillsTheNamedRandomStateFromTheSeed) {
    auto files = contractModel({}, {{"random_state", "state_1"}});
    ASSERT_NE(create(*files), nullptr) << err;
    std::int32_t steps = 0;
    // Seeds the engine, runs one frame and returns the random state that frame received. The
    // kernel passes state_1 through unchanged, so a second call with 7 also shows that the fill
    // doesn't depend on what the array held before.
    auto seededWords = [&](std::uint64_t seed) {
        EXPECT_EQ(orvane_mlx_seed(engine, seed, err, sizeof err), 0) << err;
        EXPECT_EQ(generate(Frame{}), 0) << err;
        // Goes 0, 1, 2 over the three calls: seeding neither resets nor advances the counter.
        EXPECT_EQ(lastCounter(), steps++) << "state_0 was touched";
        const std::vector<Array> in = lastInputs();
        const Array& random = in.at(stateStart(in) + 1);
        std::vector<std::uint32_t> words(random.size());
        // Copies the raw bytes because the array was loaded as floats, while seeding is compared
        // bit by bit; a float comparison would treat NaN patterns as unequal to themselves.
        std::memcpy(words.data(), random.rawData(), random.nbytes());
        return words;
    };
    const std::vector<std::uint32_t> first = seededWords(7);
    EXPECT_EQ(seededWords(7), first);
    EXPECT_NE(seededWords(8), first);
    const float loaded[4] = {0.5f, 1.5f, 2.5f, 3.5f};
    EXPECT_NE(std::memcmp(first.data(), loaded, sizeof loaded), 0) << "the loaded state was kept";

    Array zeros = Array::zeros({4}, Dtype::UInt32);
    // The smallest seeds and the one with all 64 bits set.
    for (std::uint64_t seed : {0ull, 1ull, ~0ull}) {
        mlx::bridge::fillFromSeed(zeros, seed);
        const auto* w = zeros.data<std::uint32_t>();
        EXPECT_TRUE(w[0] | w[1] | w[2] | w[3]) << "seed " << seed << " leaves the generator at zero";
    }
}

// A model that names no random state accepts a seed and returns 0, so callers needn't ask first.
// Only a null engine is an error here.
TEST_F(Bridge, SeedingAModelWithoutARandomStateChangesNothing) {
    auto files = contractModel();
    ASSERT_NE(create(*files), nullptr) << err;
    EXPECT_EQ(orvane_mlx_seed(engine, 99, err, sizeof err), 0) << err;
    ASSERT_EQ(generate(Frame{}), 0) << err;
    const std::vector<Array> in = lastInputs();
    EXPECT_EQ(in.back().data<float>()[3], 3.5f);
    EXPECT_EQ(orvane_mlx_seed(nullptr, 1, err, sizeof err), -1);
    EXPECT_STREQ(err, "MLX engine not initialized");
    orvane_mlx_destroy(engine);

    // The state file has only state_0 and state_1. A name that matches neither fails the create
    // instead of being ignored until the first seed.
    auto misnamed = contractModel({}, {{"random_state", "state_5"}});
    engine = nullptr;
    EXPECT_EQ(create(*misnamed), nullptr);
    EXPECT_NE(std::string(err).find("state_5"), std::string::npos) << err;
}

// Only the failure that carries a message keeps its own text; the other two kinds end in the same
// general one. Either way the C caller gets -1 and no exception crosses the interface.
TEST_F(Bridge, StepFailuresBecomeTheirTexts) {
    struct Case {
        const char* failure;
        const char* text;
    };
    const Case cases[] = {{"message", "contract kernel failed on purpose"},
                          {"silent", "Unknown C++ exception during MLX step"},
                          {"foreign", "Unknown C++ exception during MLX step"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        auto files = contractModel({{"failure", c.failure}});
        ASSERT_NE(create(*files), nullptr) << err;
        Frame f;
        f.temperature = -1.0f;
        EXPECT_EQ(generate(f), -1);
        EXPECT_STREQ(err, c.text);

        // The same failure during warm-up fails create with the step's text.
        auto always = contractModel({{"failure", c.failure}, {"throw_always", "true"}});
        // Uses a local pointer and not create(), which would overwrite the working engine before
        // it is destroyed below.
        orvane_mlx_engine* failed = orvane_mlx_create(always->function.c_str(), always->state.c_str(), 5, err, sizeof err);
        EXPECT_EQ(failed, nullptr);
        EXPECT_STREQ(err, c.text);
        orvane_mlx_destroy(engine);
        engine = nullptr;
    }
}

TEST_F(Bridge, CreateFailuresBecomeTheirTexts) {
    TempDir dir;
    auto good = contractModel();
    // The explicit lengths matter here and on the next line: built from the literal alone, the
    // string would end at its first zero byte.
    writeFile(dir / "export.mlxfn", std::string("\x0c\x00\x00\x00MLXF", 8) + std::string(64, '\x01'));
    // The first eight bytes are a little-endian header length of 255, but only the two bytes of {}
    // follow, so the length points past the end of the file.
    writeFile(dir / "broken_state.safetensors", std::string("\xff\x00\x00\x00\x00\x00\x00\x00{}", 10));
    auto unknownKernel = (dir / "unknown.mlxfn").string();
    mlx::save_function(unknownKernel, "orvane.not.built", {}, {});
    auto needsWeight = contractModel({{"needs_weight", "pitch_table"}});
    auto throwsForeign = contractModel({{"factory_throws", "true"}});
    const std::string missing = (dir / "absent.mlxfn").string();
    const std::string foreign = (dir / "export.mlxfn").string();
    const std::string brokenState = (dir / "broken_state.safetensors").string();

    struct Case {
        std::string function, state, text;
        // True compares the whole text; false only looks for the text somewhere in the message.
        bool exact;
    };
    const Case cases[] = {
        {missing, good->state, "couldn’t be read", false},
        {foreign, good->state, "this build runs Orvane step functions, not MLX exports", false},
        {good->state, good->state, "this build runs Orvane step functions, not MLX exports", false},
        {unknownKernel, good->state, "needs the kernel “orvane.not.built”, which this build does not have", false},
        {needsWeight->function, good->state, "the weight “pitch_table” is missing", false},
        {throwsForeign->function, good->state, "Unknown C++ exception loading MLX model", true},
        {good->function, brokenState, "header length 255 is beyond the file", false},
        {good->function, (dir / "absent_state.safetensors").string(), "couldn’t be read", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::memset(err, 0, sizeof err);
        EXPECT_EQ(orvane_mlx_create(c.function.c_str(), c.state.c_str(), 0, err, sizeof err), nullptr);
        if (c.exact) {
            EXPECT_STREQ(err, c.text.c_str());
        } else {
            EXPECT_NE(std::string(err).find(c.text), std::string::npos) << err;
        }
    }
    EXPECT_EQ(orvane_mlx_create(nullptr, good->state.c_str(), 0, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "Missing model or state path");
    // The same text is expected twice, so without clearing the buffer the second check could pass
    // on the first call's message.
    std::memset(err, 0, sizeof err);
    EXPECT_EQ(orvane_mlx_create(good->function.c_str(), nullptr, 0, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "Missing model or state path");
    // All these failures come before any step, so the kernel has recorded nothing.
    EXPECT_TRUE(ContractKernel::calls().empty());
}

TEST_F(Bridge, ErrorTextIsTruncatedToTheBuffer) {
    // Larger than the sizes passed below, so the byte just after the stated size can show a write
    // past it.
    char small[16];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(orvane_mlx_generate_frame(nullptr, nullptr, 0, nullptr, 0, 1, 40, 3, 0, 4, nullptr, small, 10), -1);
    // A size of 10 leaves room for nine characters and the terminator.
    EXPECT_STREQ(small, "MLX engin");
    EXPECT_EQ(small[10], 'x');

    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(orvane_mlx_generate_frame(nullptr, nullptr, 0, nullptr, 0, 1, 40, 3, 0, 4, nullptr, small, 1), -1);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[1], 'x');

    std::memset(small, 'x', sizeof small);
    // With a size of 0 there is no room even for the terminator, so the buffer stays untouched.
    // The null buffers after it show that the error result doesn't depend on having somewhere to
    // put the text.
    EXPECT_EQ(orvane_mlx_generate_frame(nullptr, nullptr, 0, nullptr, 0, 1, 40, 3, 0, 4, nullptr, small, 0), -1);
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(orvane_mlx_generate_frame(nullptr, nullptr, 0, nullptr, 0, 1, 40, 3, 0, 4, nullptr, nullptr, 512), -1);
    EXPECT_EQ(orvane_mlx_create(nullptr, nullptr, 0, nullptr, 0), nullptr);

    char whole[32] = {};
    EXPECT_EQ(orvane_mlx_generate_frame(nullptr, nullptr, 0, nullptr, 0, 1, 40, 3, 0, 4, nullptr, whole, sizeof whole), -1);
    EXPECT_STREQ(whole, "MLX engine not initialized");
}

TEST_F(Bridge, CompileEntryLivesAsLongAsTheEngine) {
    auto files = contractModel();
    ASSERT_NE(create(*files), nullptr) << err;
    // Kept in a local, because both engines must be alive at once.
    orvane_mlx_engine* second = orvane_mlx_create(files->function.c_str(), files->state.c_str(), 0, err, sizeof err);
    ASSERT_NE(second, nullptr) << err;
    const std::uintptr_t first = engine->compile_id;
    EXPECT_NE(first, 0u);
    // Ids are handed out in sequence across the process, so the test compares with the first id
    // and not with a fixed number.
    EXPECT_EQ(second->compile_id, first + 1);
    auto cache = mlx::compile_cache();
    EXPECT_TRUE(cache->contains(first));
    EXPECT_TRUE(cache->contains(first + 1));

    // Destroying one engine removes only its own entry, although both were loaded from the same
    // files.
    orvane_mlx_destroy(second);
    EXPECT_FALSE(cache->contains(first + 1));
    EXPECT_TRUE(cache->contains(first));
    ASSERT_EQ(generate(Frame{}), 0) << "the other engine still steps";
    ASSERT_EQ(generate(Frame{}), 0) << err;
    // The second frame takes the first one's outputs as state, but their shapes and types are the
    // same, so the existing trace is used again.
    EXPECT_EQ(cache->traces(first), 1u) << "same input signature: traced once";
    orvane_mlx_destroy(engine);
    engine = nullptr;
    EXPECT_FALSE(cache->contains(first));
}

TEST_F(Bridge, FailedCreateLeavesNoCompileEntry) {
    auto files = contractModel({{"throw_always", "true"}});
    // The cache is shared by the process, so the size is compared with what it was before rather
    // than with zero.
    const std::size_t before = mlx::compile_cache()->size();
    // Needs at least one warm-up step: the kernel throws in a step, and with a warmup of 0 the
    // create would succeed.
    EXPECT_EQ(create(*files, 1), nullptr);
    EXPECT_EQ(mlx::compile_cache()->size(), before);
}

// A fresh process: its first engine registers under compile id 1.
TEST(BridgeProcess, FirstEngineOfAProcessGetsCompileIdOne) {
    // This style runs the test program again for the child. A plain fork would copy the parent's
    // id counter, already moved on by engines from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto files = contractModel();
            char err[512] = {};
            orvane_mlx_engine* e = orvane_mlx_create(files->function.c_str(), files->state.c_str(), 0, err, sizeof err);
            const bool first = e != nullptr && e->compile_id == 1;
            orvane_mlx_destroy(e);
            std::exit(first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(BridgeProcess, DestroyNullOnlyClearsTheCache) {
    { Array a = Array::zeros({256}, Dtype::Float32); }  // its block goes back to the pool
    // Confirms that the pool holds something to release; otherwise the zero after the destroy
    // would prove nothing.
    EXPECT_GT(mlx::BufferPool::shared().idleBytes(), 0u);
    orvane_mlx_destroy(nullptr);
    EXPECT_EQ(mlx::BufferPool::shared().idleBytes(), 0u);
}

}  // namespace
}  // namespace orvane::test
