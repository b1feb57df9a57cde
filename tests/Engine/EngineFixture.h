#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Audio/AudioSink.h"
#include "Engine/NativeAudioEngine.h"
#include "EngineTestKernel.h"
#include "Support/TestSupport.h"

namespace orvane::test {

// A sink that never pulls: whatever the engine writes stays in the ring.
class HoldingSink final : public AudioSink {
public:
    void start(AudioRenderSource&) override {}
    void stop() override {}
    std::string name() const override { return "holding"; }
};

// A sink that starts and later fails on demand, as a lost sound server does: fail() only
// reports an error, loseConnection() also tells the output, which then asks reconnect()
// until comeBack() lets it succeed.
class BreakingSink final : public AudioSink {
public:
    void start(AudioRenderSource& source) override { source_ = &source; }
    void stop() override {}
    std::string name() const override { return "breaking"; }
    std::optional<Error> runtimeError() const override {
        std::lock_guard guard(mutex_);
        return error_;
    }
    void fail(const std::string& description) {
        std::lock_guard guard(mutex_);
        error_ = Error(ErrorDomain::audioOutputEngine, 5, description);
    }
    void loseConnection(const std::string& description) {
        fail(description);
        source_->connectionLost();
    }
    void comeBack() { back_ = true; }
    bool reconnect() override {
        reconnects_ += 1;
        if (!back_) return false;
        std::lock_guard guard(mutex_);
        error_.reset();
        return true;
    }
    int reconnects() const { return reconnects_; }

private:
    AudioRenderSource* source_ = nullptr;
    std::atomic<bool> back_{false};
    std::atomic<int> reconnects_{0};
    mutable std::mutex mutex_;
    std::optional<Error> error_;
};

// A sink whose start fails like a missing device.
class FailingSink final : public AudioSink {
public:
    void start(AudioRenderSource&) override { throw Error(ErrorDomain::audioOutputEngine, 1, "no device"); }
    void stop() override {}
    std::string name() const override { return "failing"; }
};

// Style assets, stations and probe models in a temporary folder.
//
// Stations (all with one dimension "focus"):
//   alpha: anchors a, b; at the neutral mood a 0.75, b 0.25
//   beta:  anchors a, c; 0.5 each
//   gamma: anchor d
//   jazz:  anchor j (the conductor's jazz profile: strength 1.5, ceiling 3.8)
//   warm-analog: anchor w
// Embeddings: anchor k of the list a, b, c, d, j, w is the unit vector along dimension k
// (a also has a second variant along dimension 6), and level 0 of the codebook holds that
// vector as code k + 1, so a pure anchor tokenizes to code k + 1 at level 0.
class EngineFixture {
public:
    EngineFixture();

    std::filesystem::path stationsDir() const { return dir_ / "stations"; }
    std::filesystem::path rvqURL() const { return assets() / "musiccoca_rvq6.f16"; }
    std::filesystem::path embeddingsURL() const { return assets() / "station_embeddings.json"; }
    const std::filesystem::path& root() const { return dir_.path(); }

    // Writes a station file whose anchors each get bias 1 (so equal weights).
    void writeStation(const std::string& id, const std::vector<std::string>& anchors,
                      const std::string& generationJson = "{}") const;

    std::unique_ptr<NativeAudioEngine> makeEngine(const std::string& station = "alpha",
                                                  std::unique_ptr<AudioSink> sink = std::make_unique<HoldingSink>(),
                                                  MoodModelID model = MoodModelID::small) const;

    ProbeModel probe(const std::map<std::string, std::string>& settings = {}, const std::string& name = "probe") const {
        return writeProbeModel(dir_ / "models", settings, name);
    }

    static int codeOf(const std::string& anchor);  // level-0 code of a pure anchor

private:
    static const std::filesystem::path& assets();
    TempDir dir_;
};

// Polls `condition` every 5 ms for up to `timeout`; true once it holds.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace orvane::test
