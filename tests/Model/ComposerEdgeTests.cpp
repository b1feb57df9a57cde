// The mix's edges and tone: a chord left to ring is not cut off by the strokes played over
// it and a bass line does not fall silent where a note is left out (a hole, then a loud
// downbeat), and the tone shaper brings a heavy, dull mix to the
// balance of songs played on the same instruments without pumping.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "COrvaneMLX/Kernels/Composer/Composer.h"
#include "COrvaneMLX/Kernels/Composer/Instruments.h"
#include "COrvaneMLX/Kernels/Composer/StyleTable.h"
#include "COrvaneMLX/Kernels/Composer/ToneShaper.h"
#include "COrvaneMLX/Runtime/Safetensors.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "Engine/MusicCoCaRVQ.h"
#include "Engine/StationEmbeddingStore.h"
#include "Harmony/HarmonicConductor.h"
#include "Support/Biquad.h"
#include "Support/SoundFiles.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using namespace mlx::composer;

constexpr int rate = 48000;

// The longest stretch (in samples) in which no key of `channel` sounds, over `frames`
// frames of a station's anchor under the real conductor, counted from the first note.
int longestSilence(const std::string& station, const std::string& anchor, int channel, int frames) {
    const mlx::SafetensorsFile model = mlx::load_safetensors(test::binaryDir() / "models/mrt2_small/mrt2_small.mlxfn");
    const mlx::Array& tableArray = model.tensors.at("style_table");
    const StyleTable table{{tableArray.data<float>(), tableArray.size()}};
    const MusicCoCaRVQ rvq = MusicCoCaRVQ::load(test::sourceDir() / "app/Resources/assets/musiccoca_rvq6.f16");
    const StationEmbeddingStore store =
        StationEmbeddingStore::load(test::sourceDir() / "app/Resources/assets/station_embeddings.json");
    const auto style = rvq.tokenize(store.anchors(station)->at(anchor)[0]);
    HarmonicConductor conductor(0);
    Composer composer(Variant::small);
    ComposerState state;
    MidiEventList events;
    std::vector<std::int32_t> slots(141, 6);
    for (int i = 0; i < 6; ++i) slots[static_cast<std::size_t>(i)] = style[static_cast<std::size_t>(i)] + 7;
    std::array<bool, 128> sounding{};
    int keysDown = 0, silentSince = -1, longest = 0;
    for (int f = 0; f < frames; ++f) {
        FrameGuidance g = conductor.nextFrame(station, 0.5, 0.5);
        for (int p = 0; p < 128; ++p) {
            const std::int32_t code = g.notes[static_cast<std::size_t>(p)];
            slots[static_cast<std::size_t>(12 + p)] = code >= 0 ? code + 7 : 6;
        }
        FrameConditioning c;
        c.full = TokenFrame::decode(slots, table);
        c.temperature = 0.94f;
        c.topK = 26;
        c.cfgNotes = g.noteStrength;
        events.clear();
        composer.step(c, state, events);
        events.sort();
        const int base = f * Composer::blockFrames;
        for (const MidiEvent& e : events) {
            if (e.channel != channel || e.type == MidiEvent::Type::control) continue;
            const bool on = e.type == MidiEvent::Type::noteOn;
            bool& key = sounding[e.data1];
            if (on == key) continue;
            key = on;
            keysDown += on ? 1 : -1;
            const int at = base + e.offset;
            if (keysDown == 0) silentSince = at;
            if (on && keysDown == 1 && silentSince >= 0) longest = std::max(longest, at - silentSince);
        }
        // A key let go and struck again at the same sample never fell silent: only a stretch
        // that lasts past the block's end counts.
        if (keysDown == 0 && silentSince < 0) silentSince = base + Composer::blockFrames;
    }
    return longest;
}

// Jazz at 14:05 plays its piano alone on the harmony: the chord is struck each bar and left
// to ring, and the comping plays short strokes over it, some on the chord's own keys.
TEST(ComposerEdges, AChordLeftToRingIsNotCutOffByTheStrokesOverIt) {
    const int longest = longestSilence("jazz", "energy", channel::piano, 25 * 180);
    EXPECT_LT(longest, rate / 4) << "the keys fell silent for " << longest / 48 << " ms between chords";
}

