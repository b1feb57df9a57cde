#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace orvane::test {

// A desktop notification server on a test bus: org.freedesktop.Notifications with the one
// method a client needs, recording what it was asked to show.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString appName;
        QString summary;
        QString body;
    };

    // Takes the service name on `bus`; `registered` tells whether that worked.
    explicit FakeNotificationService(QDBusConnection bus) : bus_(std::move(bus)) {
        registered = bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                         QDBusConnection::ExportAllSlots) &&
                     bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~FakeNotificationService() override {
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    bool registered = false;
    std::vector<Shown> shown;

public slots:
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        shown.push_back({appName, summary, body});
        return static_cast<uint>(shown.size());
    }

private:
    QDBusConnection bus_;
};

}  // namespace orvane::test
