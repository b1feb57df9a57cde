/*
 * Plays a render source by answering the sound server's requests for audio on libpulse's main-loop
 * thread. When the source falls silent the stream is corked instead of fed; wake() then has a
 * helper thread uncork it and answer the request left open. A failure while connecting makes
 * start() throw or reconnect() return false, whereas a later one is recorded and reported to the
 * source, whose owner may call reconnect(). Where both are needed, connectionMutex_ is taken
 * before the main-loop lock; the callbacks run with the latter held and must not take the former.
 */
#include "Audio/PulseAudioSink.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <utility>

namespace orvane {

namespace {
constexpr pa_sample_spec kSpec = {PA_SAMPLE_FLOAT32LE, AudioSink::kSampleRate, AudioSink::kChannels};
constexpr std::size_t kBytesPerFrame = sizeof(float) * AudioSink::kChannels;
// 2 s at 48 kHz: 96,000 frames.
constexpr auto kFramesUntilSteadyBuffer =
    static_cast<std::size_t>(PulseAudioSink::kSteadyAfterSeconds * AudioSink::kSampleRate);

// A playback buffer of `latencyMs` in all; the server picks the rest.
pa_buffer_attr bufferOf(int latencyMs) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // At 8 bytes a frame, 150 ms is 57,600 bytes and 300 ms is 115,200. The fields set to -1 leave
    // the choice to the server.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(latencyMs) * PA_USEC_PER_MSEC, &kSpec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    return attr;
}

// True for failure as well as success, so that a wait ends either way; the caller has to check
// which it was.
bool contextDone(pa_context_state_t s) { return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s); }
bool streamDone(pa_stream_state_t s) { return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s); }

// Lets go of an operation nobody waits for; it still completes. Null means that libpulse could not
// issue it.
void finish(pa_operation* operation) {
    if (operation != nullptr) pa_operation_unref(operation);
}
}  // namespace

// libpulse calls back on its main-loop thread with the sink as user data.
struct PulseAudioSink::Callbacks {
    static PulseAudioSink& sink(void* userdata) { return *static_cast<PulseAudioSink*>(userdata); }

    // Before playing_ is set, a failure is only recorded, and the waiting waitForReady() throws
    // it. Afterwards it is a loss the source hears of. connectionLost() clears playing_, so when
    // context and stream both fail, the source is told once.
    static void contextState(pa_context* context, void* userdata) {
        PulseAudioSink& self = sink(userdata);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            std::string reason = pa_strerror(pa_context_errno(context));
            self.recordFailure(self.playing_ ? "Lost connection to the sound server: " + reason : reason);
            if (self.playing_) self.connectionLost();
        }
        // Wakes the waits in waitForReady() and latency(), which check their own conditions again.
        pa_threaded_mainloop_signal(self.mainloop_, 0);
    }

    static void streamState(pa_stream* stream, void* userdata) {
        PulseAudioSink& self = sink(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            std::string reason = pa_strerror(pa_context_errno(self.context_));
            self.recordFailure(self.playing_ ? "The sound server ended the playback stream: " + reason : reason);
            if (self.playing_) self.connectionLost();
        }
        pa_threaded_mainloop_signal(self.mainloop_, 0);
    }

    static void writeRequest(pa_stream*, std::size_t bytes, void* userdata) { sink(userdata).writeRequested(bytes); }

    static void underflow(pa_stream*, void* userdata) {
        sink(userdata).underflows_.fetch_add(1, std::memory_order_relaxed);
    }

    static void timingUpdated(pa_stream*, int, void* userdata) { pa_threaded_mainloop_signal(sink(userdata).mainloop_, 0); }

    static void bufferChanged(pa_stream* stream, int, void* userdata) { sink(userdata).noteGrantedBuffer(stream); }

    // Ends the wait in latency() when the server does not answer; this is no failure of the
    // connection, so nothing is recorded.
    static void latencyQueryTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        PulseAudioSink& self = sink(userdata);
        self.latencyQueryExpired_ = true;
        pa_threaded_mainloop_signal(self.mainloop_, 0);
    }

    static void timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        PulseAudioSink& self = sink(userdata);
        // The deadline may pass just after the stream became ready, before start() has
        // woken up to cancel it: that is no failure.
        if (self.stream_ != nullptr && pa_stream_get_state(self.stream_) == PA_STREAM_READY) return;
        // Sets failed_, which ends either wait in waitForReady(), and supplies the text of the
        // error thrown there.
        self.recordFailure("The sound server did not answer in time");
        pa_threaded_mainloop_signal(self.mainloop_, 0);
    }
};

