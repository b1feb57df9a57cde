// The composer as the bridge runs it: exported files, a clean start after warm-up, the
// conductor's scale, the drum switch and healthy audio.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "COrvaneMLX/Runtime/ImportedFunction.h"
#include "COrvaneMLX/Runtime/Safetensors.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "Engine/MusicCoCaRVQ.h"
#include "Engine/StationEmbeddingStore.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using mlx::Array;
using mlx::Dtype;

// The suffix brings its own dot or underscore: "mrt2_small" with "_state.safetensors" gives
// models/mrt2_small/mrt2_small_state.safetensors under the binary directory.
std::filesystem::path modelFile(const std::string& raw, const std::string& suffix) {
    return test::binaryDir() / "models" / raw / (raw + suffix);
}

// Style tokens of a shipped anchor (through the real tokenizer).
std::array<std::int32_t, 12> anchorTokens(const std::string& station, const std::string& anchor) {
    // Both assets load on the first call and are then shared by every test in the process.
    static const MusicCoCaRVQ rvq = MusicCoCaRVQ::load(test::sourceDir() / "app/Resources/assets/musiccoca_rvq6.f16");
    static const StationEmbeddingStore store =
        StationEmbeddingStore::load(test::sourceDir() / "app/Resources/assets/station_embeddings.json");
    // The station and the anchor must both be in the file, since the lookup is dereferenced at
    // once; the first entry under the anchor is the one tokenized.
    return rvq.tokenize(store.anchors(station)->at(anchor)[0]);
}

// C major, C–E–G held around middle C, in the conductor's codes.
std::array<std::int32_t, 128> cMajorGuidance() {
    std::array<std::int32_t, 128> notes{};
    for (int p = 0; p < 128; ++p) {
        int pc = p % 12;
        // Black keys get 0 and white keys -1. playBase shows the difference: it adds 7 to codes
        // from 0 up and leaves negative ones at its fill value 6.
        notes[static_cast<std::size_t>(p)] = (pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10) ? 0 : -1;
    }
    // The chord is written last, over the scale. All four pitches are white keys (C, G, C, E), so
    // no 0 is overwritten.
    for (int p : {48, 55, 60, 64}) notes[static_cast<std::size_t>(p)] = 3;
    return notes;
}

// Owns one engine from construction to destruction. Successive render calls continue the same
// stream, which the station switch test relies on.
struct Bridge {
    orvane_mlx_engine* engine = nullptr;
    Bridge(const std::string& raw, int warmup) {
        char err[512] = {};
        engine = orvane_mlx_create(modelFile(raw, ".mlxfn").c_str(), modelFile(raw, "_state.safetensors").c_str(), warmup,
                                   err, sizeof err);
        // A constructor cannot use gtest's ASSERT macros, which return from the function, so a
        // failed creation is recorded here and the test body runs on.
        EXPECT_NE(engine, nullptr) << err;
    }
    ~Bridge() { orvane_mlx_destroy(engine); }
    std::vector<float> render(int frames, const std::array<std::int32_t, 12>& tokens, bool drumless) {
        // One frame is 1920 samples for each of two interleaved channels, 3840 floats. At 48 kHz
        // that makes 25 frames a second, so render(25, ...) returns 96000 floats.
        std::vector<float> audio(static_cast<std::size_t>(frames) * 3840);
        auto notes = cMajorGuidance();
        char err[512] = {};
        for (int f = 0; f < frames; ++f) {
            int rc = orvane_mlx_generate_frame(engine, tokens.data(), 6, notes.data(), drumless, 0.94f, 26, 3.8f, 1.8f, 4.0f,
                                               audio.data() + static_cast<std::size_t>(f) * 3840, err, sizeof err);
            EXPECT_EQ(rc, 0) << err;
        }
        return audio;
    }
};

