#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

namespace orvane {

// Emits org.freedesktop.DBus.Properties.PropertiesChanged for one interface of one exported
// object, carrying only the values that differ from those it published last. Main thread.
class DBusPropertyPublisher {
public:
    DBusPropertyPublisher(QString path, QString interface) : path_(std::move(path)), interface_(std::move(interface)) {}

    // Compares `values` with the last published ones and signals the changed entries;
    // returns whether anything was sent. The first call after `reset` only records.
    bool publish(QDBusConnection& bus, const QVariantMap& values);
    // Forgets what was published (the object left the bus).
    void reset();

private:
    QString path_;
    QString interface_;
    QVariantMap last_;
    bool primed_ = false;
};

}  // namespace orvane