PulseAudioSink::PulseAudioSink(std::string applicationName, std::chrono::milliseconds connectTimeout)
    : applicationName_(std::move(applicationName)), connectTimeout_(connectTimeout) {}

PulseAudioSink::~PulseAudioSink() { stop(); }

void PulseAudioSink::start(AudioRenderSource& source) {
    // A joinable helper marks the sink as started. It is created last, so a start() that threw can
    // simply be called again.
    if (waker_.joinable()) return;
    if (!pa_sample_spec_valid(&kSpec)) {
        throw Error(ErrorDomain::audioOutputEngine, 1, "Failed to construct 48 kHz stereo audio format");
    }
    // The source and block buffers have to be in place before connect(): the server may ask for
    // audio as soon as the stream is ready, before connect() has returned.
    source_ = &source;
    left_ = std::make_unique<float[]>(kMaxBlockFrames);
    right_ = std::make_unique<float[]>(kMaxBlockFrames);
    underflows_ = 0;
    connections_ = 0;
    {
        std::lock_guard guard(errorMutex_);
        error_.reset();
    }
    {
        std::lock_guard guard(connectionMutex_);
        try {
            connect();
        } catch (...) {
            // connect() may have stopped half way; teardown() releases whichever objects exist.
            teardown();
            throw;
        }
    }
    {
        std::lock_guard guard(wakeMutex_);
        stopping_ = wakeRequested_ = false;
        serving_ = true;
    }
    waker_ = std::thread([this] { serveWakes(); });
    pthread_setname_np(waker_.native_handle(), "orvane-pulse");
}

void PulseAudioSink::stop() {
    if (!waker_.joinable()) return;
    {
        std::lock_guard guard(wakeMutex_);
        stopping_ = true;
        serving_ = false;
    }
    wakeCond_.notify_all();
    // Joined before connectionMutex_ is taken, because the helper may be in uncork() waiting for
    // that mutex.
    waker_.join();
    std::lock_guard guard(connectionMutex_);
    teardown();
    // Cleared only after teardown() has stopped the main-loop thread, whose callbacks use the
    // source.
    source_ = nullptr;
}

// Falls back to the granted buffer length when there is no live connection, the query fails or
// runs out of time, or the result is flagged negative.
std::chrono::microseconds PulseAudioSink::latency() const {
    const std::chrono::microseconds granted(latencyMicroseconds_.load(std::memory_order_relaxed));
    // Keeps the connection from being torn down during the query. The wait below releases the
    // main-loop lock but not this mutex, so stop(), reconnect() and uncork() can be held up for as
    // long as the query lasts.
    std::lock_guard guard(connectionMutex_);
    if (mainloop_ == nullptr || !playing_) return granted;
    auto* self = const_cast<PulseAudioSink*>(this);  // libpulse's user data is not const
    pa_threaded_mainloop_lock(mainloop_);
    std::chrono::microseconds measured = granted;
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        // Reset under the main-loop lock before the timer exists, so an earlier query's expiry
        // cannot end this one.
        latencyQueryExpired_ = false;
        pa_operation* update = pa_stream_update_timing_info(stream_, &Callbacks::timingUpdated, self);
        pa_time_event* deadline =
            pa_context_rttime_new(context_, pa_rtclock_now() + std::chrono::microseconds(kLatencyQueryTimeout).count(),
                                  &Callbacks::latencyQueryTimeout, self);
        while (update != nullptr && pa_operation_get_state(update) == PA_OPERATION_RUNNING && !latencyQueryExpired_) {
            pa_threaded_mainloop_wait(mainloop_);
        }
        if (deadline != nullptr) pa_threaded_mainloop_get_api(mainloop_)->time_free(deadline);
        const bool answered = update != nullptr && pa_operation_get_state(update) == PA_OPERATION_DONE;
        if (update != nullptr) {
            // A late answer then no longer calls timingUpdated().
            if (!answered) pa_operation_cancel(update);
            pa_operation_unref(update);
        }
        pa_usec_t usec = 0;
        int negative = 0;
        if (answered && pa_stream_get_latency(stream_, &usec, &negative) == 0 && negative == 0) {
            measured = std::chrono::microseconds(static_cast<std::int64_t>(usec));
        }
    }
    pa_threaded_mainloop_unlock(mainloop_);
    return measured;
}

