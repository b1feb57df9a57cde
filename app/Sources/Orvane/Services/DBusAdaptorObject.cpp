#include "Services/DBusAdaptorObject.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMetaProperty>

namespace orvane {
namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The D-Bus signature of a value as QtDBus unpacked it: basic types, string lists and byte
// arrays arrive as Qt values, everything else as a QDBusArgument still holding its signature.
QString signatureOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        return qvariant_cast<QDBusArgument>(value).currentSignature();
    }
    const char* signature = QDBusMetaType::typeToSignature(value.metaType());
    return signature == nullptr ? QString() : QString::fromLatin1(signature);
}

// The adaptor child of `object` serving `interface` (any, when empty) that has `property`.
QDBusAbstractAdaptor* adaptorWith(const QObject& object, const QString& interface, const QByteArray& property) {
    for (QObject* child : object.children()) {
        auto* adaptor = qobject_cast<QDBusAbstractAdaptor*>(child);
        if (adaptor == nullptr) continue;
        const QMetaObject* meta = adaptor->metaObject();
        const int info = meta->indexOfClassInfo("D-Bus Interface");
        if (info < 0) continue;
        const bool serves = interface.isEmpty() || interface == QLatin1String(meta->classInfo(info).value());
        if (serves && meta->indexOfProperty(property.constData()) >= 0) return adaptor;
    }
    return nullptr;
}

QDBusMessage invalidArguments(const QDBusMessage& call, const QString& text) {
    return call.createErrorReply(QDBusError::InvalidArgs, text);
}

}  // namespace

bool DBusAdaptorObject::exportOn(QDBusConnection& bus, const QString& path) {
    // QtDBus keeps a virtual object's registration options in the bits of the ordinary ones,
    // where SubPath is ExportAdaptors: registered so, the messages this object passes on reach
    // its adaptors exactly as for an object registered with ExportAdaptors, and introspection
    // lists them the same way. Sub-paths are refused in `handleMessage`.
    static_assert(int(QDBusConnection::SubPath) == int(QDBusConnection::ExportAdaptors));
    if (!bus.registerVirtualObject(path, this, QDBusConnection::SubPath)) return false;
    path_ = path;
    return true;
}

// QtDBus lists the adaptors' interfaces itself; this adds nothing to them.
QString DBusAdaptorObject::introspect(const QString&) const { return {}; }

bool DBusAdaptorObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.path() != path_) {
        connection.send(message.createErrorReply(QDBusError::UnknownObject,
                                                 QStringLiteral("No such object path '%1'").arg(message.path())));
        return true;
    }
    // A call without an interface reaches the Properties interface first, as in QtDBus.
    const bool properties = message.interface() == propertiesInterface;
    if (message.member() != QLatin1String("Set") || !(properties || message.interface().isEmpty())) return false;

    if (message.signature() != QLatin1String("ssv")) {
        if (!properties) return false;  // not a property Set at all
        connection.send(invalidArguments(
            message, QStringLiteral("Set takes an interface, a property name and a variant (ssv), not (%1)")
                         .arg(message.signature())));
        return true;
    }
    const QList<QVariant> arguments = message.arguments();
    const QString interface = arguments.at(0).toString();
    const QByteArray name = arguments.at(1).toString().toUtf8();
    const QDBusAbstractAdaptor* adaptor = adaptorWith(*this, interface, name);
    if (adaptor == nullptr) return false;  // unknown property: QtDBus says so
    const QMetaProperty property = adaptor->metaObject()->property(adaptor->metaObject()->indexOfProperty(name));
    if (!property.isWritable()) return false;  // read-only: QtDBus says so
    const QMetaType type = property.metaType();
    if (type == QMetaType::fromType<QVariant>() || type == QMetaType::fromType<QDBusVariant>()) return false;

    const char* expected = QDBusMetaType::typeToSignature(type);
    const QString given = signatureOf(qvariant_cast<QDBusVariant>(arguments.at(2)).variant());
    if (expected != nullptr && given == QLatin1String(expected)) return false;  // QtDBus writes it
    const QString qualified = interface.isEmpty() ? QString::fromUtf8(name) : interface + u'.' + QString::fromUtf8(name);
    connection.send(invalidArguments(message, QStringLiteral("Property %1 takes a value of type '%2', not '%3'")
                                                  .arg(qualified, QString::fromLatin1(expected ? expected : "?"), given)));
    return true;
}

}  // namespace orvane
