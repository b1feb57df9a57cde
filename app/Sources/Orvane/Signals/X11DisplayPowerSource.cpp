/*
 * Turns the X server's display power state into "display" away reports. A reading comes from the
 * injected query or from queryDPMS, and take passes on only changes. start opens the connection
 * and drops it again if the server lacks DPMS; after that, poll does the work, one request in
 * flight at a time.
 */
#include "Signals/X11DisplayPowerSource.h"

#include <xcb/dpms.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdio>
#include <cstdlib>

namespace orvane {

X11DisplayPowerSource::X11DisplayPowerSource(const std::optional<std::string>& display) : display_(display) {}

X11DisplayPowerSource::X11DisplayPowerSource(Query query) : query_(std::move(query)) {}

X11DisplayPowerSource::~X11DisplayPowerSource() { stop(); }

void X11DisplayPowerSource::start(Handler handler) {
    stop();
    handler_ = std::move(handler);
    if (query_) return;
    const char* name = display_ ? display_->c_str() : std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;
    connection_ = xcb_connect(name, nullptr);
    // xcb_connect returns an object even on failure, so the error must be asked for, and the
    // failed connection still has to be released by disconnect.
    const xcb_query_extension_reply_t* dpms =
        xcb_connection_has_error(connection_) ? nullptr : xcb_get_extension_data(connection_, &xcb_dpms_id);
    if (dpms == nullptr || !dpms->present) disconnect();
}

void X11DisplayPowerSource::stop() {
    disconnect();
    handler_ = nullptr;
    asleep_ = false;
}

void X11DisplayPowerSource::poll() {
    if (!handler_) return;
    take(query_ ? query_() : queryDPMS());
}

void X11DisplayPowerSource::take(std::optional<bool> asleep) {
    // An absent reading keeps the last state. As asleep_ starts false, a first reading of "awake"
    // is not reported.
    if (!handler_ || !asleep || *asleep == asleep_) return;
    asleep_ = *asleep;
    handler_("display", asleep_);
}

void X11DisplayPowerSource::whenStartStateKnown(std::function<void()> ready) {
    if (query_) {
        poll();
    } else if (handler_ && connection_ != nullptr && !xcb_connection_has_error(connection_)) {
        // A request already sent by poll is reused. Its number is then cleared, because a reply
        // can be collected only once.
        if (!pending_) pending_ = xcb_dpms_info(connection_).sequence;
        xcb_dpms_info_cookie_t cookie{*pending_};
        pending_.reset();
        xcb_generic_error_t* error = nullptr;
        if (xcb_dpms_info_reply_t* info = xcb_dpms_info_reply(connection_, cookie, &error)) {
            take(info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON);
            std::free(info);
        }
        std::free(error);
    }
    if (ready) ready();
}

std::optional<bool> X11DisplayPowerSource::queryDPMS() {
    if (connection_ == nullptr) return std::nullopt;
    if (xcb_connection_has_error(connection_)) {
        // The server went away: no display power to read until a new start.
        std::fprintf(stderr, "[Orvane] lost the X display; display power is unknown\n");
        disconnect();
        return std::nullopt;
    }
    // Never a round trip on the caller's thread: the answer to the request sent at the last
    // poll is taken when it has arrived, and the next request goes out.
    std::optional<bool> asleep;
    // Answers lag by one poll: the first poll only sends and returns absent, and the second
    // returns the answer to the first. If none has come, pending_ stays set and no further request
    // is sent.
    if (pending_) {
        void* raw = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection_, *pending_, &raw, &error) == 0) return std::nullopt;  // not yet
        pending_.reset();
        std::free(error);
        if (auto* info = static_cast<xcb_dpms_info_reply_t*>(raw)) {
            asleep = info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON;
            std::free(info);
        }
    }
    pending_ = xcb_dpms_info(connection_).sequence;
    // xcb buffers requests; without the flush this one could sit unsent and the next poll would
    // find no answer.
    xcb_flush(connection_);
    return asleep;
}

void X11DisplayPowerSource::disconnect() {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    pending_.reset();
}

}  // namespace orvane
