/*
 * Plays the system tray for tests: it claims the tray selection on an X display, embeds the icons
 * that ask to dock, and lets a test read their pixels or click them. The constructor does the
 * whole handshake and starts the event thread as its last step, so tray_ is set only when the
 * selection was won. The thread appends docked windows to icons_ under the mutex, and waitForIcon
 * polls that list from the test's thread. The test then passes the window it got to iconPixels or
 * click, which use the same connection.
 */
#include "XEmbedTrayHost.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>

namespace orvane::test {

namespace {
constexpr std::uint32_t requestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr std::uint16_t iconSide = 24;
}  // namespace

XEmbedTrayHost::XEmbedTrayHost(const std::string& display, std::uint32_t panelRgb,
                               std::optional<std::uint32_t> foregroundRgb) {
    int screenNumber = 0;
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    // A failed xcb_connect still returns a connection object, which the destructor has to release.
    // tray_ stays 0, so running() reports false.
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The screen number comes from the display string. For ":5.1" it is 1, so the iterator steps
    // once, and the selection name ends in S1.
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    const xcb_atom_t selection = atom(selectionName.c_str());
    opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
    const xcb_atom_t manager = atom("MANAGER");

    const xcb_window_t window = xcb_generate_id(connection_);
    // The display's TrueColor root visual: a pixel is its 0xRRGGBB value.
    const std::uint32_t values[] = {panelRgb, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    // Four icon cells wide, 96 by 24 pixels.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 4 * iconSide, iconSide, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    if (foregroundRgb) {
        // Foreground, error, warning, success: 16 bits a channel. Only the first is asked for here.
        std::uint32_t colours[12];
        // Takes red, green and blue in turn through shifts of 16, 8 and 0, and repeats them for
        // all four colours. Multiplying by 257 spreads 8 bits over 16: 0xff becomes 0xffff and
        // 0x33 becomes 0x3333.
        for (int i = 0; i < 12; ++i) colours[i] = ((*foregroundRgb >> (16 - 8 * (i % 3))) & 0xff) * 257;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_SYSTEM_TRAY_COLORS"),
                            XCB_ATOM_CARDINAL, 32, 12, colours);
    }
    xcb_map_window(connection_, window);
    xcb_set_selection_owner(connection_, window, selection, XCB_CURRENT_TIME);
    // Setting the owner gives no result of its own, so the server is asked who holds the selection
    // now. Waiting for this reply also flushes the requests queued before it.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr);
    const bool owns = owner != nullptr && owner->owner == window;
    std::free(owner);
    if (!owns) return;

    // Tells the clients already waiting that a tray is there.
    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = root_;
    announce.type = manager;
    announce.data.data32[0] = XCB_CURRENT_TIME;
    announce.data.data32[1] = selection;
    announce.data.data32[2] = window;
    // Sent to the root window with the structure mask, which is where clients without a tray
    // listen for the MANAGER message.
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&announce));
    xcb_flush(connection_);
    tray_ = window;
    // Started last, because run() reads tray_ and opcode_ without a lock and they no longer change
    // from here on.
    thread_ = std::thread([this] { run(); });
}

XEmbedTrayHost::~XEmbedTrayHost() {
    stop_ = true;
    // The thread has to be gone before the disconnect, as it uses the connection until it returns.
    // It notices stop_ within about 50 ms, the timeout of its poll.
    if (thread_.joinable()) thread_.join();
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

// Creates the atom if the server does not know it yet, and returns 0 if no reply comes. Each call
// is a round trip to the server.
xcb_atom_t XEmbedTrayHost::atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return value;
}

void XEmbedTrayHost::run() {
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    while (!stop_) {
        ::poll(&fd, 1, 50);
        // Runs whatever poll returned. A thread waiting for a reply may already have read events
        // from the socket into xcb's queue, where poll cannot see them; the timeout makes sure
        // they are picked up.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit marks events that came through SendEvent, as dock requests do, so it is
            // masked off before the comparison.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == opcode_ && message->data.data32[1] == requestDock) {
                    const xcb_window_t icon = message->data.data32[2];
                    // Held until the icon is in the list, so waitForIcon cannot return a window
                    // that has not yet been reparented and mapped.
                    std::lock_guard guard(mutex_);
                    // Icons sit side by side in docking order: the third one, with two already
                    // listed, goes to x = 48.
                    const std::uint32_t geometry[] = {static_cast<std::uint32_t>(icons_.size() * iconSide), 0,
                                                      iconSide, iconSide};
                    xcb_reparent_window(connection_, icon, tray_, static_cast<std::int16_t>(geometry[0]), 0);
                    xcb_configure_window(connection_, icon,
                                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                             XCB_CONFIG_WINDOW_HEIGHT,
                                         geometry);
                    xcb_map_window(connection_, icon);
                    xcb_flush(connection_);
                    icons_.push_back(icon);
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection_)) break;
    }
}

// Looks every 20 ms and releases the lock while it sleeps, so the event thread can dock an icon
// meanwhile. A timeout of zero returns nullopt without looking at all.
std::optional<xcb_window_t> XEmbedTrayHost::waitForIcon(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard guard(mutex_);
            if (!icons_.empty()) return icons_.front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::vector<std::uint32_t> XEmbedTrayHost::iconPixels(xcb_window_t icon, int& width, int& height) {
    std::lock_guard guard(mutex_);
    // Set even when the read fails, so callers have to test the returned vector for emptiness, not
    // the size.
    width = height = iconSide;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, icon, 0, 0, iconSide, iconSide, ~0u),
        nullptr);
    std::vector<std::uint32_t> pixels;
    // Only images with 32 bits a pixel are taken: 24 by 24 pixels need at least 2304 bytes.
    // Anything else gives an empty result.
    if (image != nullptr && image->depth >= 24 &&
        xcb_get_image_data_length(image) >= int(iconSide) * int(iconSide) * 4) {
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        pixels.assign(data, data + iconSide * iconSide);
        // Drops the top byte, which holds padding or alpha, so that pixels compare directly with
        // 0xRRGGBB values.
        for (std::uint32_t& pixel : pixels) pixel &= 0xffffff;
    }
    std::free(image);
    return pixels;
}

void XEmbedTrayHost::click(xcb_window_t icon, int button) {
    for (const std::uint8_t type : {std::uint8_t(XCB_BUTTON_PRESS), std::uint8_t(XCB_BUTTON_RELEASE)}) {
        xcb_button_press_event_t event{};
        event.response_type = type;
        event.detail = static_cast<xcb_button_t>(button);
        event.time = XCB_CURRENT_TIME;
        event.root = root_;
        event.event = icon;
        event.child = XCB_NONE;
        event.event_x = event.event_y = iconSide / 2;
        event.root_x = event.root_y = iconSide / 2;
        event.same_screen = 1;
        // The state field describes the buttons held just before the event, so only the release
        // carries one. Button 3 shifts the first mask by two places, which gives the mask for
        // button 3.
        if (type == XCB_BUTTON_RELEASE) event.state = static_cast<std::uint16_t>(XCB_BUTTON_MASK_1 << (button - 1));
        xcb_send_event(connection_, 0, icon, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                       reinterpret_cast<const char*>(&event));
    }
    // Sending only queues the events; without the flush they could stay in the client's buffer.
    xcb_flush(connection_);
}

}  // namespace orvane::test
