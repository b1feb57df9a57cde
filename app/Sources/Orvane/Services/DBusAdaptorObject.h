#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>

namespace orvane {

// An object exported with its QDBusAbstractAdaptor children that checks the type of every
// org.freedesktop.DBus.Properties.Set before QtDBus sees it. QtDBus converts the value to the
// property's type itself: a string that reads as a number is taken, any other string or a
// wrong type is answered with InternalError. Here a value whose D-Bus type is not the
// property's is answered with InvalidArgs and writes nothing. Everything else (methods,
// Get, GetAll, introspection, signals) is left to QtDBus and the adaptors as before.
//
// Threads: the thread the object lives on (calls arrive through its event loop).
class DBusAdaptorObject : public QDBusVirtualObject {
    Q_OBJECT
public:
    using QDBusVirtualObject::QDBusVirtualObject;

    // Puts the object and its adaptors on `bus` at `path`; false when the path is taken.
    bool exportOn(QDBusConnection& bus, const QString& path);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString path_;
};

}  // namespace orvane
