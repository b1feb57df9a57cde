#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Signals/PresenceEventSource.h"

struct xcb_connection_t;

namespace orvane {

// "display" away while the X server's DPMS has the monitors in standby, suspend or off.
// DPMS sends no events, so the state is read on `poll`, without waiting: each poll sends
// a request and takes the answer to the previous one. Servers without DPMS never report.
class X11DisplayPowerSource : public PresenceEventSource {
public:
    // Whether the displays sleep now; absent when that cannot be told.
    using Query = std::function<std::optional<bool>()>;

    // `display` as in $DISPLAY; absent means $DISPLAY itself.
    explicit X11DisplayPowerSource(const std::optional<std::string>& display = std::nullopt);
    // Reads the state through `query` instead of the X server.
    explicit X11DisplayPowerSource(Query query);
    ~X11DisplayPowerSource() override;

    void start(Handler handler) override;
    void stop() override;
    void poll() override;
    // Waits for the X server's answer (a one-shot reading; the event loop polls instead).
    void whenStartStateKnown(std::function<void()> ready) override;

private:
    std::optional<bool> queryDPMS();
    void take(std::optional<bool> asleep);
    void disconnect();

    std::optional<std::string> display_;
    Query query_;
    xcb_connection_t* connection_ = nullptr;
    std::optional<unsigned int> pending_;  // the sequence number of the request in flight
    Handler handler_;
    bool asleep_ = false;
};

}  // namespace orvane
