#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "Services/Control/ControlTypes.h"

namespace orvane {

class ControlService;

// org.orvane.Orvane1: thin forwarding to the controller. A refused argument (unknown station
// or mode, a weight that is not a finite number ≥ 0, a volume outside 0…1) is answered with
// the error org.orvane.Orvane.Error.InvalidArgument and a readable message, and changes
// nothing. GUI thread.
class OrvaneControlAdaptor : public QDBusAbstractAdaptor {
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
    Q_PROPERTY(int SleepRemaining READ sleepRemaining)
    Q_PROPERTY(QString SleepText READ sleepText)
    Q_PROPERTY(QString FocusPhase READ focusPhase)
    Q_PROPERTY(int FocusRemaining READ focusRemaining)
    Q_PROPERTY(QString FocusText READ focusText)
    Q_PROPERTY(int FocusSessionsToday READ focusSessionsToday)
public:
    explicit OrvaneControlAdaptor(ControlService* service);

    ControlStationList stations() const;
    QString station() const;
    QString mode() const;
    ControlWeights vector() const;
    ControlWeights weights() const;
    QString nowPlaying() const;
    QVariantMap status() const;
    bool paused() const;
    double volume() const;
    int sleepRemaining() const;
    QString sleepText() const;
    QString focusPhase() const;
    int focusRemaining() const;
    QString focusText() const;
    int focusSessionsToday() const;

    // Why an argument is refused; nothing when it is accepted.
    std::optional<QString> checkStation(const QString& id) const;
    static std::optional<QString> checkMode(const QString& mode);
    std::optional<QString> checkWeights(const ControlWeights& weights) const;
    static std::optional<QString> checkVolume(double volume);
    // A timer's length in seconds: 0 (off) up to a day.
    static std::optional<QString> checkTimerSeconds(int seconds);

    // The methods that check their arguments take the call itself last (Qt D-Bus passes it
    // and leaves it out of the signature), to answer a refusal with an error.
public slots:
    void SetStation(const QString& id, const QDBusMessage& call);
    void StepStation(int delta);
    void SetMode(const QString& mode, const QDBusMessage& call);
    // Sets the manual weights (anchors left out get 0) and steers by them: the mode becomes Manual.
    // (Spelled out: Qt D-Bus matches the slot by its written type name.)
    void SetManualWeights(const QMap<QString, double>& weights, const QDBusMessage& call);
    void ShiftKey();
    void SetPaused(bool paused);
    void SetVolume(double volume, const QDBusMessage& call);
    // Stops playback after `seconds` (the last minute a fade); 0 turns the timer off.
    void SetSleepTimer(int seconds, const QDBusMessage& call);
    // Starts a focus session of `seconds`; 0 ends a session or its break.
    void StartFocusSession(int seconds, const QDBusMessage& call);
    // Gives this instance's place to a start that has a window: it fades out, stops and
    // releases its names, then answers with what it played ("Station", "Volume", "Paused").
    // Refused (NotSupported) by an instance with a window of its own.
    QVariantMap HandOver(const QDBusMessage& call);

private:
    // Sends the error reply when `problem` holds; returns whether the call may go on.
    bool accept(const std::optional<QString>& problem, const QDBusMessage& call);

    ControlService* service_;
};

}  // namespace orvane
