/*
 * Follows the active window of an X display and reports when the application behind it changes. It
 * holds two connections: events_ hears property changes on the root window and supplies the
 * descriptor to watch, while connection_ carries the property requests. dispatchEvents drains the
 * first, looks up the window through the second and compares the result with last_. A lost server
 * goes through handleLostConnection, which clears last_ and closes both connections, and reconnect
 * then builds them anew.
 */
#include "Signals/X11FrontmostApplicationSource.h"

#include <xcb/xcb.h>
#include <unistd.h>
#include <xcb/xcb_icccm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace orvane {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb hands out replies from malloc, so they are released with free. A null reply is fine here and
// is tested by the callers.
template <typename T>
Reply<T> reply(T* raw) {
    return Reply<T>(raw, &std::free);
}

std::uint32_t internAtom(xcb_connection_t* c, const char* name) {
    // The 0 asks the server to create a name it does not know, so XCB_ATOM_NONE comes back only
    // when the request itself failed.
    auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                         nullptr));
    return r ? r->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

// A connection to `name`, or null when the server cannot be reached.
xcb_connection_t* connectTo(const char* name, int* screenNumber) {
    xcb_connection_t* c = xcb_connect(name, screenNumber);
    if (!xcb_connection_has_error(c)) return c;
    // A failed xcb_connect still returns an object that must be released.
    xcb_disconnect(c);
    return nullptr;
}

}  // namespace

X11FrontmostApplicationSource::X11FrontmostApplicationSource(const std::optional<std::string>& display,
                                                             DesktopEntryIndex entries)
    : entries_(std::move(entries)) {
    const char* name = display ? display->c_str() : std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;
    displayName_ = name;
    connect();
}

X11FrontmostApplicationSource::~X11FrontmostApplicationSource() { disconnect(); }

bool X11FrontmostApplicationSource::connect() {
    int screenNumber = 0;
    connection_ = connectTo(displayName_.c_str(), &screenNumber);
    // Waiting for a reply can move events from the socket into xcb's own queue, where the
    // descriptor no longer shows them. Keeping requests off events_ once it is set up means a
    // readable descriptor can be relied on.
    events_ = connection_ ? connectTo(displayName_.c_str(), nullptr) : nullptr;
    if (events_ == nullptr) {
        // Also releases connection_ when only the second connection failed, so the two are either
        // both open or both null.
        disconnect();
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Walks to the screen the display name selects: ":0.1" gives screenNumber 1 and takes one
    // step.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    activeWindowAtom_ = internAtom(connection_, "_NET_ACTIVE_WINDOW");
    gtkApplicationIDAtom_ = internAtom(connection_, "_GTK_APPLICATION_ID");
    pidAtom_ = internAtom(connection_, "_NET_WM_PID");
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Wait until the selection holds, so that no change after `last_` is read goes unheard.
    // What that round trip queued happened before `last_` and is dropped.
    std::free(xcb_request_check(events_, xcb_change_window_attributes_checked(events_, root_, XCB_CW_EVENT_MASK, &mask)));
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(events_)) std::free(event);
    last_ = frontmostApplication();
    return true;
}

void X11FrontmostApplicationSource::disconnect() {
    if (events_) xcb_disconnect(events_);
    if (connection_) xcb_disconnect(connection_);
    events_ = nullptr;
    connection_ = nullptr;
}

// The state is settled before anyone is told: lost_ is set and the connections are closed, so a
// handler that asks for the descriptor gets -1. Listeners hear of the loss only if an application
// was known.
void X11FrontmostApplicationSource::handleLostConnection() {
    if (lost_ || connection_ == nullptr) return;
    lost_ = true;
    disconnect();
    std::fprintf(stderr, "[Orvane] lost the X display %s; the active application is unknown until it is back\n",
                 displayName_.c_str());
    if (!last_) return;
    last_.reset();
    notifyActivation(last_);
}

bool X11FrontmostApplicationSource::reconnect() {
    if (!lost_) return isConnected();
    if (!connect()) return false;
    lost_ = false;
    std::fprintf(stderr, "[Orvane] the X display %s is back\n", displayName_.c_str());
    // connect() has already filled last_, so the application now in front is announced without
    // waiting for a window change.
    if (last_) notifyActivation(last_);
    return true;
}

bool X11FrontmostApplicationSource::isConnected() const {
    // events_ needs no null check of its own, because connect and disconnect keep both pointers
    // set or null together.
    return connection_ != nullptr && !xcb_connection_has_error(connection_) && !xcb_connection_has_error(events_);
}