TEST(ComposerExport, FilesPassThePresenceTestAndCarryTheirSignature) {
    struct Case {
        const char* raw;
        const char* negatives;  // nullptr: absent
        const char* outputTokens;
    };
    for (const Case& c : {Case{"mrt2_small", "2", nullptr}, Case{"mrt2_base", nullptr, "true"}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_GT(std::filesystem::file_size(modelFile(c.raw, ".mlxfn")), 100'000'000u);
        EXPECT_GT(std::filesystem::file_size(modelFile(c.raw, "_state.safetensors")), 1'000'000u);
        mlx::SafetensorsFile state = mlx::load_safetensors(modelFile(c.raw, "_state.safetensors"));
        // An optional keeps a missing key apart from one whose value is empty.
        auto value = [&](const char* key) {
            auto it = state.metadata.find(key);
            return it == state.metadata.end() ? std::optional<std::string>() : it->second;
        };
        // The comparison works both ways: a key that should be absent fails the test if it is
        // there, just as a wrong or missing value does.
        EXPECT_EQ(value("signature_num_negative_inputs"), c.negatives ? std::optional<std::string>(c.negatives) : std::nullopt);
        EXPECT_EQ(value("output_tokens"), c.outputTokens ? std::optional<std::string>(c.outputTokens) : std::nullopt);
        // These are the four arrays playBase feeds in as the starting state.
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(state.tensors.count("state_" + std::to_string(i)));
    }
}

TEST(ComposerKernel, WarmUpLeavesNothingRinging) {
    auto tokens = anchorTokens("warm-analog", "evening");
    // Neither engine is seeded, so the comparison also needs both to start from the same random
    // state.
    Bridge warmed("mrt2_small", 5), fresh("mrt2_small", 0);
    std::vector<float> a = warmed.render(25, tokens, false);
    std::vector<float> b = fresh.render(25, tokens, false);
    double worst = 0;
    // The largest difference of any single sample, not an average, so one short leftover click is
    // enough to fail. The limit of 1e-4 is 80 dB below full scale.
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
    EXPECT_LT(worst, 1e-4) << "a stream after warm-up must sound exactly like one without";
}

// A station switch starts the stream over: from its first frame on, the new station plays
// the notes a stream of it started afresh with the same seed plays (its style and
// instruments at full level, its chord at once, nothing of the old one ringing); only the
// mix's slow followers (tone, level, stage) carry on from the old station. Carried on
// instead, the old station glides out over seconds: two airy anchors of near-identical
// style differ in it.
TEST(ComposerKernel, AStationSwitchPlaysAsAFreshStreamOfTheNewStation) {
    const auto from = anchorTokens("warm-analog", "airy"), to = anchorTokens("ambient", "airy");
    // Normalized correlation: 1 for the same waveform, near 0 for unrelated ones. Gain cancels
    // out: if a is twice b, ab is 2bb and the root is 2bb too, giving 1, so a level carried over
    // from the old station does not count as a difference. The tiny constant turns silence into 0
    // instead of 0/0.
    auto likeness = [](const std::vector<float>& a, const std::vector<float>& b) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            ab += static_cast<double>(a[i]) * b[i];
            aa += static_cast<double>(a[i]) * a[i];
            bb += static_cast<double>(b[i]) * b[i];
        }
        return ab / std::sqrt(aa * bb + 1e-30);
    };
    char err[512] = {};
    Bridge fresh("mrt2_small", 0);
    // The seed must equal the one given to the restart below, or the two streams would play
    // different notes.
    ASSERT_EQ(orvane_mlx_seed(fresh.engine, 41, err, sizeof err), 0) << err;
    const std::vector<float> expected = fresh.render(25, to, true);

    Bridge switched("mrt2_small", 0), carried("mrt2_small", 0);
    // Both bridges get the same seed and the same five seconds of the old station, so the restart
    // is the only thing that sets them apart. The loop takes pointers because a copied Bridge
    // would destroy the same engine twice.
    for (Bridge* b : {&switched, &carried}) {
        ASSERT_EQ(orvane_mlx_seed(b->engine, 7, err, sizeof err), 0) << err;
        b->render(125, from, true);
    }
    ASSERT_EQ(orvane_mlx_restart(switched.engine, 41, err, sizeof err), 0) << err;
    const double restarted = likeness(switched.render(25, to, true), expected);
    const double gliding = likeness(carried.render(25, to, true), expected);
    std::printf("the second after a switch against a fresh stream: %.2f restarted, %.2f carried on\n", restarted, gliding);
    EXPECT_GE(restarted, 0.6) << "the new station does not start as its own stream";
    // The control: if the stream carried on were also close to the fresh one, the first check
    // would prove nothing about the restart.
    EXPECT_LE(gliding, 0.3) << "the styles are too close to tell";
}

