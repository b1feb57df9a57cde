// The composer's mix: the room texture keeps the mood's level under the music, the stereo
// image is folded back toward mono-safe, and the exported model plays at its level from
// the first second.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

#include "COrvaneMLX/Kernels/Composer/FluidRenderer.h"
#include "COrvaneMLX/Kernels/Composer/Instruments.h"
#include "COrvaneMLX/Kernels/Composer/StereoImage.h"
#include "COrvaneMLX/Kernels/Composer/StyleFeatures.h"
#include "COrvaneMLX/Kernels/Composer/TextureGenerator.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "Engine/MusicCoCaRVQ.h"
#include "Engine/StationEmbeddingStore.h"
#include "Harmony/HarmonicConductor.h"
#include "Support/Biquad.h"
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

// The texture's level is the mood's: the same whether the music is loud, quiet or resting
// (a follower of the music would make the rain swell with every phrase), and well under
// the music's −19 dBFS even at full strength.
TEST(ComposerMix, TheTextureLevelIsSetByTheMoodNotByTheMusic) {
    auto addedLevel = [](float musicAmplitude, float vinyl, float rain) {
        TextureGenerator texture;
        std::vector<float> left(block), right(block);
        double added = 0;
        std::size_t counted = 0;
        for (int b = 0; b < 25 * 12; ++b) {
            for (std::size_t i = 0; i < block; ++i) {
                const double t = static_cast<double>(b * block + i) / 48000;
                // Phrases: two seconds of playing, two of rest.
                const float phrase = (b / 50) % 2 == 0 ? 1.0f : 0.0f;
                left[i] = right[i] = musicAmplitude * phrase * static_cast<float>(std::sin(2 * M_PI * 220 * t));
            }
            const std::vector<float> before = left;
            texture.add(vinyl, rain, left, right);
            if (b < 25 * 2) continue;  // the texture fades in first
            for (std::size_t i = 0; i < block; ++i) added += static_cast<double>(left[i] - before[i]) * (left[i] - before[i]);
            counted += block;
        }
        return db(added / static_cast<double>(counted));
    };
    struct Mood {
        const char* name;
        float vinyl, rain;
    };
    for (const Mood& m : {Mood{"rain and vinyl", 1.0f, 1.0f}, Mood{"a little vinyl", 0.3f, 0.0f}}) {
        SCOPED_TRACE(m.name);
        const double loud = addedLevel(0.3f, m.vinyl, m.rain);
        EXPECT_NEAR(addedLevel(0.01f, m.vinyl, m.rain), loud, 0.3) << "the texture follows the music's level";
        EXPECT_NEAR(addedLevel(0.0f, m.vinyl, m.rain), loud, 0.3) << "the texture swells in the rests";
        EXPECT_LE(loud, -19.0 - 15.0) << "the texture covers the music";
        EXPECT_GT(loud, -70.0) << "the texture vanished";
    }
    EXPECT_GT(addedLevel(0.1f, 1.0f, 1.0f), addedLevel(0.1f, 0.3f, 0.3f) + 6.0) << "the mood does not set the level";
}

// Power above `cutoff` Hz of each half-second of a signal, through a fourth-order Butterworth
// high-pass (two biquads).
std::vector<double> powerAbove(const std::vector<float>& x, double cutoff) {
    std::array<test::Biquad, 2> stages{test::Biquad::highPass(cutoff, 0.5411961, 48000),
                                       test::Biquad::highPass(cutoff, 1.3065630, 48000)};
    std::vector<double> windows;
    double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        for (test::Biquad& b : stages) v = b.run(v);
        sum += v * v;
        if ((i + 1) % 24000 == 0) {
            windows.push_back(sum / 24000);
            sum = 0;
        }
    }
    return windows;
}

