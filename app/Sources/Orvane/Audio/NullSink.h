#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "Audio/AudioSink.h"

namespace orvane {

// Discards the audio, pulling it at the pace of a real device (blocks of 512 frames at
// 48 kHz on absolute deadlines), for machines without a sound server.
class NullSink final : public AudioSink {
public:
    static constexpr std::size_t kBlockFrames = 512;

    ~NullSink() override;
    void start(AudioRenderSource& source) override;
    void stop() override;
    std::string name() const override { return "null"; }

private:
    void run(AudioRenderSource& source);

    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::unique_ptr<float[]> left_, right_;
};

}  // namespace orvane