// The first failure stays readable until the next start() or a successful reconnect() clears it.
std::optional<Error> PulseAudioSink::runtimeError() const {
    std::lock_guard guard(errorMutex_);
    return error_;
}

// Hands the uncorking to the helper, so the caller never waits for the main loop.
void PulseAudioSink::wake() {
    {
        std::lock_guard guard(wakeMutex_);
        if (!serving_) return;
        // Several wakes before the helper gets to run become one uncork.
        wakeRequested_ = true;
    }
    wakeCond_.notify_all();
}

// Helper: uncorks the stream.
void PulseAudioSink::uncork() {
    std::lock_guard guard(connectionMutex_);
    // A connection being made or torn down starts uncorked anyway.
    if (mainloop_ == nullptr) return;
    pa_threaded_mainloop_lock(mainloop_);
    if (corked_ && stream_ != nullptr) {
        // What the server still holds is the end of the fade-out: drop it, then play, from
        // the short buffer again so the music comes back as quickly as it started.
        finish(pa_stream_flush(stream_, nullptr, nullptr));
        if (steadyBuffer_) askForBuffer(kStartLatencyMs);
        // Needed when the short buffer is still in use, as askForBuffer() is then skipped: the
        // count to the long buffer starts over at 96,000 frames.
        framesUntilSteadyBuffer_ = kFramesUntilSteadyBuffer;
        finish(pa_stream_cork(stream_, 0, nullptr, nullptr));
        // Cleared before the owed request is answered: if the source is silent again by then,
        // writeRequested() calls cork(), which does nothing while this flag is set.
        corked_ = false;
        // A request the stream corked on instead of answering is still owed, and the server
        // asks again only for what it has not asked for yet: answer it now.
        if (const std::size_t owed = pa_stream_writable_size(stream_); owed != static_cast<std::size_t>(-1)) {
            writeRequested(owed);
        }
    }
    pa_threaded_mainloop_unlock(mainloop_);
}

// Main-loop thread: the connection is gone; the source decides about connecting again.
void PulseAudioSink::connectionLost() {
    // Runs on the main-loop thread with its lock held, so the source must not call reconnect() or
    // stop() from this notification: both stop that very thread. It should pass the news on to
    // another thread.
    playing_ = false;
    source_->connectionLost();
}

// Waits for wakes and uncorks, until the sink stops.
void PulseAudioSink::serveWakes() {
    std::unique_lock guard(wakeMutex_);
    for (;;) {
        wakeCond_.wait(guard, [this] { return stopping_ || wakeRequested_; });
        if (stopping_) return;
        // Cleared before unlocking, so a wake that arrives during uncork() causes another round.
        // The mutex is released meanwhile to keep wake() from waiting on the connection.
        wakeRequested_ = false;
        guard.unlock();
        uncork();
        guard.lock();
    }
}

// Drops the dead connection and makes a new one, to the same source.
bool PulseAudioSink::reconnect() {
    // Call this only between start() and stop(), as the callbacks need source_. On failure
    // everything is torn down again, so a further attempt can follow, and the recorded error
    // stays.
    std::lock_guard guard(connectionMutex_);
    teardown();
    failed_ = false;
    try {
        connect();
    } catch (const Error&) {
        teardown();
        return false;
    }
    std::lock_guard errorGuard(errorMutex_);
    error_.reset();
    return true;
}

