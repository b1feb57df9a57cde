/*
 * Checks how the appearance class turns desktop settings into two answers, dark or light and
 * reduced motion or not. The first test calls the conversion functions directly with single
 * values. The second puts a fake settings portal on a private session bus and lets a
 * DesktopAppearance read it over a connection of its own. There the order matters: values first,
 * then the object, then the service name, and only then the reader.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "UI/Popover/DesktopAppearance.h"
#include "UiTestSupport.h"

namespace orvane {

// The desktop portal's Settings interface with values the test sets.
class FakePortalSettings : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit FakePortalSettings(QObject* parent) : QDBusAbstractAdaptor(parent) { setAutoRelaySignals(true); }
    std::map<std::pair<QString, QString>, QVariant> values;

    // Stores the value before the signal goes out, so a reader that answers the signal with a Read
    // already gets the new value.
    void change(const QString& group, const QString& key, const QVariant& value) {
        values[{group, key}] = value;
        emit SettingChanged(group, key, QDBusVariant(value));
    }

public slots:
    QDBusVariant Read(const QString& group, const QString& key, const QDBusMessage& message) {
        const auto found = values.find({group, key});
        if (found == values.end()) {
            // A delayed reply tells Qt not to send the slot's return value. The error sent next is
            // then the only answer to the call, and the empty variant returned below is dropped.
            message.setDelayedReply(true);
            QDBusConnection::sessionBus().send(message.createErrorReply(
                QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting")));
            return {};
        }
        // The portal's Read wraps the value in one more variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(found->second)));
    }

signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

namespace {

using ui::DesktopAppearance;

TEST(DesktopAppearance, ReadsSettingValues) {
    EXPECT_EQ(DesktopAppearance::darkFromColorScheme(1u), std::optional<bool>(true));
    EXPECT_EQ(DesktopAppearance::darkFromColorScheme(2u), std::optional<bool>(false));
    EXPECT_EQ(DesktopAppearance::darkFromColorScheme(0u), std::nullopt);  // no preference: the palette decides
    // A value of the wrong type gives no answer at all, rather than counting as light.
    EXPECT_EQ(DesktopAppearance::darkFromColorScheme(QString("dark")), std::nullopt);
    const QString gnome = "org.gnome.desktop.interface", kde = "org.kde.kdeglobals.KDE";
    // The meaning is turned round: animations switched off means reduced motion, so false gives
    // true. For KDE a duration factor of 0.0 gives true and 0.5 gives false.
    EXPECT_EQ(DesktopAppearance::reduceMotionFromSetting(gnome, "enable-animations", false), std::optional<bool>(true));
    EXPECT_EQ(DesktopAppearance::reduceMotionFromSetting(gnome, "enable-animations", true), std::optional<bool>(false));
    EXPECT_EQ(DesktopAppearance::reduceMotionFromSetting(kde, "AnimationDurationFactor", 0.0), std::optional<bool>(true));
    EXPECT_EQ(DesktopAppearance::reduceMotionFromSetting(kde, "AnimationDurationFactor", 0.5),
              std::optional<bool>(false));
    // The group is known and the value is a bool, but the key is not about animations, so there is
    // no answer.
    EXPECT_EQ(DesktopAppearance::reduceMotionFromSetting(gnome, "font-name", false), std::nullopt);
}

// Against a portal on the private session bus: the first values, then live changes.
TEST(DesktopAppearance, FollowsThePortal) {
    test::uiApplication();
    ASSERT_TRUE(!test::uiBusAddress().empty()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    QObject holder;
    // The holder is the adaptor's parent and deletes it. ExportAdaptors below publishes the
    // adaptors found on the registered object.
    auto* portal = new FakePortalSettings(&holder);
    portal->values[{"org.freedesktop.appearance", "color-scheme"}] = 1u;
    portal->values[{"org.gnome.desktop.interface", "enable-animations"}] = true;
    // The object is registered before the name, so a client that sees the name appear can already
    // call the object.
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", &holder, QDBusConnection::ExportAdaptors));
    ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));

    // A named connection of its own makes the reader a separate client on the bus, as it would be
    // with a real portal.
    DesktopAppearance appearance(QDBusConnection::connectToBus(QString::fromStdString(test::uiBusAddress()), "reader"));
    EXPECT_TRUE(test::waitFor([&] { return appearance.dark(); }));
    EXPECT_FALSE(appearance.reduceMotion());

    // Counting starts after the first values have arrived, so only live changes are counted.
    int changes = 0;
    QObject::connect(&appearance, &DesktopAppearance::changed, [&] { ++changes; });
    // The subscription may take a moment to reach the bus: repeat until it shows.
    for (int i = 0; i < 40 && !appearance.reduceMotion(); ++i) {
        // Sending the same value again is harmless to the count below, which expects a single
        // change however many repeats were needed.
        portal->change("org.gnome.desktop.interface", "enable-animations", false);
        test::waitFor([&] { return appearance.reduceMotion(); }, 250);
    }
    EXPECT_TRUE(appearance.reduceMotion());
    portal->change("org.freedesktop.appearance", "color-scheme", 2u);
    EXPECT_TRUE(test::waitFor([&] { return !appearance.dark(); }));
    // One change for motion and one for the colour scheme.
    EXPECT_EQ(changes, 2);
    // The shared session connection outlives this test, so the name is given up here and later
    // tests do not find this portal's name still taken.
    bus.unregisterService("org.freedesktop.portal.Desktop");
}

}  // namespace
}  // namespace orvane

#include "DesktopAppearanceTests.moc"
