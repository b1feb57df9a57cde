/*
 * Follows the recording state of the server's sources from libpulse's threaded main loop. A ready
 * connection subscribes to changes and lists the sources; each event asks for a new listing, and
 * the end of a listing publishes the result. A failed connection is dropped, reported as quiet and
 * tried again from a timer. The callbacks run on the loop's thread with its lock held, which is
 * what guards the context, the timer and the query flags; only the two atomics are read from
 * elsewhere.
 */
#include "Audio/MicrophoneMonitor.h"

#include <pulse/pulseaudio.h>

#include <utility>

namespace orvane {

struct MicrophoneMonitor::Callbacks {
    static void state(pa_context* context, void* userdata) {
        auto& self = *static_cast<MicrophoneMonitor*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            // Subscribing before the first listing leaves no gap: a change made while the list is
            // on its way raises an event and so a second listing.
            pa_context_set_subscribe_callback(context, &Callbacks::event, &self);
            const auto mask =
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
            // Gives up only this reference; the request itself goes on.
            if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
            self.query();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // The server went away: quiet until a new connection says otherwise.
            self.dropContext();
            self.publish(false);
            self.scheduleRetry();
            break;
        default:
            break;
        }
    }

    static void event(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
        static_cast<MicrophoneMonitor*>(userdata)->query();
    }

    // A microphone in use: a real capture source (not a sink's monitor) that some client
    // is recording from.
    static void source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        // libpulse calls this once per source with eol 0, then once more with a positive eol at
        // the end or a negative one on error. After an error the last published state stands.
        auto& self = *static_cast<MicrophoneMonitor*>(userdata);
        if (eol == 0 && info != nullptr) {
            if (info->monitor_of_sink == PA_INVALID_INDEX && info->state == PA_SOURCE_RUNNING) self.seenActive_ = true;
            return;
        }
        self.querying_ = false;
        if (eol > 0) self.publish(self.seenActive_);
        if (std::exchange(self.queryAgain_, false)) self.query();
    }

    static void retry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
        auto& self = *static_cast<MicrophoneMonitor*>(userdata);
        api->time_free(event);
        // Cleared before connect(), because scheduleRetry() does nothing while a timer is set and
        // a failed attempt would then never be repeated.
        self.retry_ = nullptr;
        self.connect();
    }
};

MicrophoneMonitor::MicrophoneMonitor(ChangeHandler onChange) : onChange_(std::move(onChange)) {}

MicrophoneMonitor::~MicrophoneMonitor() { stop(); }

bool MicrophoneMonitor::start() {
    if (loop_ != nullptr) return true;
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    pa_threaded_mainloop_set_name(loop_, "orvane-mic");
    pa_threaded_mainloop_lock(loop_);
    connect();
    pa_threaded_mainloop_unlock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        stop();
        return false;
    }
    return true;
}

void MicrophoneMonitor::stop() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    dropContext();
    if (retry_ != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
        retry_ = nullptr;
    }
    // The lock has to be released before the loop is stopped: stopping waits for the loop's
    // thread, which may itself need the lock to finish.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    // Set directly and not through publish(), so the change handler is not called for a stop.
    active_ = false;
}

void MicrophoneMonitor::connect() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvane microphone monitor");
    if (context_ == nullptr) {
        scheduleRetry();
        return;
    }
    // Counted when the attempt begins, before the server has answered.
    connections_.fetch_add(1, std::memory_order_relaxed);
    pa_context_set_state_callback(context_, &Callbacks::state, this);
    // Connects to the default server without launching one when none is running.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        dropContext();
        scheduleRetry();
    }
}

void MicrophoneMonitor::dropContext() {
    if (context_ == nullptr) return;
    // The callbacks come off first, since disconnecting changes the context's state and would
    // otherwise call back into the teardown.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    querying_ = false;
    queryAgain_ = false;
}

void MicrophoneMonitor::scheduleRetry() {
    if (retry_ != nullptr) return;
    struct timeval when {};
    pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(kRetrySeconds) * PA_USEC_PER_SEC);
    retry_ = pa_threaded_mainloop_get_api(loop_)->time_new(pa_threaded_mainloop_get_api(loop_), &when,
                                                           &Callbacks::retry, this);
}

void MicrophoneMonitor::query() {
    if (context_ == nullptr) return;
    // One listing at a time; events that come meanwhile ask for one more.
    if (querying_) {
        queryAgain_ = true;
        return;
    }
    seenActive_ = false;
    pa_operation* op = pa_context_get_source_info_list(context_, &Callbacks::source, this);
    // querying_ is still false here, so the next event can try again; set any earlier, it would
    // block each later listing on this connection.
    if (op == nullptr) return;
    querying_ = true;
    pa_operation_unref(op);
}

void MicrophoneMonitor::publish(bool active) {
    // The handler hears only changes. As the state starts out false, a first listing without a
    // recording client is not reported.
    if (active_.exchange(active) == active) return;
    if (onChange_) onChange_(active);
}

}  // namespace orvane