// The stage follows the arrangement: a lone piano stands near the middle, a bed of pads and
// choir spreads wide; both stay between a near-mono image and one that loses more than about
// a decibel folded to mono.
TEST(ComposerKernel, TheStageIsNarrowForASoloAndWideForFullPads) {
    // Returns the correlation of left and right over the last 12 of 20 seconds: 1 is mono, 0
    // unrelated channels. A higher value therefore means a narrower stage.
    auto stageOf = [](const std::string& station, const std::string& anchor) {
        Bridge bridge("mrt2_small", 0);
        const std::vector<float> audio = bridge.render(25 * 20, anchorTokens(station, anchor), true);
        double lr = 0, ll = 0, rr = 0;
        for (std::size_t f = 25 * 8; f < 25 * 20; ++f) {  // after the stage has settled
            for (std::size_t i = 0; i < 1920; ++i) {
                const double l = audio[f * 3840 + 2 * i], r = audio[f * 3840 + 2 * i + 1];
                lr += l * r;
                ll += l * l;
                rr += r * r;
            }
        }
        return lr / std::sqrt(ll * rr);
    };
    const double solo = stageOf("classical", "late_night"), pads = stageOf("ambient", "evening");
    EXPECT_GE(solo, pads + 0.12) << "solo " << solo << ", pads " << pads;
    for (double rho : {solo, pads}) {
        // For channels of equal level, folding to mono keeps (1 + rho) / 2 of the power: at 0.59
        // that is 0.795, a loss of about 1 dB.
        EXPECT_GE(rho, 0.59);
        EXPECT_LE(rho, 0.92);
    }
}

TEST(ComposerKernel, ARestartNeedsAnEngine) {
    char err[512] = {};
    EXPECT_EQ(orvane_mlx_restart(nullptr, 1, err, sizeof err), -1);
    // The buffer starts zeroed, so a nonzero length shows that the refusal also wrote a message.
    EXPECT_GT(std::strlen(err), 0u);
}

TEST(ComposerKernel, AudioIsFiniteWithinFullScaleAndNeverSilent) {
    for (const auto& [station, anchor] : std::vector<std::pair<std::string, std::string>>{
             {"ambient", "late_night"}, {"lofi-hiphop", "energy"}, {"classical", "late_night"}}) {
        SCOPED_TRACE(station + "/" + anchor);
        Bridge bridge("mrt2_base", 0);
        std::vector<float> audio = bridge.render(150, anchorTokens(station, anchor), false);
        double quietest = 1;
        // The index counts interleaved floats: windows are one second long (96000), start after
        // the first second and advance by half a second. The 150 frames give 576000 floats and so
        // nine windows; the overlap catches a gap that straddles two whole seconds.
        for (std::size_t second = 96000; second + 48000 * 2 <= audio.size(); second += 48000) {
            double e = 0;
            for (std::size_t i = second; i < second + 48000 * 2; ++i) {
                ASSERT_TRUE(std::isfinite(audio[i]));
                ASSERT_LE(std::fabs(audio[i]), 1.0f);
                e += audio[i] * audio[i];
            }
            quietest = std::min(quietest, std::sqrt(e / 96000));
        }
        EXPECT_GT(quietest, 3e-4) << "a second of near silence";
    }
}

// The base model reports the notes it started as its token output: [1, 16, 3] of pitch,
// velocity, channel.
struct PlayedNotes {
    int inScale = 0, outside = 0, drums = 0;
};

