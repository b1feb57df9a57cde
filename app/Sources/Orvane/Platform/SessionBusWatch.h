#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

namespace orvane {

// Tells when the session bus goes away under a running instance (the session is ending, or
// its bus daemon died): nothing can steer the player any longer. `lost` is emitted once,
// from the bus's own Disconnected signal, or else from a once-a-second look at the
// connection (a bus that was never there is not lost).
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
    void check();

    QDBusConnection bus_;
    QTimer poll_;
    bool watching_ = false;
};

}  // namespace orvane
