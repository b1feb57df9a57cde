/*
 * Plays a window manager towards one X display by writing the properties that other clients read.
 * The constructor connects, takes the root of the display's first screen and interns the atoms
 * used again and again. Tests then create windows and name one as active on the root; the calls
 * that change a pid or the active window return only once the server has handled them. All
 * requests share one connection, which the server handles in order, so a window created earlier
 * exists by the time it is activated.
 */
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <optional>
#include <string>

namespace orvane::test {

// The window manager's part: client windows with their class and application id, and the
// root window's _NET_ACTIVE_WINDOW.
class FakeWindowManager {
public:
    explicit FakeWindowManager(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        activeWindow_ = atom("_NET_ACTIVE_WINDOW");
        gtkApplicationID_ = atom("_GTK_APPLICATION_ID");
        utf8String_ = atom("UTF8_STRING");
    }
    // Closing the connection makes the server destroy the windows created through it.
    ~FakeWindowManager() { xcb_disconnect(connection_); }

    bool connected() const { return !xcb_connection_has_error(connection_); }

    // The window is never mapped. An empty `windowClass` leaves WM_CLASS unset, whereas an empty
    // but present `gtkID` still sets its property, with zero length.
    xcb_window_t createWindow(const std::string& instance, const std::string& windowClass,
                              const std::optional<std::string>& gtkID = std::nullopt) {
        xcb_window_t w = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!windowClass.empty()) {
            // WM_CLASS holds two strings, each ended by a zero byte: "a" and "B" give the 4 bytes
            // a, 0, B, 0.
            const std::string value = instance + '\0' + windowClass + '\0';
            xcb_icccm_set_wm_class(connection_, w, static_cast<std::uint32_t>(value.size()), value.data());
        }
        if (gtkID) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, gtkApplicationID_, utf8String_, 8,
                                static_cast<std::uint32_t>(gtkID->size()), gtkID->data());
        }
        xcb_flush(connection_);
        return w;
    }

    // Marks a window as a process's own (_NET_WM_PID), as toolkits do.
    void setProcess(xcb_window_t window, std::uint32_t pid) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        sync();
    }

    void activate(xcb_window_t window) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, activeWindow_, XCB_ATOM_WINDOW, 32, 1, &window);
        sync();
    }

    // Leaves the root without the property, unlike activating window 0, which keeps it with the
    // value 0.
    void removeActiveWindowProperty() {
        xcb_delete_property(connection_, root_, activeWindow_);
        sync();
    }

private:
    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the name if it is new. The reply belongs to the caller,
        // hence the free.
        auto* r = xcb_intern_atom_reply(connection_,
                                        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(strlen(name)), name),
                                        nullptr);
        xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(r);
        return a;
    }
    // A round trip, so the server has applied every request before the test goes on.
    void sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_atom_t activeWindow_, gtkApplicationID_, utf8String_;
};

}  // namespace orvane::test