// Runs the exported function directly, because the bridge's render returns only audio and the
// notes are in the second output.
PlayedNotes playBase(const std::array<std::int32_t, 12>& style, bool drumless, int frames) {
    mlx::ImportedFunction fn = mlx::import_function(modelFile("mrt2_base", ".mlxfn"));
    mlx::SafetensorsFile stateFile = mlx::load_safetensors(modelFile("mrt2_base", "_state.safetensors"));
    std::vector<Array> state;
    for (int i = 0; i < 4; ++i) state.push_back(stateFile.tensors.at("state_" + std::to_string(i)));
    // The layout is 12 style slots, 128 pitches and one drum slot. Codes are stored shifted by 7,
    // and 6 marks a slot with nothing set.
    std::vector<std::int32_t> tokens(141, 6);
    // Only six of the twelve style tokens are used, matching the count of 6 that Bridge::render
    // passes; slots 6 to 11 keep the fill value.
    for (int i = 0; i < 6; ++i) tokens[static_cast<std::size_t>(i)] = style[static_cast<std::size_t>(i)] + 7;
    auto guide = cMajorGuidance();
    for (int p = 0; p < 128; ++p) {
        if (guide[static_cast<std::size_t>(p)] >= 0) tokens[static_cast<std::size_t>(12 + p)] = guide[static_cast<std::size_t>(p)] + 7;
    }
    tokens[140] = drumless ? 7 : 6;
    std::vector<std::int32_t> noStyle = tokens, noPitch = tokens;
    // Two variants of the prompt, one with the style blanked and one with the pitches blanked.
    // Both keep the drum slot.
    std::fill(noStyle.begin(), noStyle.begin() + 12, 6);
    std::fill(noPitch.begin() + 12, noPitch.begin() + 140, 6);
    PlayedNotes played;
    for (int f = 0; f < frames; ++f) {
        // Inputs go by position: nine arrays, the last of them with no elements, then the four
        // state arrays.
        std::vector<Array> inputs{Array(tokens.data(), {1, 1, 141}, Dtype::Int32),  Array::full(0.94f, {1}, Dtype::Float32),
                                  Array::full(26, {1}, Dtype::Int32),                Array::full(3.8f, {1}, Dtype::Float32),
                                  Array::full(1.8f, {1}, Dtype::Float32),            Array::full(4.0f, {1}, Dtype::Float32),
                                  Array(noStyle.data(), {1, 1, 141}, Dtype::Int32), Array(noPitch.data(), {1, 1, 141}, Dtype::Int32),
                                  Array::zeros({1, 0, 12}, Dtype::Int32)};
        inputs.insert(inputs.end(), state.begin(), state.end());
        std::vector<Array> out = fn(inputs);
        const std::int32_t* notes = out[1].data<std::int32_t>();
        for (int n = 0; n < 16; ++n) {
            int pitch = notes[n * 3], channel = notes[n * 3 + 2];
            // A negative pitch marks a row without a note.
            if (pitch < 0) continue;
            if (channel == 9 || channel == 15) {
                ++played.drums;
            } else {
                int pc = pitch % 12;
                bool scale = !(pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10);
                ++(scale ? played.inScale : played.outside);
            }
        }
        // Everything after the first two outputs is the new state, in the order the inputs expect.
        // Without this step each frame would start again from the file's state.
        state.assign(out.begin() + 2, out.end());
    }
    return played;
}

TEST(ComposerKernel, GuidedNotesKeepToTheScale) {
    PlayedNotes n = playBase(anchorTokens("jazz", "energy"), false, 375);
    // Stops the test before the ratio is taken over too few notes, or over none. With 100 notes,
    // at most five may fall outside the scale.
    ASSERT_GT(n.inScale + n.outside, 50);
    EXPECT_GE(static_cast<double>(n.inScale) / (n.inScale + n.outside), 0.95);
}

TEST(ComposerKernel, TheDrumSwitchRemovesTheDrumVoice) {
    auto style = anchorTokens("lofi-hiphop", "energy");
    // The run with drums shows that this style does play them; otherwise a count of zero with the
    // switch on would prove nothing.
    EXPECT_GT(playBase(style, false, 250).drums, 20);
    EXPECT_EQ(playBase(style, true, 250).drums, 0);
}

}  // namespace
}  // namespace orvane
