#pragma once

#include <QDBusConnection>
#include <QString>

namespace orvane {

// Desktop notifications through org.freedesktop.Notifications on the session bus. Sending
// does not wait: without a notification service (or without a bus) nothing is shown and
// nothing else happens. GUI thread.
class DesktopNotifier {
public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";

    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus()) : bus_(std::move(bus)) {}

    // Whether a notification service is on the bus now.
    bool available() const;
    void notify(const QString& summary, const QString& body) const;

private:
    QDBusConnection bus_;
};

}  // namespace orvane
