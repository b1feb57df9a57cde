// The composer against every form of the bridge's input list, and against state arrays that
// are not its own.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "COrvaneMLX/Kernels/Composer/ComposerState.h"
#include "COrvaneMLX/Runtime/Safetensors.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using mlx::Array;
using mlx::Dtype;
namespace composer = mlx::composer;

// Drives the engine through its C interface with state files written for the purpose. A test
// copies an exported state into a temporary directory, optionally damaging its arrays or changing
// its metadata, then creates an engine from that copy and the unchanged model file and steps it.
// The checks cover the signatures the metadata can announce, the refusal of impossible state
// values, and large top_k values. An engine carries its state from frame to frame, so runs that
// are to be compared start from engines of their own.
std::filesystem::path modelFile(const std::string& raw, const std::string& suffix) {
    return test::binaryDir() / "models" / raw / (raw + suffix);
}

// The exported state of `raw` with other metadata, and state arrays changed by `edit`.
std::filesystem::path writeState(const test::TempDir& dir, const std::string& raw, const mlx::Metadata& metadata,
                                 const std::function<void(mlx::TensorMap&)>& edit = {}) {
    mlx::SafetensorsFile file = mlx::load_safetensors(modelFile(raw, "_state.safetensors"));
    mlx::TensorMap state;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "state_" + std::to_string(i);
        const Array& a = file.tensors.at(name);
        // Builds the entry from the raw bytes, shape and type of the loaded array, so an edit can
        // replace single entries while the others keep the exported contents.
        state[name] = Array(a.rawData(), a.shape(), a.dtype());
    }
    // A default-constructed std::function tests false, so callers that pass no edit get the
    // exported arrays unchanged.
    if (edit) edit(state);
    // The file lies in the caller's temporary directory, so that directory has to stay in scope
    // until the engine has been created from it.
    std::filesystem::path path = dir / (raw + "_state.safetensors");
    mlx::save_safetensors(path, state, metadata);
    return path;
}

// Owns one engine handle from creation to destruction. The err buffer is shared by creation and
// stepping, so a test can print the reason both after a null engine and after a step that returned
// -1.
struct Engine {
    orvane_mlx_engine* engine = nullptr;
    char err[512] = {};
    Engine(const std::string& raw, const std::filesystem::path& state, int warmup = 0) {
        engine = orvane_mlx_create(modelFile(raw, ".mlxfn").c_str(), state.c_str(), warmup, err, sizeof err);
    }
    ~Engine() { orvane_mlx_destroy(engine); }
    // Steps `frames` frames with style and C major guidance into `audio`; −1 on failure.
    int step(int frames, std::vector<float>& audio, std::int32_t topK = 30) {
        const std::int32_t style[12] = {3, 40, 200, 7, 9, 11, -1, -1, -1, -1, -1, -1};
        std::int32_t notes[128];
        for (int p = 0; p < 128; ++p) notes[p] = (p % 12 == 1 || p % 12 == 3 || p % 12 == 6 || p % 12 == 8 || p % 12 == 10) ? 0 : -1;
        // Runs after the scale loop because it overwrites entries that loop set to -1: pitch 60
        // goes from -1 to 3, while pitch 61, of pitch class 1, stays 0.
        for (int p : {48, 55, 60, 64}) notes[p] = 3;
        // A frame takes 3840 floats, so frame f starts at f * 3840 and 50 frames need 192,000.
        audio.assign(static_cast<std::size_t>(frames) * 3840, 0.0f);
        for (int f = 0; f < frames; ++f) {
            if (orvane_mlx_generate_frame(engine, style, 6, notes, 0, 0.95f, topK, 3.8f, 1.8f, 4.0f,
                                          audio.data() + static_cast<std::size_t>(f) * 3840, err, sizeof err) != 0) {
                // Stops at the first failing frame, so err still holds that frame's message and
                // the rest of the audio stays zero.
                return -1;
            }
        }
        return 0;
    }
};

// Every signature the bridge can read: no, one or two negative token inputs (with the
// twelve −1 or the empty placeholder), with and without the token output.
TEST(ComposerContract, RunsWithEveryFormOfTheInputList) {
    struct Case {
        const char* raw;
        const char* negatives;
    };
    for (const Case& c : {Case{"mrt2_small", "0"}, Case{"mrt2_small", "1"}, Case{"mrt2_small", "2"},
                          Case{"mrt2_base", "0"}, Case{"mrt2_base", "1"}}) {
        SCOPED_TRACE(std::string(c.raw) + " with " + c.negatives + " negative inputs");
        test::TempDir dir;
        // The signature is announced in the state file's metadata, so one exported model file
        // serves all these cases.
        mlx::Metadata metadata{{"signature_num_negative_inputs", c.negatives}};
        if (std::string(c.raw) == "mrt2_base") metadata["output_tokens"] = "true";
        Engine e(c.raw, writeState(dir, c.raw, metadata), 2);
        ASSERT_NE(e.engine, nullptr) << e.err;
        std::vector<float> audio;
        ASSERT_EQ(e.step(50, audio), 0) << e.err;
        // Finite samples alone would also pass for a silent stream; the sum of squares shows that
        // something was played.
        double energy = 0;
        for (float v : audio) {
            ASSERT_TRUE(std::isfinite(v));
            energy += v * v;
        }
        EXPECT_GT(energy, 0.0);
    }
}


