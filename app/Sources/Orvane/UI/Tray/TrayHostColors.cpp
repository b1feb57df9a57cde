/*
 * Asks the X server, through xcb, which foreground colour the system tray wants for its icons. The
 * lookup goes from the tray's selection to its owner window, then to that window's colour
 * property, whose raw numbers foregroundFrom() turns into a QColor. Every request here waits for
 * its reply, and a missing owner or property ends in an empty result.
 */
#include "UI/Tray/TrayHostColors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace orvane::ui {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // xcb replies are malloc'd and belong to the caller; free() accepts the null of a failed
    // request.
    std::free(reply);
    return atom;
}

}  // namespace

std::optional<QColor> TrayHostColors::foregroundFrom(const std::uint32_t* values, std::size_t count) {
    if (!values || count < 3) return std::nullopt;
    // Dividing by 257 maps 16 bits exactly onto 8: 0xffff gives 255 and 0x8080 gives 128. Larger
    // values are clamped first, so no channel exceeds 255.
    const auto channel = [](std::uint32_t value) { return int(std::min<std::uint32_t>(value, 0xffff) / 257); };
    return QColor(channel(values[0]), channel(values[1]), channel(values[2]));
}

std::optional<QColor> TrayHostColors::xembedForeground() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11) return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    // The tray of the first screen: where Qt docks the icon on a display of one screen.
    const xcb_atom_t selection = internAtom(connection, "_NET_SYSTEM_TRAY_S0");
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t tray = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(owner);
    if (tray == XCB_WINDOW_NONE) return std::nullopt;
    // The length counts 32-bit units: 12 covers four colours of three channels.
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, tray, internAtom(connection, "_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 0, 12);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    std::optional<QColor> colour;
    if (reply && reply->format == 32) {
        // The value length is in bytes, so 48 bytes make 12 values. The colour is copied out
        // before the reply is freed.
        colour = foregroundFrom(static_cast<const std::uint32_t*>(xcb_get_property_value(reply)),
                                std::size_t(xcb_get_property_value_length(reply)) / 4);
    }
    std::free(reply);
    return colour;
}

}  // namespace orvane::ui
