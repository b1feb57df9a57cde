/*
 * Helpers that let a test wait for D-Bus replies and child programs without stalling its own event
 * loop. The waiting is done in waitFor, which keeps processing Qt events, so an object exported by
 * this process can answer a call made from it. The property helpers build standard Get and Set
 * calls on top of callServing.
 */
#include "DesktopTestSupport.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

namespace orvane::test {

// The statics are built on the first call and later calls do nothing. QCoreApplication keeps
// referring to argc and argv, so these must live as long as it does.
void ensureQtApplication() {
    static int argc = 1;
    static char name[] = "desktop_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition that comes true right at the limit still
    // counts. `done` must therefore bear repeated calls.
    return done();
}

ProgramResult runProgram(const QString& program, const QStringList& arguments, const QStringList& extraEnvironment,
                         int timeoutMs) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : extraEnvironment) {
        // Splits at the first `=`, so "A=b=c" sets A to "b=c"; bus addresses contain such signs.
        const qsizetype equals = entry.indexOf('=');
        environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramResult result;
    const bool finished = waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    // A program that failed to start is not running either, so the end of the wait alone proves
    // nothing.
    if (finished && process.exitStatus() == QProcess::NormalExit && process.error() != QProcess::FailedToStart) {
        result.exitCode = process.exitCode();
    }
    return result;
}

PrivateSessionBus::PrivateSessionBus() : daemon_(std::make_unique<PrivateDBusDaemon>()) {}

PrivateSessionBus::~PrivateSessionBus() {
    for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
}

QDBusConnection PrivateSessionBus::connect(const QString& role) {
    // The running count keeps names unique, as in test-client-0 and test-player-1; connectToBus
    // would hand back the existing connection for a name already in use.
    const QString name = QStringLiteral("test-%1-%2").arg(role).arg(connections_.size());
    connections_.push_back(name);
    return QDBusConnection::connectToBus(address(), name);
}

QDBusMessage callServing(QDBusConnection& bus, const QDBusMessage& call, int timeoutMs) {
    QDBusPendingCall pending = bus.asyncCall(call, timeoutMs);
    // Waits a second longer than the call itself, so a timeout reported by QtDBus can still
    // arrive.
    waitFor([&] { return pending.isFinished(); }, timeoutMs + 1000);
    return pending.reply();
}

QVariant getProperty(QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                     const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = callServing(bus, call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QDBusMessage setProperty(QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                         const QString& name, const QVariant& value) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Set"));
    call << interface << name << QVariant::fromValue(QDBusVariant(value));
    return callServing(bus, call);
}

}  // namespace orvane::test
