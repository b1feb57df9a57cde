#pragma once

#include <memory>
#include <mutex>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QThread>

namespace orvane::test {

// The panel's side of the tray protocol, as far as Qt asks it: a host is registered, and
// items register themselves.
class FakeStatusNotifierWatcher : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit FakeStatusNotifierWatcher(QObject* parent) : QDBusAbstractAdaptor(parent) {}

    QStringList items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // An item may pass its object path instead of its bus name; the sender is the name then.
        const QString name = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        {
            std::lock_guard lock(mutex_);
            items_ << name;
        }
        emit StatusNotifierItemRegistered(name);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    mutable std::mutex mutex_;
    QStringList items_;
};

// The watcher on its own connection and thread: Qt asks it with blocking calls from the
// GUI thread. Qt decides once per process, when it makes the first tray icon, whether a
// tray host exists, so the UI tests start it with the application.
class StatusNotifierWatcherThread {
public:
    explicit StatusNotifierWatcherThread(const QString& address);
    ~StatusNotifierWatcherThread();
    bool registered() const { return registered_; }
    QStringList items() const { return watcher_->items(); }

private:
    std::unique_ptr<QDBusConnection> connection_;
    QThread thread_;
    QObject* holder_ = nullptr;
    FakeStatusNotifierWatcher* watcher_ = nullptr;
    bool registered_ = false;
};

}  // namespace orvane::test