// The level of each 50 ms window (dBFS, both channels) of `seconds` of a station through the
// exported model and the real conductor, from the tenth second on (the level settles first).
std::vector<double> windowLevels(const std::string& station, const std::string& anchor, int seconds, std::uint64_t seed) {
    const MusicCoCaRVQ rvq = MusicCoCaRVQ::load(test::sourceDir() / "app/Resources/assets/musiccoca_rvq6.f16");
    const StationEmbeddingStore store =
        StationEmbeddingStore::load(test::sourceDir() / "app/Resources/assets/station_embeddings.json");
    const auto tokens = rvq.tokenize(store.anchors(station)->at(anchor)[0]);
    const auto dir = test::binaryDir() / "models/mrt2_small";
    char err[512] = {};
    orvane_mlx_engine* engine = orvane_mlx_create((dir / "mrt2_small.mlxfn").c_str(),
                                                  (dir / "mrt2_small_state.safetensors").c_str(), 5, err, sizeof err);
    EXPECT_NE(engine, nullptr) << err;
    if (!engine) return {};
    EXPECT_EQ(orvane_mlx_seed(engine, seed, err, sizeof err), 0) << err;
    HarmonicConductor conductor(0);
    std::vector<float> frame(Composer::blockFrames * 2);
    std::vector<double> levels;
    double power = 0;
    int counted = 0;
    constexpr int window = rate / 20;
    for (int f = 0; f < 25 * seconds; ++f) {
        FrameGuidance g = conductor.nextFrame(station, 0.5, 0.5);
        EXPECT_EQ(orvane_mlx_generate_frame(engine, tokens.data(), 6, g.notes.data(), 0, 0.94f, 26, 3.8f, g.noteStrength,
                                            3.5f, frame.data(), err, sizeof err),
                  0)
            << err;
        if (f < 25 * 10) continue;
        for (int i = 0; i < Composer::blockFrames; ++i) {  // planar: left, then right
            const float l = frame[static_cast<std::size_t>(i)], r = frame[static_cast<std::size_t>(Composer::blockFrames + i)];
            power += 0.5 * (static_cast<double>(l) * l + static_cast<double>(r) * r);
            if (++counted == window) {
                levels.push_back(10 * std::log10(power / window + 1e-20));
                power = 0;
                counted = 0;
            }
        }
    }
    orvane_mlx_destroy(engine);
    return levels;
}

