// Stations a user writes or edits, played by a running engine with the shipped style assets:
// an edited prompt is heard after a live reload, and every reload is told in the log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>

#include "Audio/NullSink.h"
#include "COrvaneMLX/Kernels/Composer/StyleTable.h"
#include "EngineFixture.h"
#include "Shell/Json.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using mlx::composer::Feature;
using mlx::composer::StyleVector;

const fs::path assets = sourceDir() / "app/Resources/assets";
const std::string rockPrompt = "loud distorted electric guitar, heavy rock drums, fast tempo, dense";

// Standard error of this process into a file for as long as it lives.
class StderrCapture {
public:
    StderrCapture() : path_(dir_ / "stderr.txt") {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        dup2(fileno(file), STDERR_FILENO);
        std::fclose(file);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    std::string text() const {
        std::fflush(stderr);
        return readFile(path_);
    }
    int count(const std::string& needle) const {
        const std::string all = text();
        int n = 0;
        for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
        return n;
    }

private:
    TempDir dir_;
    fs::path path_;
    int saved_ = -1;
};

// Decodes the style slots the model was sent back into features, through the shipped codebook.
class StyleDecoder {
public:
    StyleDecoder() {
        const std::string bytes = readFile(assets / "musiccoca_rvq6.f16");
        std::vector<std::uint16_t> halves(bytes.size() / 2);
        std::memcpy(halves.data(), bytes.data(), bytes.size());
        values_ = mlx::composer::StyleTable::fromCodebook(halves, mlx::composer::StyleProjection());
    }
    StyleVector decode(const EngineProbe::Frame& frame) const {
        return mlx::composer::StyleTable(values_).decode(std::span<const std::int32_t>(frame.tokens.data(), 12));
    }

private:
    std::vector<float> values_;
};

float feature(const StyleVector& v, Feature f) { return v[mlx::composer::index(f)]; }

// Replaces every anchor prompt of a station file and gives it a new modification time.
void rewritePrompts(const fs::path& file, const std::string& prompt) {
    json::Json doc = json::parse(readFile(file));
    for (auto& anchor : doc["anchors"]) anchor["prompt"] = prompt;
    writeFile(file, doc.dump(2));
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(3));
}

// The station without its hour gates, so that the blend does not depend on the time of day.
void removeGates(const fs::path& file) {
    json::Json doc = json::parse(readFile(file));
    for (auto& [id, rule] : doc["rules"].items()) rule.erase("gate");
    writeFile(file, doc.dump(2));
}

