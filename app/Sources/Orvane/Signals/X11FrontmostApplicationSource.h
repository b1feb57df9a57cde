#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Signals/DesktopEntryIndex.h"
#include "Signals/FrontmostApplicationSource.h"

struct xcb_connection_t;

namespace orvane {

// The frontmost application on an X11 desktop: the window manager's _NET_ACTIVE_WINDOW,
// identified by _GTK_APPLICATION_ID or WM_CLASS and matched to a desktop entry. Without a
// display (or a window manager that sets the property) no application is ever in front.
//
// Events are not read on a thread of its own: wait for `fileDescriptor` to be readable
// (or just call now and then) and call `dispatchEvents`, which tells observers about each
// change of application. Events come on a connection of their own that makes no requests,
// so a reply never pulls them off the descriptor into xcb's queue unseen. When the server
// goes away the source says so on standard error, closes both connections and reports no
// application until reconnect() finds the server again.
class X11FrontmostApplicationSource : public FrontmostApplicationSource {
public:
    // `display` as in $DISPLAY; absent means $DISPLAY itself.
    explicit X11FrontmostApplicationSource(const std::optional<std::string>& display = std::nullopt,
                                           DesktopEntryIndex entries = DesktopEntryIndex());
    ~X11FrontmostApplicationSource() override;
    X11FrontmostApplicationSource(const X11FrontmostApplicationSource&) = delete;
    X11FrontmostApplicationSource& operator=(const X11FrontmostApplicationSource&) = delete;

    bool isConnected() const;
    int fileDescriptor() const override;  // -1 without a display
    void dispatchEvents() override;
    bool isLost() const override { return lost_; }
    bool reconnect() override;

    std::optional<Application> frontmostApplication() override;

private:
    bool connect();
    void disconnect();
    // The server went away: told once, both connections closed, no application in front.
    void handleLostConnection();
    std::optional<std::uint32_t> activeWindow();
    // Whether a window belongs to this process (its _NET_WM_PID): our popover in front is no
    // change of application.
    bool isOwnWindow(std::uint32_t window);
    std::optional<std::string> stringProperty(std::uint32_t window, std::uint32_t property);
    std::optional<std::string> windowClass(std::uint32_t window);
    Application describe(std::uint32_t window);

    xcb_connection_t* connection_ = nullptr;  // requests and replies
    xcb_connection_t* events_ = nullptr;      // the root window's property changes only
    std::uint32_t root_ = 0;
    std::uint32_t activeWindowAtom_ = 0;
    std::uint32_t gtkApplicationIDAtom_ = 0;
    std::uint32_t pidAtom_ = 0;
    DesktopEntryIndex entries_;
    std::optional<Application> last_;
    std::string displayName_;
    bool lost_ = false;
};

}  // namespace orvane
