// The composer's mix: the room texture stays under the music it is mixed into, the stereo
// image is folded back toward mono-safe, and the exported model plays at its level from
// the first second.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "COrvaneMLX/Kernels/Composer/StereoImage.h"
#include "COrvaneMLX/Kernels/Composer/TextureGenerator.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "Engine/MusicCoCaRVQ.h"
#include "Engine/StationEmbeddingStore.h"
#include "Harmony/HarmonicConductor.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using namespace mlx::composer;

// Measures three properties of the mix as ratios or levels of signal power. The texture generator
// and the stereo stage are fed synthetic signals block by block, keeping one object for the whole
// signal because they adapt over time, and the settling period is left out of the result. The full
// model is rendered for 40 seconds under the real conductor, and its opening is compared with its
// later level. The constant is the number of samples per channel in a frame, so an interleaved
// stereo frame has twice as many.
constexpr std::size_t block = 1920;

// Takes power, not amplitude, hence the factor 10. The small offset keeps the logarithm finite:
// silence gives -200 dB.
double db(double power) { return 10 * std::log10(power + 1e-20); }

TEST(ComposerMix, TheTextureStaysWellUnderTheMusic) {
    struct Case {
        const char* name;
        float musicAmplitude;  // of a 220 Hz tone; 0: silence
    };
    for (const Case& c : {Case{"loud music", 0.2f}, Case{"quiet music", 0.01f}, Case{"very quiet music", 0.001f}}) {
        SCOPED_TRACE(c.name);
        TextureGenerator texture;
        std::vector<float> left(block), right(block);
        double music = 0, added = 0;
        for (int b = 0; b < 25 * 20; ++b) {
            for (std::size_t i = 0; i < block; ++i) {
                // Time counts on across blocks, so the tone has no jump in phase at a block
                // boundary.
                const double t = static_cast<double>(b * block + i) / 48000;
                left[i] = right[i] = c.musicAmplitude * static_cast<float>(std::sin(2 * M_PI * 220 * t));
            }
            // The texture is added in place, so the music is kept here and the difference
            // afterwards is the texture alone. Both channels carry the same tone; the left one is
            // measured.
            const std::vector<float> before = left;
            texture.add(1.0f, 1.0f, left, right);
            if (b < 25 * 5) continue;  // the texture settles under the music first
            for (std::size_t i = 0; i < block; ++i) {
                music += static_cast<double>(before[i]) * before[i];
                added += static_cast<double>(left[i] - before[i]) * (left[i] - before[i]);
            }
        }
        // The limits are relative to the music. At amplitude 0.001 the tone's power is 0.0000005,
        // about -63 dB, so the texture must lie between roughly -93 and -74.5 dB.
        EXPECT_LE(db(added) - db(music), -12.0 + 0.5) << "vinyl and rain rise over the music";
        EXPECT_GT(db(added) - db(music), -30.0) << "the texture vanished";
    }
}

// Correlation of left and right over a whole signal.
double correlation(const std::vector<float>& l, const std::vector<float>& r) {
    double lr = 0, ll = 0, rr = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        lr += static_cast<double>(l[i]) * r[i];
        ll += static_cast<double>(l[i]) * l[i];
        rr += static_cast<double>(r[i]) * r[i];
    }
    // Gives 1 for identical channels and about 0 for unrelated ones. The means are not subtracted,
    // and neither channel may be all zero, or this divides by zero.
    return lr / std::sqrt(ll * rr);
}

