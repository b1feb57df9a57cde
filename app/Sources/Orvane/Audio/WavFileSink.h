#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "Audio/AudioSink.h"

struct sf_private_tag;  // libsndfile's SNDFILE

namespace orvane {

// Writes the stream to an audio file through libsndfile, as fast as the source allows, for
// offline rendering: 48 kHz stereo, as a 32-bit float WAV (RF64 once it passes the 4 GB of
// plain WAV, so there is no length limit) or as a 24-bit FLAC. The header is completed when
// the sink stops.
//
// Pacing:
// - `Pacing::waitForAudio` (the default): the sink renders only frames the source holds
//   (AudioRenderSource::framesReady) and waits in short sleeps otherwise, so nothing is
//   padded with silence and no underrun is counted. Once the source reports end of stream
//   the sink writes what is left, finishes and waitUntilFinished() returns true; the file
//   then holds exactly the audio that was queued.
// - `Pacing::freeRunning`: pulls block after block without waiting; a dry source gives
//   silence (and underruns) like a device would.
class WavFileSink final : public AudioSink {
public:
    enum class Pacing { waitForAudio, freeRunning };
    enum class Container { wav, flac };
    static constexpr std::size_t kBlockFrames = 4'800;

    // `container` defaults to the one `path` names (see containerFor). `shownAs` names the
    // file in messages when `path` is only a way to reach it (a staged file's /proc link);
    // by default the path itself.
    explicit WavFileSink(std::filesystem::path path, Pacing pacing = Pacing::waitForAudio,
                         std::optional<Container> container = std::nullopt, std::filesystem::path shownAs = {});

    // FLAC for a name ending in ".flac" (any case), else WAV.
    static Container containerFor(const std::filesystem::path& path);

    // Writes interleaved stereo samples as a whole file in the same formats. Throws
    // orvane::Error ("AudioOutputEngine" 6).
    static void writeFile(const std::filesystem::path& path, std::span<const float> interleaved);
    ~WavFileSink() override;

    void start(AudioRenderSource& source) override;
    void stop() override;
    std::optional<Error> runtimeError() const override;
    bool waitUntilFinished(std::chrono::milliseconds timeout) override;
    std::string name() const override { return "file:" + shownAs_.string(); }

    // Frames written since the last start.
    std::size_t framesWritten() const noexcept { return framesWritten_.load(); }

private:
    void run(AudioRenderSource& source);
    bool writeBlock(std::size_t frames);
    void finishFile();
    void fail(Error error);

    std::filesystem::path path_;
    std::filesystem::path shownAs_;
    Pacing pacing_;
    Container container_;
    sf_private_tag* file_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<std::size_t> framesWritten_{0};
    std::unique_ptr<float[]> left_, right_, interleaved_;  // one block each, allocated at start

    mutable std::mutex mutex_;
    std::condition_variable finishedCond_;
    bool finished_ = false;
    std::optional<Error> error_;
};

}  // namespace orvane
