#pragma once

#include <QDBusConnection>
#include <QObject>

namespace orvane {

// Tells when the session bus goes away under a running instance (the session is ending, or
// its bus daemon died): nothing can steer the player any longer. `lost` is emitted once,
// from the bus's own Disconnected signal, so watching costs no wake-up (a bus that was
// never there is not lost).
//
// Threads: the GUI thread.
class SessionBusWatch : public QObject {
    Q_OBJECT
public:
    explicit SessionBusWatch(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

signals:
    void lost();

private slots:
    void disconnected();

private:
    QDBusConnection bus_;
    bool watching_ = false;
};

}  // namespace orvane
