/*
 * Polls a running engine until enough chunks exist, then closes the stream, waits for the sink and
 * collects the result. Failures found along the way go through one helper that stops the engine
 * before throwing, so the caller gets it back after a stop request on either path.
 */
#include "Engine/OfflineRender.h"

#include <string>

#include "Shell/Error.h"

namespace orvane {

namespace {

void stopAndWait(NativeAudioEngine& engine) {
    engine.stop();
    engine.waitUntilStopped(OfflineRender::stopTimeout);
}

[[noreturn]] void fail(NativeAudioEngine& engine, const std::string& message) {
    stopAndWait(engine);
    throw Error("NativeAudioEngine", 1, message);
}

}  // namespace

OfflineRender::Result OfflineRender::run(NativeAudioEngine& engine, std::uint64_t chunks, const Pause& pause) {
    Result result;
    for (;;) {
        if (auto error = engine.snapshot().error) fail(engine, *error);
        if (auto sinkError = engine.output().sinkError()) fail(engine, sinkError->description());
        const std::uint64_t done = engine.generationStats().chunks;
        // Tested before the session check, so a session that ends right after its last chunk still
        // counts as complete.
        if (done >= chunks) break;
        if (!engine.isSessionActive()) fail(engine, "Generation ended early");
        if (pause(done)) {
            result.interrupted = true;
            break;
        }
    }
    // The file receives exactly what reached the ring, up to here.
    engine.output().finishStream();
    if (!engine.output().waitUntilFinished(finishTimeout)) fail(engine, "The file sink did not finish writing");
    // Asked again because the last writes can fail after the loop's check.
    if (auto sinkError = engine.output().sinkError()) fail(engine, sinkError->description());
    result.status = engine.snapshot();
    result.stats = engine.generationStats();
    stopAndWait(engine);
    return result;
}

}  // namespace orvane
