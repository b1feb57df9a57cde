#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusContext>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace orvane {

class ControlService;

// One entry of the Stations property: (id, name, description).
struct ControlStation {
    QString id;
    QString name;
    QString description;
};
QDBusArgument& operator<<(QDBusArgument& argument, const ControlStation& station);
const QDBusArgument& operator>>(const QDBusArgument& argument, ControlStation& station);

using ControlStationList = QList<ControlStation>;
using ControlWeights = QMap<QString, double>;

// org.orvane.Orvane1: thin forwarding to the controller. A refused argument (unknown station
// or mode, a weight that is not a finite number ≥ 0, a volume outside 0…1) is answered with
// the error org.orvane.Orvane.Error.InvalidArgument and a readable message, and changes
// nothing. GUI thread.
class OrvaneControlAdaptor : public QDBusAbstractAdaptor, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvane.Orvane1")
    Q_PROPERTY(ControlStationList Stations READ stations)
    Q_PROPERTY(QString Station READ station)
    Q_PROPERTY(QString Mode READ mode)
    Q_PROPERTY(ControlWeights Vector READ vector)
    Q_PROPERTY(ControlWeights Weights READ weights)
    Q_PROPERTY(QString NowPlaying READ nowPlaying)
    Q_PROPERTY(QVariantMap Status READ status)
    Q_PROPERTY(bool Paused READ paused)
    Q_PROPERTY(double Volume READ volume)
public:
    explicit OrvaneControlAdaptor(ControlService* service);

    // Registers the types above with Qt D-Bus; once per process, before any use.
    static void registerTypes();

    ControlStationList stations() const;
    QString station() const;
    QString mode() const;
    ControlWeights vector() const;
    ControlWeights weights() const;
    QString nowPlaying() const;
    QVariantMap status() const;
    bool paused() const;
    double volume() const;

    // Why an argument is refused; nothing when it is accepted.
    std::optional<QString> checkStation(const QString& id) const;
    static std::optional<QString> checkMode(const QString& mode);
    std::optional<QString> checkWeights(const ControlWeights& weights) const;
    static std::optional<QString> checkVolume(double volume);

public slots:
    void SetStation(const QString& id);
    void StepStation(int delta);
    void SetMode(const QString& mode);
    // Sets the manual weights (anchors left out get 0) and steers by them: the mode becomes Manual.
    void SetManualWeights(const ControlWeights& weights);
    void ShiftKey();
    void SetPaused(bool paused);
    void SetVolume(double volume);

private:
    // Sends the error reply when `problem` holds; returns whether the call may go on.
    bool accept(const std::optional<QString>& problem);

    ControlService* service_;
};

}  // namespace orvane

Q_DECLARE_METATYPE(orvane::ControlStation)
