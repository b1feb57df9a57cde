#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <QColor>

namespace orvane::ui {

// The colours an XEmbed system tray asks its icons to draw in: the tray's selection owner
// publishes them in _NET_SYSTEM_TRAY_COLORS (foreground, error, warning, success, 16 bits a
// channel). StatusNotifierItem hosts pass none. GUI thread.
class TrayHostColors {
public:
    // The tray's foreground colour on this X display; empty without an X display, without a
    // tray, or when the tray publishes no colours.
    static std::optional<QColor> xembedForeground();
    // The foreground of a _NET_SYSTEM_TRAY_COLORS value (at least three 16-bit channels).
    static std::optional<QColor> foregroundFrom(const std::uint32_t* values, std::size_t count);
};

}  // namespace orvane::ui