int X11FrontmostApplicationSource::fileDescriptor() const {
    return isConnected() ? xcb_get_file_descriptor(events_) : -1;
}

void X11FrontmostApplicationSource::dispatchEvents() {
    if (!isConnected()) {
        handleLostConnection();
        return;
    }
    bool activeWindowChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(events_)) {
        // The top bit marks events sent by another client and is masked off: a PropertyNotify is
        // 28, or 156 when sent, and 156 & 0x7f is 28 again.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // Several changes in one batch lead to a single lookup below, which reads the latest
            // state anyway.
            activeWindowChanged |= (notify->window == root_ && notify->atom == activeWindowAtom_);
        }
        std::free(event);
    }
    // xcb_poll_for_event returns null both for an empty queue and for a broken connection, so the
    // loop's end does not tell which it was.
    if (!isConnected()) {
        handleLostConnection();
        return;
    }
    if (!activeWindowChanged) return;
    // Another window of the same application is no activation.
    auto now = frontmostApplication();
    if (now == last_) return;
    // Stored before the notification, so a handler that leads back here compares against the new
    // application.
    last_ = now;
    notifyActivation(now);
}

std::optional<FrontmostApplicationSource::Application> X11FrontmostApplicationSource::frontmostApplication() {
    // The server sends some events (MappingNotify) to every client; here nobody reads them.
    if (isConnected()) {
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) std::free(event);
    }
    auto window = activeWindow();
    if (!window) return std::nullopt;
    // Orvane's own window in front (the popover): the application before it still counts.
    if (isOwnWindow(*window)) return last_;
    return describe(*window);
}

std::optional<std::uint32_t> X11FrontmostApplicationSource::activeWindow() {
    if (!isConnected() || activeWindowAtom_ == XCB_ATOM_NONE) return std::nullopt;
    auto r = reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, activeWindowAtom_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // The property must hold one 32-bit window id, thus at least 4 bytes. A missing property has
    // type none and fails the first test.
    if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t window = *static_cast<std::uint32_t*>(xcb_get_property_value(r.get()));
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    return window;
}

bool X11FrontmostApplicationSource::isOwnWindow(std::uint32_t window) {
    // A window without a usable process id counts as foreign, so it is described like any other.
    if (pidAtom_ == XCB_ATOM_NONE) return false;
    auto r = reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return false;
    return *static_cast<std::uint32_t*>(xcb_get_property_value(r.get())) == static_cast<std::uint32_t>(::getpid());
}

std::optional<std::string> X11FrontmostApplicationSource::stringProperty(std::uint32_t window, std::uint32_t property) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    // The length is in units of four bytes, so at most 4096 bytes are read and a longer value is
    // cut there. Any type is accepted as long as it is made of 8-bit items.
    auto r = reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), &error));
    std::free(error);
    if (!r || r->format != 8) return std::nullopt;
    // The value need not end in a NUL, so its length comes from the reply; anything from the first
    // NUL on is then dropped.
    std::string value(static_cast<const char*>(xcb_get_property_value(r.get())),
                      static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
    if (auto nul = value.find('\0'); nul != std::string::npos) value.erase(nul);
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> X11FrontmostApplicationSource::windowClass(std::uint32_t window) {
    xcb_icccm_get_wm_class_reply_t wmClass;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_icccm_get_wm_class_reply(connection_, xcb_icccm_get_wm_class(connection_, window), &wmClass, &error)) {
        std::free(error);
        return std::nullopt;
    }
    std::optional<std::string> result;
    // Copied into a string before the wipe below frees the reply that class_name points into. An
    // empty class counts as absent.
    if (wmClass.class_name && *wmClass.class_name) result = wmClass.class_name;
    xcb_icccm_get_wm_class_reply_wipe(&wmClass);
    return result;
}

FrontmostApplicationSource::Application X11FrontmostApplicationSource::describe(std::uint32_t window) {
    const auto wmClass = windowClass(window);
    const auto gtkID = stringProperty(window, gtkApplicationIDAtom_);
    // The GTK id wins over the window class: with "org.example.Editor" and "Editor", the first is
    // looked up. Without a matching desktop entry the candidate itself stays as the identifier,
    // and without either the application is still returned, just unnamed.
    const auto candidate = gtkID ? gtkID : wmClass;
    Application app{candidate, wmClass};
    if (candidate) {
        if (const auto* entry = entries_.find(*candidate)) {
            app.identifier = entry->id;
            if (auto name = entries_.localizedName(*entry)) app.localizedName = name;
        }
    }
    return app;
}

}  // namespace orvane