void bumpMtime(const fs::path& file, int seconds) {
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

class UserStation : public ::testing::Test {
protected:
    void SetUp() override {
        EngineProbe::shared().reset();
        fs::create_directories(dir / "stations");
        fs::copy_file(sourceDir() / "config/stations/warm-analog.json", file);
        removeGates(file);
        model = writeProbeModel(dir / "models");
    }

    // Focused work: the quiet anchors (focus, late night) lead the blend.
    std::unique_ptr<NativeAudioEngine> makeEngine() {
        auto engine = std::make_unique<NativeAudioEngine>(dir / "stations", assets / "musiccoca_rvq6.f16",
                                                          assets / "station_embeddings.json", "warm-analog",
                                                          MoodModelID::small, std::make_unique<NullSink>());
        engine->setVector({{"focus", 1.0}, {"energy", 0.0}, {"warmth", 0.0}, {"density", 0.5}});
        return engine;
    }

    // The last frame of the first generated second (warm-up frames come before it).
    static EngineProbe::Frame firstSecond(const NativeAudioEngine& engine) {
        EXPECT_TRUE(waitUntil([&] { return engine.generationStats().chunks >= 1; }, std::chrono::seconds(60)));
        return EngineProbe::shared().lastFrame();
    }

    // The frame the model receives once `frames` more steps have run after this call.
    static EngineProbe::Frame frameAfter(std::uint64_t frames) {
        const std::uint64_t from = EngineProbe::shared().steps();
        EXPECT_TRUE(waitUntil([&] { return EngineProbe::shared().steps() >= from + frames; }, std::chrono::seconds(60)));
        return EngineProbe::shared().lastFrame();
    }

    TempDir dir;
    fs::path file = dir / "stations/warm-analog.json";
    ProbeModel model;
    StyleDecoder decoder;
};

// A user's experiment: every prompt of the default station rewritten to loud rock.
TEST_F(UserStation, AnEditedPromptIsHeardAfterALiveReload) {
    StderrCapture log;
    auto engine = makeEngine();
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    const EngineProbe::Frame before = firstSecond(*engine);
    const StyleVector was = decoder.decode(before);

    rewritePrompts(file, rockPrompt);
    ASSERT_TRUE(waitUntil([&] { return engine->currentSpec().anchors.at("focus").prompt == rockPrompt; },
                          std::chrono::seconds(60)));
    // Two whole seconds of frames after the reload: the tokens were refreshed for the new epoch.
    const EngineProbe::Frame after = frameAfter(2 * NativeAudioEngine::framesPerChunk);
    const StyleVector now = decoder.decode(after);

    EXPECT_NE(std::vector<std::int32_t>(before.tokens.begin(), before.tokens.begin() + 6),
              std::vector<std::int32_t>(after.tokens.begin(), after.tokens.begin() + 6));
    EXPECT_GE(feature(now, Feature::drums) - feature(was, Feature::drums), 0.3f);
    EXPECT_GE(feature(now, Feature::guitar) - feature(was, Feature::guitar), 0.3f);
    EXPECT_GE(feature(now, Feature::tempo) - feature(was, Feature::tempo), 0.2f);
    EXPECT_LE(feature(now, Feature::electricPiano), feature(was, Feature::electricPiano) - 0.2f);
    EXPECT_EQ(log.count("[Orvane] reloaded station warm-analog from warm-analog.json (words not understood: loud, "
                        "distorted, electric, heavy, rock)\n"),
              1)
        << log.text();

    // Back to the shipped prompts: the stored variants again.
    fs::copy_file(sourceDir() / "config/stations/warm-analog.json", file, fs::copy_options::overwrite_existing);
    removeGates(file);
    bumpMtime(file, 6);
    ASSERT_TRUE(waitUntil([&] { return engine->currentSpec().anchors.at("focus").prompt != rockPrompt; },
                          std::chrono::seconds(60)));
    const StyleVector back = decoder.decode(frameAfter(2 * NativeAudioEngine::framesPerChunk));
    EXPECT_EQ(log.count("[Orvane] reloaded station warm-analog from warm-analog.json\n"), 1) << log.text();
    EXPECT_LT(feature(back, Feature::guitar), 0.2f);
    EXPECT_GT(feature(back, Feature::electricPiano), 0.5f);
    engine->stop();
}

TEST_F(UserStation, ARejectedEditKeepsTheStationAndIsToldOnce) {
    StderrCapture log;
    auto engine = makeEngine();
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    firstSecond(*engine);

    writeFile(file, R"({"anchors": [5]})");
    bumpMtime(file, 3);
    ASSERT_TRUE(waitUntil([&] { return log.count("[Orvane] kept the previous station") > 0; }, std::chrono::seconds(60)))
        << log.text();
    // Later checks of the same broken file stay silent.
    const std::uint64_t steps = EngineProbe::shared().steps();
    std::this_thread::sleep_for(NativeAudioEngine::reloadInterval * 3);
    EXPECT_GT(EngineProbe::shared().steps(), steps) << "the session went on playing";
    EXPECT_EQ(log.count("[Orvane] kept the previous station"), 1) << log.text();
    EXPECT_NE(log.text().find("warm-analog.json does not load (Station warm-analog defines no anchors)"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(engine->currentSpec().stationName, "Warm Analog");

    // A second broken edit is a new edit, told again.
    bumpMtime(file, 9);
    ASSERT_TRUE(waitUntil([&] { return log.count("[Orvane] kept the previous station") == 2; },
                          std::chrono::seconds(60)))
        << log.text();
    engine->stop();
}

// Chord seconds of a harmony text such as "C Lydian · 4.6s".
double chordSecondsOf(const std::string& harmony) {
    std::smatch m;
    if (!std::regex_search(harmony, m, std::regex("([0-9.]+)s$"))) return 0;
    return std::stod(m[1]);
}

// The file's own harmony plays, and a live edit of it is heard like any other change.
TEST_F(UserStation, TheStationsOwnHarmonyPlaysAndFollowsAnEdit) {
    auto writeHarmony = [&](int chordFrames, int mtimeSeconds) {
        json::Json doc = json::parse(readFile(file));
        // One pace for every anchor: the ramping blend leaves the chord length alone.
        json::Json paces = json::Json::object();
        for (const auto& anchor : doc["anchors"]) paces[anchor["id"].get<std::string>()] = 0.5;
        doc["harmony"] = {{"primary_mode", "lydian"},
                          {"alternate_mode", "lydian"},
                          {"chord_frames", chordFrames},
                          {"anchor_pace", paces}};
        writeFile(file, doc.dump(2));
        bumpMtime(file, mtimeSeconds);
    };
    writeHarmony(100, 0);
    auto engine = makeEngine();
    engine->start(MoodModelID::small, model.mlxfn, model.state);
    firstSecond(*engine);
    const std::string first = engine->harmonyText();
    EXPECT_NE(first.find(" Lydian \u00b7 "), std::string::npos) << first;  // warm-analog's own table has no Lydian

    writeHarmony(200, 3);
    ASSERT_TRUE(waitUntil([&] { return engine->currentSpec().harmony->chordFrames == 200; }, std::chrono::seconds(60)));
    frameAfter(2 * NativeAudioEngine::framesPerChunk);
    EXPECT_NEAR(chordSecondsOf(engine->harmonyText()) / chordSecondsOf(first), 2.0, 0.05)
        << first << " then " << engine->harmonyText();
    engine->stop();
}

}  // namespace
}  // namespace orvane::test