TEST(ComposerMix, TheStereoImageStaysWideButMonoSafe) {
    struct Case {
        const char* name;
        float shared;  // amplitude of what both channels carry
        float own;     // amplitude of what each carries alone
        double low, high;
    };
    // The correlation going in is shared² / (shared² + own²): about 0.06, 0.94 and 0.64 for the
    // three cases. The first must be raised to about 0.5 and the second lowered to about 0.75,
    // while the third has to stay near where it was.
    for (const Case& c : {Case{"decorrelated, like a mix of reverb and stereo pads", 0.05f, 0.2f, 0.45, 0.55},
                          Case{"nearly mono, like one guitar", 0.2f, 0.05f, 0.72, 0.78},
                          Case{"already within the range", 0.2f, 0.15f, 0.6, 0.68}}) {
        SCOPED_TRACE(c.name);
        std::mt19937 noise(5);
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        StereoImage image;
        std::vector<float> left(block), right(block), outL, outR;
        for (int b = 0; b < 25 * 20; ++b) {
            for (std::size_t i = 0; i < block; ++i) {
                const float s = gauss(noise);
                left[i] = c.shared * s + c.own * gauss(noise);
                right[i] = c.shared * s + c.own * gauss(noise);
            }
            image.process(left, right);
            // Drops the first ten seconds, in which the stage is still adjusting, and keeps the
            // ten that follow.
            if (b < 25 * 10) continue;
            outL.insert(outL.end(), left.begin(), left.end());
            outR.insert(outR.end(), right.begin(), right.end());
        }
        const double rho = correlation(outL, outR);
        EXPECT_GE(rho, c.low);
        EXPECT_LE(rho, c.high);
    }
}

// 40 s of a station through the bridge and the real conductor: the level of each second.
std::vector<double> secondLevels(const std::string& raw, const std::string& station, const std::string& anchor) {
    static const MusicCoCaRVQ rvq = MusicCoCaRVQ::load(test::sourceDir() / "app/Resources/assets/musiccoca_rvq6.f16");
    static const StationEmbeddingStore store =
        StationEmbeddingStore::load(test::sourceDir() / "app/Resources/assets/station_embeddings.json");
    const auto tokens = rvq.tokenize(store.anchors(station)->at(anchor)[0]);
    const auto dir = test::binaryDir() / "models" / raw;
    char err[512] = {};
    orvane_mlx_engine* engine = orvane_mlx_create((dir / (raw + ".mlxfn")).c_str(),
                                                  (dir / (raw + "_state.safetensors")).c_str(), 5, err, sizeof err);
    EXPECT_NE(engine, nullptr) << err;
    // EXPECT does not stop the function, so it leaves here; the caller then fails on the empty
    // list, which lacks its 40 levels.
    if (!engine) return {};
    HarmonicConductor conductor(0);
    std::vector<float> frame(block * 2);
    std::vector<double> levels;
    double power = 0;
    for (int f = 0; f < 25 * 40; ++f) {
        FrameGuidance g = conductor.nextFrame(station, 0.5, 0.5);
        EXPECT_EQ(orvane_mlx_generate_frame(engine, tokens.data(), 6, g.notes.data(), 0, 0.94f, 26, 3.8f, g.noteStrength,
                                            3.5f, frame.data(), err, sizeof err),
                  0)
            << err;
        for (float v : frame) power += static_cast<double>(v) * v;
        // Frames 24, 49 and so on close a second. The sum then covers 25 * 3840 = 96,000 samples
        // and is cleared for the next one.
        if (f % 25 == 24) {
            levels.push_back(db(power / (25.0 * frame.size())));
            power = 0;
        }
    }
    orvane_mlx_destroy(engine);
    return levels;
}

TEST(ComposerMix, TheModelPlaysAtItsLevelFromTheFirstSecond) {
    for (const auto& [station, anchor] : std::vector<std::pair<std::string, std::string>>{
             {"ambient", "late_night"}, {"jazz", "energy"}, {"classical", "late_night"}, {"lofi-hiphop", "late_night"}}) {
        SCOPED_TRACE(station);
        const std::vector<double> levels = secondLevels("mrt2_small", station, anchor);
        ASSERT_EQ(levels.size(), 40u);
        double first = 0, later = 0;
        // Levels are turned back into power before averaging, as a mean of decibels would
        // understate loud seconds: -10 and -30 dB average to about -13 dB in power, not -20.
        for (int s = 0; s < 5; ++s) first += std::pow(10.0, levels[static_cast<std::size_t>(s)] / 10) / 5;
        for (int s = 20; s < 40; ++s) later += std::pow(10.0, levels[static_cast<std::size_t>(s)] / 10) / 20;
        // Accepts -22 to -16 dB over seconds 20 to 39. The opening five seconds are then held to
        // within 3 dB of that measured level, not of the fixed target.
        EXPECT_NEAR(db(later), -19.0, 3.0) << "the model leaves the leveling to the engine";
        EXPECT_NEAR(db(first), db(later), 3.0) << "the first seconds are quieter than what follows";
    }
}

}  // namespace
}  // namespace orvane
