/*
 * Compares each map of property values with the last values seen and sends PropertiesChanged for
 * the difference. While it is not primed, a call only records the values; publish() returns true
 * only when it has sent a signal.
 */
#include "Services/DBusPropertyPublisher.h"

#include <QDBusMessage>
#include <QStringList>

namespace orvane {

bool DBusPropertyPublisher::publish(QDBusConnection& bus, const QVariantMap& values) {
    QVariantMap changed;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const auto previous = last_.constFind(it.key());
        if (previous == last_.cend() || previous.value() != it.value()) changed.insert(it.key(), it.value());
    }
    // Recorded before the primed check, so the first call leaves a full baseline. Names absent
    // from this map keep their earlier value.
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) last_.insert(it.key(), it.value());
    // Clients read the initial values with Get or GetAll; a signal for them would be noise.
    if (!primed_) {
        primed_ = true;
        return false;
    }
    if (changed.isEmpty()) return false;
    QDBusMessage signal = QDBusMessage::createSignal(path_, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The last argument names properties invalidated without a value; it stays empty because each
    // change carries its value.
    signal << interface_ << changed << QStringList();
    bus.send(signal);
    return true;
}

void DBusPropertyPublisher::reset() {
    // Both are reset together: with only the values cleared, the next publish() would signal every
    // property as changed.
    last_.clear();
    primed_ = false;
}

}  // namespace orvane
