/*
 * Lets Qt D-Bus write and read a station entry as a structure of three strings, and registers that
 * entry with the list and map types used by the control interface.
 */
#include "Services/Control/ControlTypes.h"

#include <QDBusMetaType>

namespace orvane {

QDBusArgument& operator<<(QDBusArgument& argument, const ControlStation& station) {
    argument.beginStructure();
    // This order is the wire format; the reading operator must take the fields in the same order.
    argument << station.id << station.name << station.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ControlStation& station) {
    argument.beginStructure();
    argument >> station.id >> station.name >> station.description;
    argument.endStructure();
    return argument;
}

void registerControlTypes() {
    // The static initializer runs once, at the first call.
    static const bool registered = [] {
        qDBusRegisterMetaType<ControlStation>();
        qDBusRegisterMetaType<ControlStationList>();
        qDBusRegisterMetaType<ControlWeights>();
        return true;
    }();
    (void)registered;
}

}  // namespace orvane
