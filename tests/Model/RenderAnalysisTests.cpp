// The render analyser (build/tools/orvane-analyze) on WAV files whose figures are known:
// noise fills every band, a struck harmonic instrument is no drum, bursts of noise are, a
// quiet start shows in the level of the first seconds, and the stereo figures.
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Audio/WavFileSink.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

// Frames per second for the generated audio. It also fixes the time step in make, so pitches and
// burst lengths come out right only if the WAV is read back at this rate.
constexpr double rate = 48000;

// Writes the samples as a WAV file, runs the analyser on it through a shell and parses what it
// prints as JSON. The temporary folder has to outlive the child process, which it does because it
// is destroyed on return.
nlohmann::json analyse(const std::vector<float>& interleaved) {
    test::TempDir dir;
    WavFileSink::writeFile(dir / "render.wav", interleaved);
    const std::string cmd = (test::binaryDir() / "tools/orvane-analyze").string() + " " + (dir / "render.wav").string();
    std::string out;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        // pclose waits for the tool to end and gives its wait status, 0 only for a clean exit. A
        // failure is recorded here but does not stop the parse, which throws if nothing was
        // printed.
        EXPECT_EQ(pclose(pipe), 0);
    }
    return nlohmann::json::parse(out);
}

// `seconds` of stereo from `sample(t, channel)`.
std::vector<float> make(double seconds, const std::function<float(double, int)>& sample) {
    // Two floats per frame, left then right: 20 s gives 960,000 frames and 1,920,000 floats.
    std::vector<float> x(static_cast<std::size_t>(seconds * rate) * 2);
    for (std::size_t i = 0; i < x.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        x[2 * i] = sample(t, 0);
        x[2 * i + 1] = sample(t, 1);
    }
    return x;
}

// A struck string: 24 harmonics (up to about 12 kHz for the high notes), each decaying.
float struck(double t, double pitchHz, double since) {
    if (since < 0) return 0;
    double v = 0;
    // The 20 kHz stop keeps partials below half the sample rate, where they would fold back as
    // false tones. At 1046.6 Hz the sum ends after 19 harmonics (19,885 Hz).
    for (int k = 1; k <= 24 && k * pitchHz < 20000; ++k) {
        // Higher harmonics start weaker and die sooner: the decay rate is 2.4 per second for the
        // first and 11.6 for the 24th.
        v += std::sin(2 * M_PI * k * pitchHz * since) / k * std::exp(-since * (2.0 + 0.4 * k));
    }
    (void)t;
    return static_cast<float>(0.08 * v);
}

TEST(RenderAnalysis, FiguresOfKnownSignals) {
    // The fixed seed makes the figures repeatable. The generator is shared and make runs as each
    // case is pushed, so moving a noise case changes the samples of the others.
    std::mt19937 noise(3);
    std::normal_distribution<float> gauss(0.0f, 0.05f);
    const std::array<double, 8> cMajor{261.6, 293.7, 329.6, 349.2, 392.0, 440.0, 493.9, 523.3};

    struct Case {
        const char* name;
        std::vector<float> audio;
        std::function<void(const nlohmann::json&)> check;
    };
    std::vector<Case> cases;
    cases.push_back({"white noise, left and right independent", make(20, [&](double, int) { return gauss(noise); }),
                     [](const nlohmann::json& r) {
                         for (double band : r["profile_db"]) EXPECT_GT(band, -30.0) << "an empty band";
                         EXPECT_NEAR(r["correlation"].get<double>(), 0.0, 0.05);
                         // Averaging two independent channels of equal power halves the power, and
                         // 10·log10(2) is about 3.01 dB.
                         EXPECT_NEAR(r["mono_loss_db"].get<double>(), 3.0, 0.3);
                     }});
    cases.push_back({"a struck instrument playing a C major scale",
                     make(30, [&](double t, int) {
                         // A new note every 0.5 s gives the two onsets per second checked below.
                         // The scale alternates between two octaves: at t = 4.2 the note is 8, so
                         // the first pitch is played doubled, at 523.2 Hz.
                         const int note = static_cast<int>(t / 0.5);
                         return struck(t, cMajor[static_cast<std::size_t>(note % 8)] * (note % 16 < 8 ? 1 : 2), t - note * 0.5);
                     }),
                     [](const nlohmann::json& r) {
                         EXPECT_LT(r["drum_onsets_per_min"].get<double>(), 5.0) << "a piano counted as drums";
                         EXPECT_NEAR(r["onsets_per_s"].get<double>(), 2.0, 0.4);
                         EXPECT_GT(r["in_scale_share"].get<double>(), 0.9);
                         EXPECT_NEAR(r["correlation"].get<double>(), 1.0, 1e-6);
                         EXPECT_NEAR(r["mono_loss_db"].get<double>(), 0.0, 1e-3);
                     }});
    cases.push_back({"bursts of noise twice a second over a soft tone",
                     make(30, [&](double t, int) {
                         // The time since the last burst restarts every half second, which makes
                         // 120 bursts a minute. Each lasts 40 ms, by which time the envelope has
                         // fallen to about 0.04.
                         const double since = std::fmod(t, 0.5);
                         const float hit = since < 0.04 ? gauss(noise) * 6.0f * static_cast<float>(std::exp(-since * 80)) : 0.0f;
                         return hit + 0.02f * static_cast<float>(std::sin(2 * M_PI * 220 * t));
                     }),
                     [](const nlohmann::json& r) { EXPECT_NEAR(r["drum_onsets_per_min"].get<double>(), 120.0, 15.0); }});
    cases.push_back({"a tone 10 dB quieter in its first 5 s, then steady, with a low share",
                     make(90, [&](double t, int) {
                         // The level is an RMS value: 0.1 is -20 dB and the quieter start is about
                         // 0.0316, or -30 dB. The factor √2 below turns it into a sine amplitude,
                         // and the √0.9 and √0.1 weights leave a tenth of the power, -10 dB, at 80
                         // Hz.
                         const double level = t < 5 ? 0.1 * std::pow(10.0, -10.0 / 20) : 0.1;
                         return static_cast<float>(level * std::sqrt(2.0) *
                                                   (std::sqrt(0.9) * std::sin(2 * M_PI * 440 * t) + std::sqrt(0.1) * std::sin(2 * M_PI * 80 * t)));
                     }),
                     [](const nlohmann::json& r) {
                         EXPECT_NEAR(r["settled_db"].get<double>(), -20.0, 0.2);
                         EXPECT_NEAR(r["first_5s_db"].get<double>(), -30.0, 0.2);
                         EXPECT_LT(r["range_20s_db"].get<double>(), 0.2);
                         EXPECT_NEAR(r["low_share_db"].get<double>(), -10.0, 0.5);
                         EXPECT_EQ(r["seconds_db"].size(), 90u);
                     }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(analyse(c.audio));
    }
}

}  // namespace
}  // namespace orvane
