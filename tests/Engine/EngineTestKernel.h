#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::test {

// The deterministic step function of the engine tests ("orvane.test.engine-probe"). It
// renders a quiet sine, counts its steps in its state and records what it was sent.
// Settings (text): "step_ms" sleeps in every step, "load_ms" sleeps while the function is
// imported, "fail_at" throws "probe failed at step N" once its state counter reaches N,
// "stall_at" sleeps "stall_ms" (default 300) in the step whose counter is N;
// "pitch_from_style" = 1 makes the sine's pitch 110 Hz × (level-0 style code + 1).
struct EngineProbe {
    struct Frame {
        std::array<std::int32_t, 141> tokens{};
        float temperature = 0;
        std::int32_t topK = 0;
        float cfgMusiccoca = 0;
        float cfgNotes = 0;
        float cfgDrums = 0;
        std::int32_t counter = 0;  // the step counter held in the state (0 after warm-up)
    };

    static EngineProbe& shared();

    void reset();
    Frame lastFrame() const;
    // The most recent frame sent with the counter at 0: the first frame of a session (warm-up
    // frames come before it and are restored away).
    Frame firstFrame() const;
    // Frames recorded since reset() whose counter was at least 0 (warm-up steps included).
    std::uint64_t steps() const { return steps_.load(); }
    // The level-0 style token of every frame recorded since reset(), in order.
    std::vector<std::int32_t> styleCodes() const;
    int liveKernels() const { return liveKernels_.load(); }

    void record(const Frame& frame);
    std::atomic<int> liveKernels_{0};

private:
    mutable std::mutex mutex_;
    Frame last_;
    Frame first_;
    std::vector<std::int32_t> styleCodes_;
    std::atomic<std::uint64_t> steps_{0};
};

struct ProbeModel {
    std::filesystem::path mlxfn;
    std::filesystem::path state;
};

// Writes a function file and a state file for the probe kernel into `dir`.
ProbeModel writeProbeModel(const std::filesystem::path& dir, const std::map<std::string, std::string>& settings = {},
                           const std::string& name = "probe");

}  // namespace orvane::test
