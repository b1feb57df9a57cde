/*
 * Builds the small, predictable world in which the engine tests run: style embeddings, a codebook
 * and station files whose results can be worked out by hand. The position of an anchor in one list
 * fixes both its embedding axis and its codebook row, so the code that comes out of the tokenizer
 * tells which anchor went in. The assets are written once per process and shared, whereas each
 * fixture writes stations into its own folder. Engines are then created from those paths with a
 * sink chosen by the test.
 */
#include "EngineFixture.h"

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::test {

namespace fs = std::filesystem;

namespace {

// The order matters: the index of an anchor is its axis, and the index plus one is its code. The
// axes in writeAssets are written as plain numbers and must be kept in step with it.
const std::vector<std::string> anchorIDs = {"a", "b", "c", "d", "j", "w"};
constexpr std::size_t dimension = 768;

// Encodes three bytes as four characters of 6 bits each. One byte left over gives two characters
// and "==", two give three characters and "=".
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes above 127 from being sign-extended, which would
        // set the higher bits of the group.
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Gives the raw float bytes of a vector that is 1 at the axis and 0 elsewhere. The axis must be
// below 768. The 3072 bytes divide evenly into 1024 groups, so the text has no padding.
std::string unitVectorBase64(std::size_t axis) {
    std::vector<float> v(dimension, 0.0f);
    v[axis] = 1.0f;
    std::string bytes(dimension * sizeof(float), '\0');
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return base64(bytes);
}

void writeAssets(const fs::path& dir) {
    fs::create_directories(dir);
    // Codebooks: all zeros except code k + 1 of level 0, the unit vector along axis k.
    std::vector<std::uint16_t> halves(6 * 1024 * dimension, 0);
    // The loop includes k = 6, one past the last anchor, for the second variant of "a". Row k + 1
    // starts at (k + 1) * 768, so anchor "c" with k = 2 sets element 3 * 768 + 2. Row 0 stays
    // zero.
    for (std::size_t k = 0; k <= anchorIDs.size(); ++k) halves[(k + 1) * dimension + k] = 0x3C00;  // 1.0
    std::ofstream rvq(dir / "musiccoca_rvq6.f16", std::ios::binary);
    rvq.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
    // Closed here so that the data is flushed before an engine reads the file.
    rvq.close();

    // Makes one embedding entry with a variant for each axis given.
    auto record = [](std::initializer_list<std::size_t> axes) {
        nlohmann::json variants = nlohmann::json::array();
        for (std::size_t axis : axes) variants.push_back(unitVectorBase64(axis));
        return nlohmann::json{{"variants_f32_b64", variants}};
    };
    nlohmann::json stations = {
        {"alpha", {{"a", record({0, 6})}, {"b", record({1})}}},
        {"beta", {{"a", record({0, 6})}, {"c", record({2})}}},
        {"gamma", {{"d", record({3})}}},
        {"jazz", {{"j", record({4})}}},
        {"warm-analog", {{"w", record({5})}}},
    };
    writeFile(dir / "station_embeddings.json", nlohmann::json{{"stations", stations}}.dump());
}

}  // namespace

const fs::path& EngineFixture::assets() {
    static TempDir dir;
    // The initializer of a static runs once, even with several threads, so the assets are written
    // on the first call alone. Later fixtures share them, so a test must not modify these files.
    static const bool written = (writeAssets(dir.path()), true);
    (void)written;
    static const fs::path path = dir.path();
    return path;
}

// Gives the list index plus one, so "c" gives 3. The anchor must be in the list: an unknown one
// gives 7, the code of the second variant of "a".
int EngineFixture::codeOf(const std::string& anchor) {
    auto it = std::find(anchorIDs.begin(), anchorIDs.end(), anchor);
    return static_cast<int>(it - anchorIDs.begin()) + 1;
}

EngineFixture::EngineFixture() {
    assets();
    // Written out by hand because writeStation gives equal biases. With focus at the neutral 0.5,
    // "a" gets 0.25 + 1 * 0.5 = 0.75 and "b" keeps 0.25.
    nlohmann::json alpha = {
        {"station", {{"id", "alpha"}, {"name", "Alpha"}}},
        {"anchors", {{{"id", "a"}, {"prompt", "pa"}}, {{"id", "b"}, {"prompt", "pb"}}}},
        {"rules", {{"a", {{"bias", 0.25}, {"from", {{"focus", 1}}}}}, {"b", {{"bias", 0.25}}}}},
        {"dimensions", {{"focus", {}}}},
    };
    writeFile(stationsDir() / "alpha.json", alpha.dump());
    writeStation("beta", {"a", "c"});
    writeStation("gamma", {"d"});
    writeStation("jazz", {"j"});
    writeStation("warm-analog", {"w"});
}

// The prompt is "p" plus the anchor ID. The generation text must be valid JSON, as parsing throws
// otherwise and no file is written.
void EngineFixture::writeStation(const std::string& id, const std::vector<std::string>& anchors,
                                 const std::string& generationJson) const {
    nlohmann::json anchorList = nlohmann::json::array();
    nlohmann::json rules = nlohmann::json::object();
    for (const std::string& a : anchors) {
        anchorList.push_back({{"id", a}, {"prompt", "p" + a}});
        rules[a] = {{"bias", 1}};
    }
    nlohmann::json station = {
        {"station", {{"id", id}, {"name", id}}},
        {"anchors", anchorList},
        {"rules", rules},
        {"dimensions", {{"focus", {}}}},
        {"generation", nlohmann::json::parse(generationJson)},
    };
    writeFile(stationsDir() / (id + ".json"), station.dump());
}

std::unique_ptr<NativeAudioEngine> EngineFixture::makeEngine(const std::string& station,
                                                             std::unique_ptr<AudioSink> sink,
                                                             MoodModelID model) const {
    // The engine takes over the sink. A test that wants to control it later has to keep a raw
    // pointer from before the call, valid while the engine keeps the sink.
    return std::make_unique<NativeAudioEngine>(stationsDir(), rvqURL(), embeddingsURL(), station, model,
                                               std::move(sink));
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline catches a condition that came true during the final sleep,
    // and means that a zero timeout still tests once.
    return condition();
}

}  // namespace orvane::test