// A state whose fields no step of the composer could have written (a damaged or foreign
// state file) fails the step with a message instead of indexing outside the composer's
// tables or clocking forever.
TEST(ComposerContract, StateItCouldNotHaveWrittenFailsTheStep) {
    using Edit = std::function<void(composer::ComposerState&)>;
    struct Case {
        const char* what;
        Edit edit;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Each edit spoils a single field, so a case passes only if that field is checked by itself.
    // The not-a-number cases are needed beside the out-of-range ones because comparisons with NaN
    // are false: a test such as x < low || x > high would let it through.
    const Case cases[] = {
        {"negative tick", [](composer::ComposerState& s) { s.clock.tick = -5; }},
        {"negative step", [](composer::ComposerState& s) { s.clock.step = -1; }},
        {"tick about to overflow", [](composer::ComposerState& s) { s.clock.tick = INT32_MAX; }},
        {"lead family out of range", [](composer::ComposerState& s) { s.clock.leadFamily = 99; }},
        {"progression degree out of range", [](composer::ComposerState& s) { s.clock.degree = -3; }},
        {"tonic out of range", [](composer::ComposerState& s) { s.clock.tonic = 40; }},
        {"endless tick distance", [inf](composer::ComposerState& s) { s.features.samplesToTick = -inf; }},
        {"tick distance beyond any tick", [](composer::ComposerState& s) { s.features.samplesToTick = -1e30f; }},
        {"tick distance not a number", [](composer::ComposerState& s) { s.features.samplesToTick = std::nanf(""); }},
        {"feature not a number", [](composer::ComposerState& s) { s.features.smoothed[3] = std::nanf(""); }},
        {"motif longer than its store", [](composer::ComposerState& s) { s.clock.motifLength = 13; }},
        {"motif note of unknown length", [](composer::ComposerState& s) { s.clock.motif[2] = 40 << 16; }},
        {"motif anchor that is no pitch", [](composer::ComposerState& s) { s.clock.phraseAnchor = 300; }},
        {"unknown kind of section", [](composer::ComposerState& s) { s.clock.sectionKind = 9; }},
        {"chord of impossible length", [](composer::ComposerState& s) { s.clock.halfBarsPerChord = 1000; }},
        {"tick length not a number", [](composer::ComposerState& s) { s.features.tickSamples = std::nanf(""); }},
        {"instrument gain beyond full", [](composer::ComposerState& s) { s.features.sectionGain[4] = 7.0f; }},
        {"section dynamics not a number", [](composer::ComposerState& s) { s.features.sectionDynamics = std::nanf(""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        // Unpacks the four arrays into the struct the edits work on, then packs them again. The
        // random part is not written back, since no edit touches it. Shapes and types are taken
        // over unchanged, which leaves the values as the one thing wrong with the file.
        auto damage = [&](mlx::TensorMap& state) {
            composer::ComposerState s;
            std::memcpy(&s.random, state.at("state_0").rawData(), sizeof s.random);
            std::memcpy(&s.clock, state.at("state_1").rawData(), sizeof s.clock);
            std::memcpy(&s.notes, state.at("state_2").rawData(), sizeof s.notes);
            std::memcpy(&s.features, state.at("state_3").rawData(), sizeof s.features);
            s.clock.started = 1;  // as a running stream's state: the style does not start afresh
            c.edit(s);
            state["state_1"] = Array(&s.clock, state.at("state_1").shape(), Dtype::Int32);
            state["state_2"] = Array(&s.notes, state.at("state_2").shape(), Dtype::Int32);
            state["state_3"] = Array(&s.features, state.at("state_3").shape(), Dtype::Float32);
        };
        // Uses the default warm-up of 0. Creation is expected to succeed even with the damaged
        // state, so that the error is seen to come from the step.
        Engine e("mrt2_small", writeState(dir, "mrt2_small", {{"signature_num_negative_inputs", "2"}}, damage));
        ASSERT_NE(e.engine, nullptr) << e.err;
        std::vector<float> audio;
        EXPECT_EQ(e.step(3, audio), -1);
        // The message has to name the state; a step failing for some unrelated reason would
        // otherwise satisfy the test.
        EXPECT_NE(std::string(e.err).find("state"), std::string::npos) << e.err;
    }
}

// No voice has more than 128 candidate pitches, so any top_k from 128 up samples from all of
// them: the same stream, note for note.
TEST(ComposerContract, TopKBeyondEveryCandidateSamplesFromAllOfThem) {
    test::TempDir dir;
    const auto state = writeState(dir, "mrt2_base", {{"output_tokens", "true"}});
    std::vector<float> reference;
    {
        // The inner scope ends this engine before the others are made. Each run needs a fresh one,
        // because stepping moves the state on and a second run on the same engine would continue
        // the music instead of repeating it.
        Engine e("mrt2_base", state);
        ASSERT_EQ(e.step(75, reference, 128), 0) << e.err;
    }
    for (std::int32_t topK : {1000, INT32_MAX}) {
        SCOPED_TRACE(topK);
        Engine e("mrt2_base", state);
        std::vector<float> audio;
        ASSERT_EQ(e.step(75, audio, topK), 0) << e.err;
        // Exact equality over 75 * 3840 = 288,000 floats: one differently drawn note would change
        // the samples from there on.
        EXPECT_EQ(audio, reference);
    }
}

}  // namespace
}  // namespace orvane
