#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace orvane::test {

// Records every PropertiesChanged signal sent from one object path, as a client sees them.
class PropertiesChangedSpy : public QObject {
    Q_OBJECT
public:
    struct Change {
        QString interface;
        QVariantMap values;
    };

    PropertiesChangedSpy(QDBusConnection bus, const QString& path);

    // Match rules take effect a moment after they are added: `poke` makes the sender signal
    // something until one arrives; then the record is cleared.
    bool arm(const std::function<void(int attempt)>& poke);

    std::vector<Change> changes;
    // Changes of `interface` only.
    std::vector<QVariantMap> of(const QString& interface) const;

private slots:
    void changed(const QString& interface, const QVariantMap& values, const QStringList& invalidated);

private:
    QDBusConnection bus_;
};

}  // namespace orvane::test
