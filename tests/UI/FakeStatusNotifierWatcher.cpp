/*
 * Runs the fake tray watcher on a thread of its own and exports it on D-Bus, starting the thread
 * before the name is registered.
 */
#include "FakeStatusNotifierWatcher.h"

namespace orvane::test {

StatusNotifierWatcherThread::StatusNotifierWatcherThread(const QString& address) {
    connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "watcher"));
    holder_ = new QObject;
    watcher_ = new FakeStatusNotifierWatcher(holder_);
    holder_->moveToThread(&thread_);
    thread_.start();
    connection_->registerObject(QStringLiteral("/StatusNotifierWatcher"), holder_, QDBusConnection::ExportAdaptors);
    registered_ = connection_->registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

StatusNotifierWatcherThread::~StatusNotifierWatcherThread() {
    connection_->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    QObject* holder = holder_;
    // A QObject has to be deleted in its own thread. The blocking call returns when that is done,
    // so it must come before quit() ends the event loop.
    QMetaObject::invokeMethod(holder, [holder] { delete holder; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    connection_.reset();
    QDBusConnection::disconnectFromBus("watcher");
}

}  // namespace orvane::test
