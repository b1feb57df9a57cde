/*
 * Collects one object's property announcements into `changes` in arrival order; `arm` empties that
 * list, so it has to run before the actions a test wants to examine.
 */
#include "PropertiesChangedSpy.h"

#include "DesktopTestSupport.h"

namespace orvane::test {

PropertiesChangedSpy::PropertiesChangedSpy(QDBusConnection bus, const QString& path) : bus_(std::move(bus)) {
    // Qt matches the SLOT text by string at run time, so it must follow the parameter types of
    // `changed`.
    bus_.connect(QString(), path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                 this, SLOT(changed(QString, QVariantMap, QStringList)));
}

bool PropertiesChangedSpy::arm(const std::function<void(int attempt)>& poke) {
    // 80 attempts of up to 250 ms each give up after about 20 seconds.
    for (int attempt = 0; attempt < 80 && changes.empty(); ++attempt) {
        poke(attempt);
        waitFor([this] { return !changes.empty(); }, 250);
    }
    const bool armed = !changes.empty();
    changes.clear();
    return armed;
}

std::vector<QVariantMap> PropertiesChangedSpy::of(const QString& interface) const {
    std::vector<QVariantMap> result;
    for (const Change& change : changes) {
        if (change.interface == interface) result.push_back(change.values);
    }
    return result;
}

void PropertiesChangedSpy::changed(const QString& interface, const QVariantMap& values, const QStringList&) {
    changes.push_back({interface, values});
}

}  // namespace orvane::test
