#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

// A minimal XEmbed system tray (the freedesktop.org system tray protocol) on an X display:
// it owns the _NET_SYSTEM_TRAY_S0 selection, announces itself to the clients, takes every
// icon that asks to dock into a window of its own, and can click an icon the way a tray
// passes a click on. One thread reads its events. The panel is `panelRgb` (0xRRGGBB); with
// `foregroundRgb` the tray publishes it as the icons' colour (_NET_SYSTEM_TRAY_COLORS).
class XEmbedTrayHost {
public:
    explicit XEmbedTrayHost(const std::string& display, std::uint32_t panelRgb = 0,
                            std::optional<std::uint32_t> foregroundRgb = std::nullopt);
    ~XEmbedTrayHost();
    XEmbedTrayHost(const XEmbedTrayHost&) = delete;
    XEmbedTrayHost& operator=(const XEmbedTrayHost&) = delete;

    bool running() const { return tray_ != 0; }
    // The first icon window that docked, waiting up to `timeout` for one.
    std::optional<xcb_window_t> waitForIcon(std::chrono::milliseconds timeout);
    // A press and release of `button` (1 left, 2 middle, 3 right) in the icon's middle.
    void click(xcb_window_t icon, int button);
    // What the icon window shows, as 0xRRGGBB pixels row by row (empty when it cannot be read).
    std::vector<std::uint32_t> iconPixels(xcb_window_t icon, int& width, int& height);

private:
    void run();
    xcb_atom_t atom(const char* name);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t tray_ = 0;
    xcb_atom_t opcode_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<xcb_window_t> icons_;
};

}  // namespace orvane::test
