#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "Engine/EngineStatus.h"
#include "Engine/NativeAudioEngine.h"

namespace orvane {

// The offline rendering loop of `render` and `model render`: drives a started engine whose
// sink writes a file as audio arrives (WavFileSink waiting for audio) until `chunks`
// seconds are generated, then has the sink write them out and stops the engine.
class OfflineRender {
public:
    struct Result {
        bool interrupted = false;  // ended early by the caller, with what was rendered
        EngineStatus status;       // the engine's snapshot once the file was written
        NativeAudioEngine::GenerationStats stats;
    };

    // Between checks of the engine: waits a little (about pollInterval) and returns true to
    // end early. Receives the chunks generated so far (for progress).
    using Pause = std::function<bool(std::uint64_t chunks)>;
    static constexpr std::chrono::milliseconds pollInterval{20};
    static constexpr std::chrono::seconds finishTimeout{120};
    static constexpr std::chrono::seconds stopTimeout{10};

    // A failure (the engine's or the sink's error, a session that ended early, a file not
    // finished in time) stops the engine and throws orvane::Error (domain "NativeAudioEngine").
    static Result run(NativeAudioEngine& engine, std::uint64_t chunks, const Pause& pause);
};

}  // namespace orvane
