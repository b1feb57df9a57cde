/*
 * Steers a running Orvane over D-Bus with blocking calls and turns the replies into JSON. The
 * public operations build a message and pass it to send(), which checks that the service is there,
 * starts it through bus activation if allowed, and waits for its objects when this client started
 * it. Failures leave as Error with a code: 1 not running, 2 invalid argument, 3 any other bus
 * error, 4 still starting, 5 activation failed. Replies go through toJson(), which with
 * fromArgument() unpacks nested D-Bus values recursively.
 */
#include "Services/Control/ControlClient.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <chrono>
#include <thread>

#include "Services/Control/ControlNames.h"
#include "Services/Control/ControlTypes.h"
#include "Services/Mpris/MediaSession.h"
#include "Shell/Error.h"

namespace orvane {
namespace {

using nlohmann::json;

constexpr int callTimeoutMs = 10000;
constexpr int handOverTimeoutMs = 60000;  // the fade and the engine's stop, on a busy machine
constexpr std::chrono::seconds startupWait{30};
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

[[noreturn]] void notRunning() { throw Error(ControlClient::errorDomain, 1, "Orvane is not running"); }

json fromArgument(const QDBusArgument& argument);

// Unsigned and signed integers widen to 64 bits separately, so a large unsigned value does not
// turn negative. Types without a case of their own become text.
json fromBasic(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Double: return value.toDouble();
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return value.toULongLong();
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::LongLong: return value.toLongLong();
    default: break;
    }
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path().toStdString();
    }
    return value.toString().toStdString();
}

// Reading moves the argument's cursor, so each branch must consume exactly its element and close
// what it opened. For example, a map entry "Volume" holding a variant of 0.5 goes through the map
// branch, then the variant branch, and ends as {"Volume": 0.5}.
json fromArgument(const QDBusArgument& argument) {
    switch (argument.currentType()) {
    case QDBusArgument::VariantType: {
        QDBusVariant inner;
        argument >> inner;
        return ControlClient::toJson(inner.variant());
    }
    case QDBusArgument::ArrayType: {
        json out = json::array();
        argument.beginArray();
        while (!argument.atEnd()) out.push_back(fromArgument(argument));
        argument.endArray();
        return out;
    }
    // Field names do not travel over D-Bus, so a structure becomes an array in field order:
    // ("jazz", 0.5) gives ["jazz", 0.5].
    case QDBusArgument::StructureType: {
        json out = json::array();
        argument.beginStructure();
        while (!argument.atEnd()) out.push_back(fromArgument(argument));
        argument.endStructure();
        return out;
    }
    case QDBusArgument::MapType: {
        json out = json::object();
        argument.beginMap();
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            // The key has to be read before the value, as both come from the same cursor.
            const std::string key = fromBasic(argument.asVariant()).get<std::string>();
            out[key] = fromArgument(argument);
            argument.endMapEntry();
        }
        argument.endMap();
        return out;
    }
    case QDBusArgument::BasicType: return fromBasic(argument.asVariant());
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType: break;
    }
    return nullptr;
}

}  // namespace

ControlClient::ControlClient(QDBusConnection bus, Start start) : bus_(std::move(bus)), start_(start) {
    registerControlTypes();
}

// Returns only when the service name has an owner or activation has just succeeded; otherwise it
// throws. A failed registration query counts as not registered and goes on to activation.
void ControlClient::requireRunning() {
    if (!bus_.isConnected()) {
        // The lock file tells an instance that runs without a bus from no instance at all; both
        // end in code 1, with different texts.
        if (SingleInstance::lockHeldElsewhere()) {
            throw Error(errorDomain, 1,
                        "Orvane is running, but without a session bus it cannot be steered "
                        "(orvane ctl needs DBUS_SESSION_BUS_ADDRESS)");
        }
        notRunning();
    }
    const auto registered = bus_.interface()->isServiceRegistered(QString::fromLatin1(control::serviceName));
    if (registered.isValid() && registered.value()) return;
    if (start_ == Start::never || !startThroughActivation()) notRunning();
}

// The bus starts the daemon and answers once it owns the name; the daemon's objects follow
// a moment later, so the first calls may still find none (see `send`).
bool ControlClient::startThroughActivation() {
    const QString name = QString::fromLatin1(control::serviceName);
    const auto activatable = bus_.interface()->activatableServiceNames();
    // Without an activation entry nothing can be started, and the caller reports "not running". A
    // start that was tried and failed throws code 5 instead, to keep the bus's reason.
    if (!activatable.isValid() || !activatable.value().contains(name)) return false;
    const auto started = bus_.interface()->startService(name);
    if (!started.isValid()) {
        throw Error(errorDomain, 5, "Orvane could not be started: " + started.error().message().toStdString());
    }
    // Lets send() wait out UnknownObject replies while the new daemon builds its objects.
    started_ = true;
    return true;
}

QDBusMessage ControlClient::send(const QDBusMessage& call) { return send(call, callTimeoutMs); }