// Above 1 kHz the night's texture (rain and vinyl at full strength) stays well under a soft,
// dark piano at the music's level, in every half second and at every height: the notes'
// upper partials stay audible through the room.
TEST(ComposerMix, TheTextureStaysUnderADarkPianoAboveOneKilohertz) {
    const std::string bytes = test::readFile("/usr/share/sounds/sf2/FluidR3_GM.sf2");
    ASSERT_FALSE(bytes.empty()) << "no FluidR3 SoundFont (fluid-soundfont-gm, in scripts/packages.txt)";
    const std::vector<std::uint8_t> font(bytes.begin(), bytes.end());
    FluidRenderer synth({font.data(), font.size()}, 64);
    TextureGenerator texture;
    std::vector<float> piano, room;
    std::vector<float> left(block), right(block), quietL(block), quietR(block);
    constexpr std::array<int, 8> line{48, 55, 57, 60, 52, 59, 62, 55};
    for (int b = 0; b < 25 * 14; ++b) {
        MidiEventList events;
        if (b % 12 == 0) {  // a soft note every 0.48 s, each ringing a second
            const auto pitch = static_cast<std::uint8_t>(line[static_cast<std::size_t>(b / 12) % line.size()]);
            events.add({0, MidiEvent::Type::noteOn, channel::piano, pitch, 40});
        }
        if (b % 12 == 0 && b >= 24) {
            const auto pitch = static_cast<std::uint8_t>(line[static_cast<std::size_t>(b / 12 - 2) % line.size()]);
            events.add({0, MidiEvent::Type::noteOff, channel::piano, pitch, 0});
        }
        synth.render(events, left, right);
        std::fill(quietL.begin(), quietL.end(), 0.0f);
        std::fill(quietR.begin(), quietR.end(), 0.0f);
        texture.add(1.0f, 1.0f, quietL, quietR);
        if (b < 25 * 2) continue;  // the texture fades in, the piano settles
        for (std::size_t i = 0; i < block; ++i) {
            piano.push_back(0.5f * (left[i] + right[i]));
            room.push_back(0.5f * (quietL[i] + quietR[i]));
        }
    }
    double power = 0;
    for (float v : piano) power += static_cast<double>(v) * v;
    const auto gain = static_cast<float>(std::sqrt(0.0126 / (power / static_cast<double>(piano.size()))));  // −19 dBFS
    for (float& v : piano) v *= gain;
    for (double cutoff : {1000.0, 2000.0, 4000.0, 8000.0}) {
        SCOPED_TRACE("above " + std::to_string(static_cast<int>(cutoff)) + " Hz");
        const std::vector<double> notes = powerAbove(piano, cutoff), rain = powerAbove(room, cutoff);
        double closest = -100;
        for (std::size_t w = 0; w < notes.size(); ++w) closest = std::max(closest, db(rain[w]) - db(notes[w]));
        std::printf("above %5.0f Hz: the texture at most %.1f dB against the piano\n", cutoff, closest);
        EXPECT_LE(closest, -6.0) << "the texture covers the notes";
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

// The stage takes the width it is asked for, whatever the mix brings: a decorrelated bed of
// reverb and stereo pads is narrowed, a nearly mono voice opened; asks beyond the range that
// stays mono-safe (and not too narrow) are held at its ends.
TEST(ComposerMix, TheStereoImageTakesTheWidthItIsAskedForWithinMonoSafeBounds) {
    struct Input {
        const char* name;
        float shared;  // amplitude of what both channels carry
        float own;     // amplitude of what each carries alone
    };
    struct Ask {
        float correlation;
        double expected;
    };
    for (const Input& in : {Input{"decorrelated, like a mix of reverb and stereo pads", 0.05f, 0.2f},
                            Input{"nearly mono, like one guitar", 0.2f, 0.05f},
                            Input{"in between", 0.2f, 0.15f}}) {
        for (const Ask& ask : {Ask{0.62f, 0.62}, Ask{0.75f, 0.75}, Ask{0.9f, 0.9}, Ask{0.3f, StereoImage::narrowest},
                               Ask{1.0f, StereoImage::widest}}) {
            SCOPED_TRACE(std::string(in.name) + ", asked " + std::to_string(ask.correlation));
            std::mt19937 noise(5);
            std::normal_distribution<float> gauss(0.0f, 1.0f);
            StereoImage image;
            std::vector<float> left(block), right(block), outL, outR;
            for (int b = 0; b < 25 * 20; ++b) {
                for (std::size_t i = 0; i < block; ++i) {
                    const float s = gauss(noise);
                    left[i] = in.shared * s + in.own * gauss(noise);
                    right[i] = in.shared * s + in.own * gauss(noise);
                }
                image.process(left, right, ask.correlation);
                if (b < 25 * 10) continue;
                outL.insert(outL.end(), left.begin(), left.end());
                outR.insert(outR.end(), right.begin(), right.end());
            }
            EXPECT_NEAR(correlation(outL, outR), ask.expected, 0.03);
        }
    }
}

// The room as each instrument hears it: one short note rendered with its reverb send and
// without, the difference being the reverb's part. The decay time comes from the backward
// integral of that part's energy (from −5 to −25 dB, extrapolated to 60 dB).
struct Room {
    double decaySeconds = 0;
    double belowDirectDb = 0;
};

Room roomOf(const std::vector<std::uint8_t>& font, int ch, int pitch, float decay = Reverb::defaultDecaySeconds) {
    auto render = [&](bool wet) {
        FluidRenderer synth({font.data(), font.size()}, 64);
        synth.setRoomDecay(decay);
        std::vector<float> mono;
        std::vector<float> left(block), right(block);
        for (int b = 0; b < 25 * 4; ++b) {
            MidiEventList events;
            if (b == 0) {
                events.add({0, MidiEvent::Type::control, static_cast<std::uint8_t>(ch), 11, 127});
                events.add({0, MidiEvent::Type::control, static_cast<std::uint8_t>(ch), 93, 0});
                if (!wet) events.add({0, MidiEvent::Type::control, static_cast<std::uint8_t>(ch), 91, 0});
                events.add({0, MidiEvent::Type::noteOn, static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(pitch), 100});
            }
            if (b == 5) events.add({0, MidiEvent::Type::noteOff, static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(pitch), 0});
            synth.render(events, left, right);
            for (std::size_t i = 0; i < block; ++i) mono.push_back(0.5f * (left[i] + right[i]));
        }
        return mono;
    };
    const std::vector<float> wet = render(true), dry = render(false);
    double reverb = 0, direct = 0;
    std::vector<double> tail(wet.size());
    for (std::size_t i = 0; i < wet.size(); ++i) {
        const double r = static_cast<double>(wet[i]) - dry[i];
        reverb += r * r;
        direct += static_cast<double>(dry[i]) * dry[i];
        tail[i] = r * r;
    }
    // Backward integral from the end: the energy still to come at each sample.
    for (std::size_t i = tail.size() - 1; i > 0; --i) tail[i - 1] += tail[i];
    const double total = tail[0];
    std::size_t at5 = 0, at25 = 0;
    while (at5 < tail.size() && db(tail[at5] / total) > -5) ++at5;
    at25 = at5;
    while (at25 < tail.size() && db(tail[at25] / total) > -25) ++at25;
    Room room;
    room.decaySeconds = 3.0 * static_cast<double>(at25 - at5) / 48000.0;
    room.belowDirectDb = db(direct) - db(reverb);
    return room;
}

TEST(ComposerMix, TheRoomIsMediumAndStaysBehindTheNotes) {
    const std::string bytes = test::readFile("/usr/share/sounds/sf2/FluidR3_GM.sf2");
    ASSERT_FALSE(bytes.empty()) << "no FluidR3 SoundFont (fluid-soundfont-gm, in scripts/packages.txt)";
    const std::vector<std::uint8_t> font(bytes.begin(), bytes.end());
    // The room's own decay, from a click (claves) that leaves nothing of its own ringing.
    const Room click = roomOf(font, channel::drumKit, 75);
    std::printf("room: decay %.2f s\n", click.decaySeconds);
    EXPECT_GE(click.decaySeconds, 0.8) << "a dead room";
    EXPECT_LE(click.decaySeconds, 1.8) << "a long hall";
    // The room follows the style: small for a drummed, busy one, larger for a slow pad drone,
    // inside the same bounds.
    StyleVector lively = neutralStyle(), drone = neutralStyle();
    lively[index(Feature::drums)] = 0.9f;
    lively[index(Feature::density)] = 0.7f;
    drone[index(Feature::pad)] = 1.0f;
    drone[index(Feature::drums)] = 0.0f;
    drone[index(Feature::density)] = 0.0f;
    ASSERT_LT(roomDecaySeconds(lively), roomDecaySeconds(drone));
    for (const auto& [name, style] : {std::pair{"lively", lively}, std::pair{"drone", drone}}) {
        const Room room = roomOf(font, channel::drumKit, 75, roomDecaySeconds(style));
        std::printf("room for a %s style: decay %.2f s\n", name, room.decaySeconds);
        EXPECT_GE(room.decaySeconds, 0.8) << name;
        EXPECT_LE(room.decaySeconds, 1.8) << name;
    }
    for (const auto& [name, ch, pitch] : std::vector<std::tuple<const char*, int, int>>{
             {"piano", channel::piano, 72}, {"electric piano", channel::electricPiano, 67},
             {"pad", channel::pad, 60}, {"guitar", channel::guitar, 64}, {"strings", channel::strings, 62},
             {"choir", channel::choir, 64}}) {
        SCOPED_TRACE(name);
        const Room room = roomOf(font, ch, pitch);
        std::printf("%s: reverb %.1f dB below the direct sound\n", name, room.belowDirectDb);
        EXPECT_GE(room.belowDirectDb, 12.0) << "the room washes the notes out";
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
