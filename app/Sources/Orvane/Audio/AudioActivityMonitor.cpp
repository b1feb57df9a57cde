#include "Audio/AudioActivityMonitor.h"

#include <pulse/pulseaudio.h>

namespace orvane {

namespace {

// One question to the server on a private, single-threaded main loop that is driven
// by hand, so the whole exchange can be cut off at a deadline.
class SourceProbe {
public:
    SourceProbe() {
        loop_ = pa_mainloop_new();
        if (loop_ != nullptr) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Orvane microphone probe");
    }

    ~SourceProbe() {
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_ != nullptr) pa_mainloop_free(loop_);
    }

    SourceProbe(const SourceProbe&) = delete;
    SourceProbe& operator=(const SourceProbe&) = delete;

    bool run(std::chrono::steady_clock::time_point deadline) {
        if (context_ == nullptr) return false;
        pa_context_set_state_callback(context_, &SourceProbe::onState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        while (!finished_) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0) {
                break;
            }
        }
        return active_;
    }

private:
    static void onState(pa_context* context, void* userdata) {
        auto& self = *static_cast<SourceProbe*>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            pa_operation* op = pa_context_get_source_info_list(context, &SourceProbe::onSource, &self);
            if (op == nullptr) {
                self.finished_ = true;
            } else {
                pa_operation_unref(op);
            }
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            self.finished_ = true;
        }
    }

    // A microphone in use: a real capture source (not a sink's monitor) that some client
    // is recording from.
    static void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto& self = *static_cast<SourceProbe*>(userdata);
        if (eol != 0 || info == nullptr) {
            self.finished_ = true;
            return;
        }
        if (info->monitor_of_sink == PA_INVALID_INDEX && info->state == PA_SOURCE_RUNNING) self.active_ = true;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool finished_ = false;
    bool active_ = false;
};

}  // namespace

bool AudioActivityMonitor::isAnyMicrophoneActive(std::chrono::milliseconds timeout) {
    // The deadline covers setting up the connection too, not only the wait for answers.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    SourceProbe probe;
    return probe.run(deadline);
}

}  // namespace orvane