// Returns only real replies, so callers may read the arguments without checking for an error. The
// running check is repeated on every call because the instance can end between two of them.
QDBusMessage ControlClient::send(const QDBusMessage& call, int timeoutMs) {
    requireRunning();
    QDBusMessage reply = bus_.call(call, QDBus::Block, timeoutMs);
    // A daemon this client just started builds its objects after taking its name.
    const auto deadline = std::chrono::steady_clock::now() + startupWait;
    // UnknownObject means no object took the call, so sending it again cannot run it twice. Other
    // errors, a timeout among them, are not retried, since the method may already have run. The
    // deadline is tested between calls, so the last call can pass it by its own timeout.
    while (started_ && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reply = bus_.call(call, QDBus::Block, timeoutMs);
    }
    if (reply.type() == QDBusMessage::ReplyMessage) return reply;
    const QString name = reply.errorName();
    // The service's message is passed on without the error name, unlike the general case below.
    if (name == QLatin1String(control::invalidArgumentError)) {
        throw Error(errorDomain, 2, reply.errorMessage().toStdString());
    }
    // The instance ended between the check and the call.
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        notRunning();
    }
    // The name is claimed first, the object follows once the controller is built.
    if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")) {
        throw Error(errorDomain, 4, "Orvane is still starting; try again in a moment");
    }
    throw Error(errorDomain, 3, (name + QStringLiteral(": ") + reply.errorMessage()).toStdString());
}

// The reply's content is dropped; a failure still reaches the caller as the Error thrown by
// send().
void ControlClient::call(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(control::serviceName),
                                                          QString::fromLatin1(control::objectPath),
                                                          QString::fromLatin1(control::interfaceName), method);
    message.setArguments(arguments);
    send(message);
}

json ControlClient::properties() {
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(control::serviceName),
                                                          QString::fromLatin1(control::objectPath), propertiesInterface,
                                                          QStringLiteral("GetAll"));
    message << QString::fromLatin1(control::interfaceName);
    const QDBusMessage reply = send(message);
    return reply.arguments().isEmpty() ? json::object() : toJson(reply.arguments().first());
}

// Get wraps its value in a variant, which toJson() removes, so the caller sees the plain value; a
// reply without arguments gives null.
json ControlClient::property(const QString& name) {
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(control::serviceName),
                                                          QString::fromLatin1(control::objectPath), propertiesInterface,
                                                          QStringLiteral("Get"));
    message << QString::fromLatin1(control::interfaceName) << name;
    const QDBusMessage reply = send(message);
    return reply.arguments().isEmpty() ? json(nullptr) : toJson(reply.arguments().first());
}

// The message goes to the media session's name and object, while send() still judges "running" by
// the control service's name.
void ControlClient::raise() {
    send(QDBusMessage::createMethodCall(QString::fromLatin1(MediaSession::serviceName),
                                        QString::fromLatin1(MediaSession::objectPath),
                                        QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise")));
}

bool ControlClient::hasWindow() {
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(MediaSession::serviceName),
                                                      QString::fromLatin1(MediaSession::objectPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.mpris.MediaPlayer2") << QStringLiteral("CanRaise");
    const QDBusMessage reply = send(get);
    // An empty reply counts as no window; a failed call throws rather than returning false.
    return !reply.arguments().isEmpty() && reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

ControlClient::Playing ControlClient::handOver() {
    // Uses the longer timeout because the reply may come only after playback has been wound down.
    const QDBusMessage reply =
        send(QDBusMessage::createMethodCall(QString::fromLatin1(control::serviceName), QString::fromLatin1(control::objectPath),
                                            QString::fromLatin1(control::interfaceName), QStringLiteral("HandOver")),
             handOverTimeoutMs);
    const json state = reply.arguments().isEmpty() ? json::object() : toJson(reply.arguments().first());
    Playing playing;
    // A reply that is no map leaves Playing at its defaults; a map lacking a key gets the fallback
    // given here, such as volume 1.0.
    if (!state.is_object()) return playing;
    playing.station = state.value("Station", std::string());
    playing.volume = state.value("Volume", 1.0);
    playing.paused = state.value("Paused", false);
    return playing;
}

// Wrappers are peeled first and containers recurse, so only single values reach fromBasic().
json ControlClient::toJson(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) return fromArgument(value.value<QDBusArgument>());
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) return toJson(value.value<QDBusVariant>().variant());
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        json out = json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) out[it.key().toStdString()] = toJson(it.value());
        return out;
    }
    if (value.metaType() == QMetaType::fromType<QStringList>()) {
        json out = json::array();
        for (const QString& text : value.toStringList()) out.push_back(text.toStdString());
        return out;
    }
    if (value.metaType() == QMetaType::fromType<QVariantList>()) {
        json out = json::array();
        for (const QVariant& item : value.toList()) out.push_back(toJson(item));
        return out;
    }
    // Must come before fromBasic(), which would turn an invalid value into an empty string instead
    // of null.
    if (!value.isValid()) return nullptr;
    return fromBasic(value);
}

}  // namespace orvane