// Connects the context and the playback stream, waiting (bounded) for both to be ready.
void PulseAudioSink::connect() {
    failed_ = false;
    playing_ = false;
    corked_ = false;
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) throw Error(ErrorDomain::audioOutputEngine, 2, "Could not create the PulseAudio main loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), applicationName_.c_str());
    if (context_ == nullptr) throw Error(ErrorDomain::audioOutputEngine, 2, "Could not create a PulseAudio context");
    // Set before connecting, so that no change of state is missed.
    pa_context_set_state_callback(context_, &Callbacks::contextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw Error(ErrorDomain::audioOutputEngine, 2,
                    std::string("Could not connect to the sound server: ") + pa_strerror(pa_context_errno(context_)));
    }
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        throw Error(ErrorDomain::audioOutputEngine, 2, "Could not start the PulseAudio main loop");
    }
    // From here on the loop thread is running, and context and stream may be touched only under
    // its lock.
    pa_threaded_mainloop_lock(mainloop_);
    // One deadline covers both the context and the stream: with the default, 5 s for the two
    // together.
    pa_time_event* deadline = pa_context_rttime_new(
        context_, pa_rtclock_now() + std::chrono::microseconds(connectTimeout_).count(), &Callbacks::timeout, this);
    try {
        waitForReady();
    } catch (...) {
        if (deadline != nullptr) pa_threaded_mainloop_get_api(mainloop_)->time_free(deadline);
        // The caller's teardown() stops the loop thread, which must not be done while holding this
        // lock.
        pa_threaded_mainloop_unlock(mainloop_);
        throw;
    }
    if (deadline != nullptr) pa_threaded_mainloop_get_api(mainloop_)->time_free(deadline);
    // The lock has been held since the stream was seen ready, so no failure can slip in between;
    // one that comes later counts as a loss.
    playing_ = true;
    connections_.fetch_add(1);
    pa_threaded_mainloop_unlock(mainloop_);
}

// With the main loop locked: context ready, then the stream connected and ready.
void PulseAudioSink::waitForReady() {
    // Prefers the recorded failure, such as the timeout, and otherwise uses libpulse's last error.
    auto startFailure = [this](const std::string& what) {
        auto error = runtimeError();
        std::string detail = error ? error->description() : std::string(pa_strerror(pa_context_errno(context_)));
        return Error(ErrorDomain::audioOutputEngine, 2, what + detail);
    };
    while (!contextDone(pa_context_get_state(context_)) && !failed_) pa_threaded_mainloop_wait(mainloop_);
    // The wait also ends on a timeout, so the state itself decides.
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        throw startFailure("Could not connect to the sound server: ");
    }

    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    stream_ = pa_stream_new(context_, "Orvane playback", &kSpec, &map);
    if (stream_ == nullptr) throw startFailure("Could not create the playback stream: ");
    pa_stream_set_state_callback(stream_, &Callbacks::streamState, this);
    pa_stream_set_write_callback(stream_, &Callbacks::writeRequest, this);
    pa_stream_set_underflow_callback(stream_, &Callbacks::underflow, this);

    const pa_buffer_attr attr = bufferOf(kStartLatencyMs);
    steadyBuffer_ = false;
    framesUntilSteadyBuffer_ = kFramesUntilSteadyBuffer;
    // No automatic timing updates: nothing reads them, and they would wake the main loop
    // about once a second while the stream is corked.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    // The null device name selects the server's default output.
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        throw startFailure("Could not open the playback stream: ");
    }
    while (!streamDone(pa_stream_get_state(stream_)) && !failed_) pa_threaded_mainloop_wait(mainloop_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) throw startFailure("Could not open the playback stream: ");
    // The server may grant a length other than the one asked for; bufferChanged() reports only
    // later requests.
    noteGrantedBuffer(stream_);
}

