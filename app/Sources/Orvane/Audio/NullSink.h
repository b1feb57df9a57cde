#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Audio/AudioSink.h"

namespace orvane {

// Discards the audio, pulling it at the pace of a real device (blocks of 512 frames at
// 48 kHz on absolute deadlines), for machines without a sound server. While the source is
// silent it sleeps until wake(), as a corked stream would.
class NullSink final : public AudioSink {
public:
    static constexpr std::size_t kBlockFrames = 512;

    ~NullSink() override;
    void start(AudioRenderSource& source) override;
    void stop() override;
    void wake() override;
    std::string name() const override { return "null"; }

private:
    void run(AudioRenderSource& source);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wakeCond_;
    bool woken_ = false;
    std::atomic<bool> stopRequested_{false};
    std::unique_ptr<float[]> left_, right_;
};

}  // namespace orvane
