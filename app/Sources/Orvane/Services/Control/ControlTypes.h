#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMap>
#include <QString>

namespace orvane {

// One entry of the Stations property: (id, name, description).
struct ControlStation {
    QString id;
    QString name;
    QString description;
    // The change publisher compares through QVariant, which needs this.
    bool operator==(const ControlStation&) const = default;
};
QDBusArgument& operator<<(QDBusArgument& argument, const ControlStation& station);
const QDBusArgument& operator>>(const QDBusArgument& argument, ControlStation& station);

using ControlStationList = QList<ControlStation>;
using ControlWeights = QMap<QString, double>;

// Registers the types above with Qt D-Bus; call before any use (repeats do nothing).
void registerControlTypes();

}  // namespace orvane

Q_DECLARE_METATYPE(orvane::ControlStation)
