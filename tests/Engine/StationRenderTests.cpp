// Stations without stored embeddings, rendered by the real composer through `orvane render`:
// they play music (level, key, tonal notes) like a shipped station, not hiss.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include <nlohmann/json.hpp>

#include "Support/SoundFiles.h"
#include "Support/TestSupport.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double sampleRate = 48'000;

// The exported reference model, when the build exported it.
struct ReferenceModel {
    fs::path mlxfn = binaryDir() / "models/mrt2_small/mrt2_small.mlxfn";
    fs::path state = binaryDir() / "models/mrt2_small/mrt2_small_state.safetensors";
    bool present() const { return fs::is_regular_file(mlxfn) && fs::is_regular_file(state); }
};

// Mono samples of the WAV the file sink wrote.
std::vector<float> monoOf(const fs::path& wav) {
    const std::vector<float> stereo = readSoundFile(wav).samples;
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    return mono;
}

struct Figures {
    double levelDbfs = -200;
    double inKey = 0;      // share of the tonal energy in the best-fitting diatonic scale
    double peakiness = 0;  // energy at semitone pitches against energy a quarter tone off
};

double goertzel(const float* x, std::size_t n, double hz) {
    const double w = 2 * M_PI * hz / sampleRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Level over all of it; pitch energy over half-second windows from E2 to E6.
Figures measure(const std::vector<float>& x) {
    Figures f;
    double sum = 0;
    for (float v : x) sum += static_cast<double>(v) * v;
    f.levelDbfs = 10 * std::log10(std::max(sum / static_cast<double>(x.size()), 1e-20));
    std::array<double, 12> chroma{};
    double onPitch = 0, offPitch = 0;
    const std::size_t window = 24'000;
    for (std::size_t at = 0; at + window <= x.size(); at += window) {
        for (int midi = 40; midi <= 88; ++midi) {
            const double hz = 440 * std::pow(2.0, (midi - 69) / 12.0);
            const double e = goertzel(x.data() + at, window, hz);
            chroma[static_cast<std::size_t>(midi % 12)] += e;
            onPitch += e;
            offPitch += goertzel(x.data() + at, window, hz * std::pow(2.0, 0.5 / 12));
        }
    }
    const double total = std::accumulate(chroma.begin(), chroma.end(), 0.0);
    for (int tonic = 0; tonic < 12; ++tonic) {
        double in = 0;
        for (int step : {0, 2, 4, 5, 7, 9, 11}) in += chroma[static_cast<std::size_t>((tonic + step) % 12)];
        f.inKey = std::max(f.inKey, in / std::max(total, 1e-30));
    }
    f.peakiness = onPitch / std::max(offPitch, 1e-30);
    return f;
}

// A checkout-like root with the shipped assets and the given station files.
fs::path rootWithStations(const TempDir& dir, const std::map<std::string, std::string>& stations) {
    fs::create_directories(dir / "root/config/stations");
    fs::create_directories(dir / "root/app/Resources");
    fs::create_directory_symlink(sourceDir() / "app/Resources/assets", dir / "root/app/Resources/assets");
    fs::copy_file(sourceDir() / "config/apps.json", dir / "root/config/apps.json");
    for (const auto& [id, text] : stations) writeFile(dir / ("root/config/stations/" + id + ".json"), text);
    for (const char* shipped : {"warm-analog", "deep-focus"}) {
        fs::copy_file(sourceDir() / ("config/stations/" + std::string(shipped) + ".json"),
                      dir / ("root/config/stations/" + std::string(shipped) + ".json"));
    }
    return dir / "root";
}

// The new user's station from nothing: new anchor ids, no stored embeddings.
const char* rockStation = R"({
  "station": {"id": "rock", "name": "Rock"},
  "anchors": [
    {"id": "riff", "prompt": "loud distorted electric guitar, heavy rock drums, fast tempo, dense"},
    {"id": "ballad", "prompt": "guitar chords and organ with bass, slow tempo, warm"}
  ],
  "dimensions": {"energy": {}},
  "rules": {"riff": {"bias": 0.2, "from": {"energy": 1}}, "ballad": {"bias": 0.6, "from": {"energy": -0.5}}},
  "generation": {"defaults": {"temperature": 0.95, "top_k": 26, "cfg_musiccoca": 4.4, "cfg_notes": 1.6}}
})";

TEST(StationRender, StationsWithoutStoredEmbeddingsPlayMusicLikeAShippedOne) {
    ReferenceModel model;
    ASSERT_TRUE(model.present()) << "the build exported no reference model (the build exports both models)";
    TempDir dir;
    const fs::path root = rootWithStations(dir, {{"rock", rockStation}});
    std::map<std::string, Figures> figures;
    for (const char* station : {"warm-analog", "deep-focus", "rock"}) {
        SCOPED_TRACE(station);
        const fs::path out = dir / (std::string(station) + ".wav");
        CommandResult r = runOrvane({"render", "--station", station, "--seconds", "20", "--out", out.string(), "--mlxfn",
                                     model.mlxfn.string(), "--state", model.state.string(), "--vector", "energy=0.6"},
                                    {"ORVANE_ROOT=" + root.string(), "MAGENTA_HOME=" + (dir / "home").string()});
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<float> audio = monoOf(out);
        audio.erase(audio.begin(), audio.begin() + static_cast<long>(2 * sampleRate));  // the opening swell
        figures[station] = measure(audio);
        const Figures& f = figures[station];
        RecordProperty(std::string(station) + "_dbfs", std::to_string(f.levelDbfs));
        EXPECT_GT(f.levelDbfs, -34) << "too quiet: hiss or faint notes";
        EXPECT_LT(f.levelDbfs, -10) << "too loud";
        EXPECT_GT(f.inKey, 0.8) << "not in one key";
        EXPECT_GT(f.peakiness, 8) << "no clear notes";
    }
    // Within a few dB of the shipped station (a station without stored embeddings used to play
    // 13 to 15 dB below it).
    EXPECT_NEAR(figures["deep-focus"].levelDbfs, figures["warm-analog"].levelDbfs, 8);
    EXPECT_NEAR(figures["rock"].levelDbfs, figures["warm-analog"].levelDbfs, 8);
    for (const auto& [station, f] : figures) {
        std::printf("%s: %.1f dBFS, %.2f in key, peakiness %.1f\n", station.c_str(), f.levelDbfs, f.inKey, f.peakiness);
    }
}

}  // namespace
}  // namespace orvane::test
