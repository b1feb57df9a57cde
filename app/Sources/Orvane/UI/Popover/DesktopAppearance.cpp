/*
 * Keeps the portal's answers apart from the palette's and combines them only when read, with the
 * portal's dark or light preference winning while it has one. Initial values come from
 * asynchronous reads and later ones from the portal's change signal; both paths unwrap the value
 * and meet in apply. Palette changes arrive through an event filter on the application. The
 * changed signal is sent only when a combined answer differs from before.
 */
#include "UI/Popover/DesktopAppearance.h"

#include <QDBusMessage>
#include <QEvent>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPalette>

namespace orvane::ui {

namespace {

// The first three address the portal itself; the last three are settings groups, sent as arguments
// of Read and compared in apply.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kKdeGlobals = QStringLiteral("org.kde.kdeglobals.KDE");

// Settings.Read wraps the value in one more variant than the setting has.
QVariant unwrap(QVariant value) {
    // Looping covers both depths: a value wrapped twice, as Read delivers it, and one wrapped once
    // or not at all end as the same plain value.
    while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

DesktopAppearance::DesktopAppearance(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), paletteDark_(paletteIsDark()) {
    // Installed before the bus check, so that palette changes are followed even without a session
    // bus.
    if (qGuiApp) qGuiApp->installEventFilter(this);
    if (!bus_.isConnected()) return;
    // Subscribed before the first reads, so a setting changed in between is still heard.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QDBusMessage)));
    read(kAppearance, QStringLiteral("color-scheme"));
    read(kGnomeInterface, QStringLiteral("enable-animations"));
    read(kKdeGlobals, QStringLiteral("AnimationDurationFactor"));
}

bool DesktopAppearance::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) {
        const bool dark = paletteIsDark();
        if (dark != paletteDark_) {
            // Recorded even while the portal decides, so the palette's answer is current if the
            // portal later reports no preference.
            paletteDark_ = dark;
            if (!portalDark_) emit changed();
        }
    }
    return QObject::eventFilter(watched, event);
}

bool DesktopAppearance::dark() const { return portalDark_.value_or(paletteDark_); }

std::optional<bool> DesktopAppearance::darkFromColorScheme(const QVariant& value) {
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok || (scheme != 1 && scheme != 2)) return std::nullopt;
    return scheme == 1;
}

std::optional<bool> DesktopAppearance::reduceMotionFromSetting(const QString& group, const QString& key,
                                                               const QVariant& value) {
    if (group == kGnomeInterface && key == QLatin1String("enable-animations") &&
        value.metaType() == QMetaType::fromType<bool>()) {
        return !value.toBool();
    }
    if (group == kKdeGlobals && key == QLatin1String("AnimationDurationFactor")) {
        bool ok = false;
        const double factor = value.toDouble(&ok);
        if (ok) return factor <= 0;
    }
    return std::nullopt;
}

bool DesktopAppearance::paletteIsDark() {
    if (!qGuiApp) return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void DesktopAppearance::read(const QString& group, const QString& key) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << group << key;
    // The call returns at once. The reply carries only the value, so the lambda keeps the group
    // and key; the watcher belongs to this object and is released after its one reply. An error
    // changes nothing, leaving the palette or the defaults in force.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, group, key] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (!reply.isError()) apply(group, key, unwrap(QVariant::fromValue(reply.value())));
    });
}

void DesktopAppearance::settingChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (args.size() != 3) return;
    apply(args[0].toString(), args[1].toString(), unwrap(args[2]));
}

void DesktopAppearance::apply(const QString& group, const QString& key, const QVariant& value) {
    const bool wasDark = dark();
    const bool wasReduced = reduceMotion();
    // Assigned even when empty: a scheme going from 1 to 0 clears the portal's preference and
    // hands the choice back to the palette.
    if (group == kAppearance && key == QLatin1String("color-scheme")) portalDark_ = darkFromColorScheme(value);
    // An unrelated setting yields empty here and must not erase the known wish. The GNOME and KDE
    // keys share this field, so the last one to arrive decides.
    if (const auto reduce = reduceMotionFromSetting(group, key, value)) reduceMotion_ = reduce;
    if (dark() != wasDark || reduceMotion() != wasReduced) emit changed();
}

}  // namespace orvane::ui