// Main-loop lock held.
void PulseAudioSink::noteGrantedBuffer(pa_stream* stream) {
    // 57,600 bytes are stored as 150,000 microseconds. Without attributes the previous value
    // stays.
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream); granted != nullptr) {
        latencyMicroseconds_ = static_cast<std::int64_t>(pa_bytes_to_usec(granted->tlength, &kSpec));
    }
}

void PulseAudioSink::askForBuffer(int latencyMs) {
    const pa_buffer_attr attr = bufferOf(latencyMs);
    finish(pa_stream_set_buffer_attr(stream_, &attr, &Callbacks::bufferChanged, this));
    // Set on asking, not on the server's answer, so writeRequested() does not repeat the request
    // with every block.
    steadyBuffer_ = latencyMs == kSteadyLatencyMs;
    framesUntilSteadyBuffer_ = kFramesUntilSteadyBuffer;
}

void PulseAudioSink::teardown() {
    if (mainloop_ == nullptr) return;
    // Cleared first, so that nothing that happens during the teardown is reported to the source as
    // a loss.
    playing_ = false;
    pa_threaded_mainloop_lock(mainloop_);
    if (stream_ != nullptr) {
        // The callbacks go before the disconnect; otherwise the stream's own ending would be
        // recorded as a failure.
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // Stopping joins the loop thread, which may need this lock to finish, so holding it here would
    // deadlock.
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
}

void PulseAudioSink::recordFailure(const std::string& description) {
    // Ends a wait in waitForReady(). Only the first description is kept, since one lost connection
    // can show up as several failures.
    failed_ = true;
    std::lock_guard guard(errorMutex_);
    if (!error_) error_ = Error(ErrorDomain::audioOutputEngine, 5, description);
}

// Main-loop thread: stops asking for audio while the source stays silent.
void PulseAudioSink::cork() {
    if (corked_) return;
    // Not waited for: this can run on the main-loop thread, which would have to process the answer
    // itself.
    finish(pa_stream_cork(stream_, 1, nullptr, nullptr));
    corked_ = true;
}

// Main-loop thread: renders what the server asks for in blocks and hands it over
// interleaved, writing straight into libpulse's own buffer.
void PulseAudioSink::writeRequested(std::size_t bytes) {
    float* buffers[2] = {left_.get(), right_.get()};
    // A request for 115,200 bytes is 14,400 frames: three blocks of 4,096 and one of 2,112, if
    // libpulse grants each in full. A rest smaller than a frame is left unanswered.
    while (bytes >= kBytesPerFrame) {
        // Checked before each block, so a long request can stop part way; uncork() later reads the
        // rest from the stream's writable size.
        if (source_->isSilent()) {
            cork();
            return;
        }
        void* data = nullptr;
        std::size_t size = std::min(bytes, kMaxBlockFrames * kBytesPerFrame);
        if (pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr) return;
        // libpulse may hand out more than was asked for; writing only what was requested
        // keeps the latency and the count of bytes still owed exact.
        const std::size_t frames = std::min({size, bytes, kMaxBlockFrames * kBytesPerFrame}) / kBytesPerFrame;
        if (frames == 0) {
            // A begun write has to be either written or cancelled.
            pa_stream_cancel_write(stream_);
            return;
        }
        source_->render(buffers, 2, frames);
        auto* out = static_cast<float*>(data);
        for (std::size_t i = 0; i < frames; ++i) {
            out[2 * i] = left_[i];
            out[2 * i + 1] = right_[i];
        }
        if (pa_stream_write(stream_, data, frames * kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        bytes -= frames * kBytesPerFrame;
        if (!steadyBuffer_) {
            // With full blocks, 1,792 of the 96,000 frames remain after 23 blocks, and the 24th
            // asks for the long buffer. The comparison also keeps the unsigned subtraction below
            // from wrapping.
            if (frames >= framesUntilSteadyBuffer_) {
                askForBuffer(kSteadyLatencyMs);
            } else {
                framesUntilSteadyBuffer_ -= frames;
            }
        }
    }
}

}  // namespace orvane