// `seconds` of a station rendered by `orvane model render` with the small model at a time of
// day, with `seed`.
test::SoundFile modelRender(const std::string& station, const std::string& at, int seconds, std::uint64_t seed) {
    const test::TempDir dir;
    const auto models = test::binaryDir() / "models/mrt2_small";
    const auto out = dir.path() / "render.wav";
    const test::CommandResult r =
        test::runOrvane({"model", "render", "--mlxfn", (models / "mrt2_small.mlxfn").string(), "--state",
                         (models / "mrt2_small_state.safetensors").string(), "--station", station, "--seconds",
                         std::to_string(seconds), "--at", at, "--seed", std::to_string(seed), "--out", out.string()},
                        {"MAGENTA_HOME=" + (dir.path() / "home").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    return test::readSoundFile(out);
}

// A band of the spectrum: the third octave around a centre (two band-pass stages), or all
// above a corner (four high-pass stages, 48 dB an octave).
struct Band {
    double hz;
    bool above = false;
};

// The share (dB) of the energy in `band` of `seconds` of a station rendered by `orvane model
// render` at a time of day (seed 7), from the tenth second on.
double renderedShare(const std::string& station, const std::string& at, int seconds, Band band) {
    const test::SoundFile file = modelRender(station, at, seconds, 7);
    EXPECT_EQ(file.channels, 2);
    const test::Biquad filter =
        band.above ? test::Biquad::highPass(band.hz, 0.7071, rate) : test::Biquad::bandPass(band.hz, 4.32, rate);
    std::vector<test::Biquad> stages(band.above ? 4 : 2, filter);
    double inBand = 0, all = 0;
    for (std::size_t i = 0; i + 1 < file.samples.size(); i += 2) {
        double x = 0.5 * (file.samples[i] + file.samples[i + 1]);
        const double in = x;
        for (test::Biquad& stage : stages) x = stage.run(x);
        if (i / 2 < static_cast<std::size_t>(10 * rate)) continue;
        inBand += x * x;
        all += in * in;
    }
    return 10 * std::log10(inBand / std::max(all, 1e-30));
}

// The largest rise from a window more than 10 dB under the stream's median to the loudest
// window in the 0.3 s after it: a rest, then a note that strikes out of it.
double largestRestToNoteJump(std::vector<double> levels) {
    std::vector<double> sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double largest = 0;
    for (std::size_t k = 0; k + 7 < levels.size(); ++k) {
        if (levels[k] >= median - 10) continue;
        largest = std::max(largest, *std::max_element(levels.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                                      levels.begin() + static_cast<std::ptrdiff_t>(k + 7)) -
                                        levels[k]);
    }
    return largest;
}

// Lofi's bass plays on the one and, by chance, on a few other sixteenths: a note used to
// stop after six of them, so where the next was left out the bottom fell away, the keys
// decayed, and the next downbeat struck 19 to 24 dB out of the hole.
TEST(ComposerEdges, ABassLineLeavesNoHoleBeforeTheDownbeat) {
    for (const auto& [anchor, seed] : std::vector<std::pair<std::string, std::uint64_t>>{{"focus", 3}, {"energy", 1}}) {
        SCOPED_TRACE(anchor);
        const std::vector<double> levels = windowLevels("lofi-hiphop", anchor, 100, seed);
        ASSERT_GT(levels.size(), 1000u);
        const double jump = largestRestToNoteJump(levels);
        std::printf("lofi-hiphop, %s: largest rest-to-note jump %.1f dB\n", anchor.c_str(), jump);
        EXPECT_LE(jump, 18.0) << "a note strikes out of a hole";
    }
}

// The level of each 50 ms window (dBFS) of `seconds` of a station rendered by `orvane model
// render` at 14:05 with `seed`, from the tenth second on.
std::vector<double> renderedLevels(const std::string& station, int seconds, std::uint64_t seed) {
    const test::SoundFile file = modelRender(station, "14:05", seconds, seed);
    EXPECT_EQ(file.channels, 2);
    std::vector<double> levels;
    constexpr std::size_t window = rate / 20;
    for (std::size_t i = 2 * 10 * rate; i + 2 * window <= file.samples.size(); i += 2 * window) {
        double power = 0;
        for (std::size_t j = i; j < i + 2 * window; j += 2) {
            const double m = 0.5 * (file.samples[j] + file.samples[j + 1]);
            power += m * m;
        }
        levels.push_back(10 * std::log10(power / window + 1e-20));
    }
    return levels;
}

// Jazz's trio thins out: the bass walks in two, the lead plays short notes and the piano's
// chord dies away under the brushes. The downbeat after such a bar used to strike at full
// weight out of the near silence, 27 to 38 dB above it (32 on average over these seeds);
// now a soft stroke leads into it and the band comes back in softer and climbs.
TEST(ComposerEdges, TheBandComesBackSoftlyAfterItThinsOut) {
    double sum = 0;
    const std::vector<std::uint64_t> seeds{1, 2, 3, 4};
    for (std::uint64_t seed : seeds) {
        const std::vector<double> levels = renderedLevels("jazz", 150, seed);
        ASSERT_GT(levels.size(), 2000u);
        const double jump = largestRestToNoteJump(levels);
        std::printf("jazz at 14:05, seed %llu: largest rest-to-note jump %.1f dB\n", static_cast<unsigned long long>(seed), jump);
        sum += jump;
    }
    EXPECT_LE(sum / static_cast<double>(seeds.size()), 27.0) << "the band strikes back in out of a hole";
}

// Over five minutes the trio leaves space, but no hole a downbeat strikes out of. The worst
// jumps came from the upright (some 14 dB louder than the piano at the same velocity, so the
// band's level fell into a hole whenever it stopped), a bass solo played staccato, the brush
// kit's kick thumping out of a thin bar and lines that stopped short of a late chord change:
// 26.5, 29.7 and 25.5 dB at these seeds (27.2 on average), 17.8, 22.3 and 22.3 now.
TEST(ComposerEdges, TheTrioLeavesSpaceButNoHoles) {
    double sum = 0;
    const std::vector<std::uint64_t> seeds{5, 6, 7};
    for (std::uint64_t seed : seeds) {
        const std::vector<double> levels = renderedLevels("jazz", 300, seed);
        ASSERT_GT(levels.size(), 5000u);
        const double jump = largestRestToNoteJump(levels);
        std::printf("jazz at 14:05 over 300 s, seed %llu: largest rest-to-note jump %.1f dB\n",
                    static_cast<unsigned long long>(seed), jump);
        sum += jump;
    }
    EXPECT_LE(sum / static_cast<double>(seeds.size()), 24.0) << "the trio falls into holes";
}

// Without a bass (ambient at dawn), the chord stands on a low root of its own.
// It used to sit from G#1 up to G2: the third octave around 40 Hz then held −31.6 dB of
// the whole in the first minutes and fell 20 dB under its share in songs played on the
// same instruments (−27.7 dB) over ten.
TEST(ComposerEdges, AChordWithoutABassStillReachesDownToTheLowestOctave) {
    const double share = renderedShare("ambient", "06:05", 150, {40});
    std::printf("ambient at 06:05: %.1f dB of the energy around 40 Hz\n", share);
    EXPECT_GE(share, -28.0) << "nothing under the chord";
}

// Songs played on the same instruments hold −14 to −16 dB of their energy in the third
// octave around 64 Hz and −24 to −33 dB above 10 kHz. Acoustic at dawn used to leave its
// root to the guitar, whose lowest notes are all overtones (−31 dB around 64 Hz); classical
// had −54 dB above 10 kHz, its strings and piano in the middle register, and the tone
// shaper's top band, which heard the bright mids, cut its top further.
TEST(ComposerEdges, TheSpectrumReachesFromTheRootToTheAir) {
    struct Case {
        const char* station;
        const char* at;
        Band band;
        double atLeastDb;
    };
    for (const Case& c : {Case{"acoustic", "06:05", {64}, -22.0}, Case{"classical", "14:05", {10000}, -45.0},
                          Case{"classical", "06:05", {10000}, -45.0}}) {
        const double share = renderedShare(c.station, c.at, 120, c.band);
        std::printf("%s at %s: %.1f dB of the energy %s %.0f Hz\n", c.station, c.at, share,
                    c.band.above ? "above" : "around", c.band.hz);
        EXPECT_GE(share, c.atLeastDb) << c.station << " at " << c.at << (c.band.above ? ": dull" : ": no bottom");
    }
}

// Power shares of a signal in the shaper's bands, measured with band-passes of its own.
struct Meter {
    using Stage = test::Biquad;
    std::array<Stage, ToneShaper::bands> stages;
    Stage topSteep{};  // the top band's high-pass twice over, as the shaper hears it
    std::array<double, ToneShaper::bands> power{};
    double all = 0;

    // Octave-wide band-passes at each band's centre, a low- and a high-pass for the shelves:
    // the bands the wanted shares are given in.
    Meter() {
        for (std::size_t b = 0; b < ToneShaper::bands; ++b) {
            const double hz = ToneShaper::centreHz[b];
            const bool low = b == 0, high = b + 1 == ToneShaper::bands;
            Stage s = low ? Stage::lowPass(hz, 0.7071, rate)
                          : high ? Stage::highPass(hz, 0.7071, rate) : Stage::bandPass(hz, 1.4142, rate);
            if (high) topSteep = s;
            stages[b] = s;
        }
    }
    void add(float x) {
        all += static_cast<double>(x) * x;
        for (std::size_t b = 0; b < ToneShaper::bands; ++b) {
            double y = stages[b].run(x);
            if (b + 1 == ToneShaper::bands) y = topSteep.run(y);
            power[b] += y * y;
        }
    }
    double shareDb(std::size_t b) const { return 10 * std::log10(power[b] / all); }
};

// A mix heavy at the bottom and dull on top: noise falling 12 dB an octave above 300 Hz,
// with a resonance at 800 Hz (+10 dB).
class BoxyMix {
public:
    float next() {
        const float white = noise_(random_);
        low_ += (white - low_) * 0.039f;  // two poles at 300 Hz
        lower_ += (low_ - lower_) * 0.039f;
        const float x = lower_;
        const float y = k_[0] * x + z_[0];
        z_[0] = k_[1] * x - k_[3] * y + z_[1];
        z_[1] = k_[2] * x - k_[4] * y;
        return 0.5f * y;
    }

private:
    std::mt19937 random_{7};
    std::normal_distribution<float> noise_{0.0f, 1.0f};
    float low_ = 0, lower_ = 0;
    std::array<float, 2> z_{};
    std::array<float, 5> k_ = [] {
        const double a = std::pow(10.0, 10.0 / 40), w = 2 * M_PI * 800 / rate, alpha = std::sin(w) / (2 * 2.0);
        const double a0 = 1 + alpha / a;
        return std::array<float, 5>{static_cast<float>((1 + alpha * a) / a0), static_cast<float>(-2 * std::cos(w) / a0),
                                    static_cast<float>((1 - alpha * a) / a0), static_cast<float>(-2 * std::cos(w) / a0),
                                    static_cast<float>((1 - alpha / a) / a0)};
    }();
};

TEST(ComposerEdges, TheToneShaperBalancesAHeavyDullMixSlowly) {
    ToneShaper shaper;
    BoxyMix mix;
    Meter before, after;
    std::vector<float> left(1920), right(1920);
    float largestStep = 0;
    std::array<float, ToneShaper::bands> last{};
    for (int block = 0; block < 25 * 60; ++block) {
        for (std::size_t i = 0; i < left.size(); ++i) left[i] = right[i] = mix.next();
        if (block >= 25 * 40) for (float x : left) before.add(x);
        shaper.process(left, right);
        for (std::size_t b = 0; b < ToneShaper::bands; ++b) {
            if (block > 25 * 5) largestStep = std::max(largestStep, std::fabs(shaper.gainDb(b) - last[b]));  // once started
            last[b] = shaper.gainDb(b);
        }
        if (block >= 25 * 40) for (std::size_t i = 0; i < left.size(); ++i) after.add(0.5f * (left[i] + right[i]));
    }
    for (std::size_t b = 0; b < ToneShaper::bands; ++b) {
        SCOPED_TRACE(ToneShaper::centreHz[b]);
        const double needed = ToneShaper::wantedShareDb[b] - before.shareDb(b);
        if (needed > ToneShaper::maxLiftDb[b] - 1 || needed < -ToneShaper::maxCutDb[b] + 1) continue;  // at its limit
        // Each band is measured on the mix coming in, so the bands' overlap leaves a few dB.
        const double errorBefore = std::fabs(before.shareDb(b) - ToneShaper::wantedShareDb[b]);
        const double errorAfter = std::fabs(after.shareDb(b) - ToneShaper::wantedShareDb[b]);
        EXPECT_LE(errorAfter, std::min(5.0, 0.5 * errorBefore + 1.5))
            << "the band was at " << before.shareDb(b) << " dB of the whole, is at " << after.shareDb(b);
    }
    EXPECT_GT(after.shareDb(8), before.shareDb(8) + 5) << "the top stays dull";
    EXPECT_LE(largestStep, 0.05f) << "the tone moves with the notes";
}

// Strings and keys in the middle register: bright from 1.5 to 3 kHz, almost nothing above
// 10 kHz. The top band's meter used to hear the mids' skirt through its gentle high-pass,
// took it for air and cut the top; it lifts the air.
TEST(ComposerEdges, TheTopBandHearsTheAirNotTheBrightMids) {
    using Stage = Meter::Stage;
    const auto highPass = [](double hz) { return Stage::highPass(hz, 0.7071, rate); };
    const auto bandPass = [](double hz, double q) { return Stage::bandPass(hz, q, rate); };
    std::mt19937 random{7};
    std::normal_distribution<float> noise{0.0f, 1.0f};
    std::array<Stage, 4> mids{bandPass(2000, 1.5), bandPass(2000, 1.5), bandPass(2000, 1.5), bandPass(2000, 1.5)};
    std::array<Stage, 2> air{highPass(12000), highPass(12000)};
    const auto next = [&] {
        double m = noise(random), a = noise(random);
        for (Stage& s : mids) m = s.run(m);
        for (Stage& s : air) a = s.run(a);
        return static_cast<float>(0.3 * m + 0.0005 * a);
    };
    // The share above 10 kHz, measured 48 dB an octave steep.
    struct Above {
        std::array<Stage, 4> stages;
        double band = 0, all = 0;
        void add(float x) {
            double y = x;
            for (Stage& s : stages) y = s.run(y);
            band += y * y;
            all += static_cast<double>(x) * x;
        }
        double shareDb() const { return 10 * std::log10(band / all); }
    };
    Above before{{highPass(10000), highPass(10000), highPass(10000), highPass(10000)}};
    Above after = before;
    ToneShaper shaper;
    std::vector<float> left(1920), right(1920);
    for (int block = 0; block < 25 * 60; ++block) {
        for (std::size_t i = 0; i < left.size(); ++i) left[i] = right[i] = next();
        if (block >= 25 * 40) for (float x : left) before.add(x);
        shaper.process(left, right);
        if (block >= 25 * 40) for (float x : left) after.add(x);
    }
    std::printf("above 10 kHz: %.1f dB of the whole before the shaper, %.1f after (top band %+.1f dB)\n",
                before.shareDb(), after.shareDb(), shaper.gainDb(ToneShaper::bands - 1));
    EXPECT_GT(shaper.gainDb(ToneShaper::bands - 1), 3.0f) << "the top band cuts the little air there is";
    EXPECT_GT(after.shareDb(), before.shareDb() + 6) << "the top stays dull";
}

}  // namespace
}  // namespace orvane
