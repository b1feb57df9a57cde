#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "Support/PrivateDBusDaemon.h"

namespace orvane::test {

// The process's Qt application (created on first use).
void ensureQtApplication();

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);

// A program run to its end while the event loop keeps serving this process's D-Bus objects.
struct ProgramResult {
    int exitCode = -1;  // -1: it did not start, crashed or hung
    QString out;
    QString err;
};
ProgramResult runProgram(const QString& program, const QStringList& arguments, const QStringList& extraEnvironment,
                         int timeoutMs = 30000);

// A private session bus with named connections to it, all closed with the object.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();

    bool running() const { return daemon_->running(); }
    QString address() const { return QString::fromStdString(daemon_->address()); }
    // "DBUS_SESSION_BUS_ADDRESS=…" for child processes.
    QString environmentEntry() const { return QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address(); }
    QDBusConnection connect(const QString& role);

private:
    std::unique_ptr<PrivateDBusDaemon> daemon_;
    QStringList connections_;
};

// Sends a method call and serves the event loop until the reply arrives, so that the
// callee may live in this process.
QDBusMessage callServing(QDBusConnection& bus, const QDBusMessage& call, int timeoutMs = 20000);
// One property through org.freedesktop.DBus.Properties.Get (invalid on failure).
QVariant getProperty(QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                     const QString& name);
// Sets one property; returns the reply (an error reply on failure).
QDBusMessage setProperty(QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                         const QString& name, const QVariant& value);

}  // namespace orvane::test
