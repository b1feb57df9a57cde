#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include <QCryptographicHash>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QThread>

#include "Desktop/StatusBarController.h"
#include "UiTestSupport.h"

namespace orvane {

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

namespace {

using ui::PlayerState;

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// The watcher answers on its own connection and thread: Qt asks it with blocking calls
// from the GUI thread.
class WatcherThread {
public:
    explicit WatcherThread(const QString& address) {
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "watcher"));
        holder_ = new QObject;
        watcher_ = new FakeStatusNotifierWatcher(holder_);
        holder_->moveToThread(&thread_);
        thread_.start();
        connection_->registerObject(QStringLiteral("/StatusNotifierWatcher"), holder_, QDBusConnection::ExportAdaptors);
        registered_ = connection_->registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    ~WatcherThread() {
        connection_->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        QMetaObject::invokeMethod(holder_, [this] { holder_->deleteLater(); });
        thread_.quit();
        thread_.wait();
        connection_.reset();
        QDBusConnection::disconnectFromBus("watcher");
    }
    bool registered() const { return registered_; }
    QStringList items() const { return watcher_->items(); }

private:
    std::unique_ptr<QDBusConnection> connection_;
    QThread thread_;
    QObject* holder_ = nullptr;
    FakeStatusNotifierWatcher* watcher_ = nullptr;
    bool registered_ = false;
};

// A call answered by the GUI thread's own objects: sent asynchronously, waited for with
// the event loop running.
QDBusMessage callAndWait(QDBusConnection& bus, const QDBusMessage& message) {
    QDBusPendingCall pending = bus.asyncCall(message, 20000);
    test::waitFor([&] { return pending.isFinished(); }, 25000);
    return pending.reply();
}

QVariant itemProperty(QDBusConnection& bus, const QString& service, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                                      "Get");
    get << kItemInterface << name;
    const QDBusMessage reply = callAndWait(bus, get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Reads an array of (width, height, ARGB bytes) pixmaps; returns the bytes of all of them.
QByteArray readPixmaps(const QDBusArgument& arg) {
    QByteArray all;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray data;
        arg.beginStructure();
        arg >> w >> h >> data;
        arg.endStructure();
        all += data;
    }
    arg.endArray();
    return all;
}

// ToolTip is (icon name, icon pixmaps, title, text); the text shown is title and text.
QString toolTipText(const QVariant& value) {
    const QDBusArgument arg = value.value<QDBusArgument>();
    QString icon, title, text;
    arg.beginStructure();
    arg >> icon;
    readPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    return text.isEmpty() ? title : title + QLatin1Char('\n') + text;
}

// A fingerprint of the item's pixmaps, to tell drawings apart.
QByteArray iconFingerprint(const QVariant& value) {
    const QByteArray pixels = readPixmaps(value.value<QDBusArgument>());
    return pixels.isEmpty() ? QByteArray() : QCryptographicHash::hash(pixels, QCryptographicHash::Sha1);
}

void invokeItem(QDBusConnection& bus, const QString& service, const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", kItemInterface, method);
    call << 10 << 10;
    callAndWait(bus, call);
}

PlayerState readyState() {
    PlayerState s;
    s.hasEngine = true;
    s.status.ready = true;
    s.status.stationName = "Jazz";
    s.formattedNowPlaying = "Warm Keys 63% \u00B7 Soft Rain 38%";
    s.harmonicGuideEnabled = false;
    s.currentPace = 0.9;
    return s;
}

TEST(Tray, StatusNotifierItemOverDBus) {
    test::uiApplication();
    const QString address = QString::fromStdString(test::uiBusAddress());
    if (address.isEmpty() || !test::uiHasDisplay()) GTEST_SKIP() << "needs dbus-daemon and Xvfb";
    // Qt decides once per process whether a tray host exists, when the first tray icon is made.
    WatcherThread watcher(address);
    ASSERT_TRUE(watcher.registered());

    test::RecordingCommands commands;
    ui::PopoverModel model(&commands);
    desktop::StatusBarController statusBar(&model, &commands);
    ASSERT_TRUE(test::waitFor([&] { return !watcher.items().isEmpty(); })) << "the item never registered";
    const QString item = watcher.items().first();
    QDBusConnection client = QDBusConnection::connectToBus(address, "client");

    // The first state: warming up, dashed line.
    EXPECT_EQ(toolTipText(itemProperty(client, item, "ToolTip")), "Orvane \u00B7 Warming up\u2026");
    const QByteArray loadingIcon = iconFingerprint(itemProperty(client, item, "IconPixmap"));
    EXPECT_FALSE(loadingIcon.isEmpty());

    model.setState(readyState());
    ASSERT_TRUE(test::waitFor([&] {
        return toolTipText(itemProperty(client, item, "ToolTip")).startsWith("Orvane \u00B7 Jazz \u00B7 Warm Keys");
    }));
    EXPECT_EQ(toolTipText(itemProperty(client, item, "ToolTip")),
              "Orvane \u00B7 Jazz \u00B7 Warm Keys 63% \u00B7 Soft Rain 38%\nClick to open \u00B7 Right-click to play/pause");
    const QByteArray playingIcon = iconFingerprint(itemProperty(client, item, "IconPixmap"));
    EXPECT_NE(playingIcon, loadingIcon);

    // Right click while ready toggles playback and opens nothing.
    invokeItem(client, item, "ContextMenu");
    ASSERT_TRUE(test::waitFor([&] { return !commands.calls.empty(); }));
    EXPECT_EQ(commands.calls, std::vector<std::string>{"setPaused(true)"});
    EXPECT_FALSE(statusBar.popover().shown());

    // Left click opens the popover; a second one closes it.
    invokeItem(client, item, "Activate");
    ASSERT_TRUE(test::waitFor([&] { return statusBar.popover().shown(); }));
    invokeItem(client, item, "Activate");
    ASSERT_TRUE(test::waitFor([&] { return !statusBar.popover().shown(); }));

    // Right click while in error opens the popover instead of toggling.
    PlayerState failed = readyState();
    failed.connectionError = "Engine stopped";
    model.setState(failed);
    invokeItem(client, item, "ContextMenu");
    ASSERT_TRUE(test::waitFor([&] { return statusBar.popover().shown(); }));
    EXPECT_EQ(commands.calls.size(), 1u);
    EXPECT_EQ(toolTipText(itemProperty(client, item, "ToolTip")), "Orvane \u00B7 Engine stopped");
    EXPECT_NE(iconFingerprint(itemProperty(client, item, "IconPixmap")), playingIcon);
    QDBusConnection::disconnectFromBus("client");
}

// The click rules and the redraw economy, without a pointer.
TEST(Tray, RedrawsOnlyOnChangeAndRoutesClicks) {
    test::uiApplication();
    test::RecordingCommands commands;
    ui::PopoverModel model(&commands);
    desktop::StatusBarController statusBar(&model, &commands);
    EXPECT_EQ(statusBar.iconUpdates(), 1);
    EXPECT_EQ(statusBar.tooltipUpdates(), 1);

    // Not ready: a right click opens the popover.
    statusBar.handleStatusClick(true);
    EXPECT_TRUE(statusBar.popover().shown());
    EXPECT_TRUE(commands.calls.empty());
    statusBar.handleStatusClick(false);
    EXPECT_FALSE(statusBar.popover().shown());

    PlayerState s = readyState();
    s.userPaused = true;
    s.status.paused = true;
    model.setState(s);
    EXPECT_EQ(statusBar.iconUpdates(), 2);
    EXPECT_EQ(statusBar.tooltipUpdates(), 2);
    // A new status that draws the same icon and tooltip (here: another buffer level) changes neither.
    s.status.bufferedSeconds = 3.5;
    model.setState(s);
    s.currentPace = 0.1;  // the pace only shows while playing
    model.setState(s);
    EXPECT_EQ(statusBar.iconUpdates(), 2);
    EXPECT_EQ(statusBar.tooltipUpdates(), 2);
    statusBar.handleStatusClick(true);
    EXPECT_EQ(commands.calls, std::vector<std::string>{"setPaused(false)"});
    EXPECT_FALSE(statusBar.popover().shown());
}

}  // namespace
}  // namespace orvane

#include "TrayTests.moc"
