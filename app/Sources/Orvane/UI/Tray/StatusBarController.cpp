/*
 * Ties the tray icon to the player state and to the popover. A model signal leads to
 * refreshIconAndTooltip(), which reduces the state to a TrayStatus, lets StatusIcon derive the
 * picture and the text, and passes on to the tray what differs from the last values. Clicks run
 * the other way: the activation handler sorts them into primary and secondary, notes where the
 * icon is, and ends in a playback command or in the popover opening or closing. Menu actions send
 * their commands directly.
 */
#include "UI/Tray/StatusBarController.h"

#include <QCursor>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QScreen>

#include "Controller/UpdaterController.h"
#include "UI/Tray/TrayHostColors.h"
#include "UI/Tray/TrayMenu.h"

namespace orvane::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The ink is a copy, so fading it to 45% for a paused or ducked state leaves the caller's colour,
// which is compared on the next refresh, as it was.
QIcon iconFor(const ui::IconState& state, QColor ink) {
    QIcon icon;
    if (state.dimmed()) ink.setAlphaF(0.45f);
    // Panels ask for different sizes; give the drawing at the usual device-pixel ratios.
    for (double ratio : {1.0, 2.0, 3.0}) {
        icon.addPixmap(QPixmap::fromImage(ui::StatusIcon::renderIcon(state, ratio, ink)));
    }
    return icon;
}

}  // namespace

// The kind of tray is settled here once, and the ink is read before the first refresh because that
// refresh draws with it. The icon is set before the tray item is shown, so the item does not
// appear without a picture.
StatusBarController::StatusBarController(ui::PopoverModel* model, ui::PlayerCommands* commands,
                                         UpdaterController* updater, QObject* parent)
    : QObject(parent),
      model_(model),
      commands_(commands),
      popover_(std::make_unique<ui::PopoverWindow>(model, updater)) {
    // The popover starts hidden: its views hear of changes once it opens.
    model_->setLive(false);
    // Qt docks an XEmbed icon where no StatusNotifierItem host is registered.
    xembedTray_ = !desktopShowsMenus();
    if (xembedTray_) hostInk_ = TrayHostColors::xembedForeground();
    connect(model_, &ui::PopoverModel::stateChanged, this, &StatusBarController::refreshIconAndTooltip);
    connect(model_, &ui::PopoverModel::appearanceChanged, this, [this] {
        // A new scheme usually comes with new panel colours.
        if (xembedTray_) hostInk_ = TrayHostColors::xembedForeground();
        refreshIconAndTooltip();
    });
    connect(model_, &ui::PopoverModel::whatsNewRequested, this, [this] {
        popover_->dismiss();
        emit whatsNewRequested();
    });
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A host that shows the menu itself does not ask for the right click at all.
        const bool playbackClick = reason == QSystemTrayIcon::Context || reason == QSystemTrayIcon::MiddleClick;
        // Double clicks and unknown reasons are dropped here.
        if (reason != QSystemTrayIcon::Trigger && !playbackClick) return;
        // The activation signal carries no modifiers, so Alt is asked for at the moment of
        // handling.
        const bool secondary = playbackClick || QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
        // Must come before the click is handled: togglePopover() may need this position when the
        // tray reports none.
        rememberIconPosition();
        // The click that just took the focus from the open panel meant to close it.
        if (!popover_->shown() && popover_->closedByFocusLossJustNow() && !secondary) return;
        handleStatusClick(secondary);
    });
    refreshIconAndTooltip();
    tray_.show();
}

StatusBarController::~StatusBarController() = default;

QColor StatusBarController::panelInk(const std::optional<QColor>& hostInk, const QString& currentDesktop,
                                     bool darkScheme) {
    // An invalid colour counts as no answer from the tray and falls through to the guesses below.
    if (hostInk && hostInk->isValid()) return *hostInk;
    // GNOME Shell's top bar is dark in the light scheme too.
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The variable is a colon-separated list, so "ubuntu:GNOME" splits into two names and the
    // second one matches.
    if (desktops.contains(QLatin1String("GNOME"), Qt::CaseInsensitive)) return QColor(Qt::white);
    // The panels follow the scheme: the popover's own ink on its panel colours.
    return darkScheme ? QColor(0xf2, 0xf2, 0xf4) : QColor(0x1c, 0x1c, 0x1e);
}

QColor StatusBarController::currentInk() const {
    return panelInk(hostInk_, qEnvironmentVariable("XDG_CURRENT_DESKTOP"), model_->dark());
}

// Copies the state without looking at the menu, so rightClickShowsMenu stays false until
// refreshIconAndTooltip() fills it in.
ui::TrayStatus StatusBarController::trayStatus(const ui::PlayerState& s) {
    ui::TrayStatus tray;
    if (s.connectionError) tray.connectionError = qs(*s.connectionError);
    for (const std::string& notice : s.notices) tray.notices << qs(notice);
    tray.isDownloadingModel = s.isDownloadingModel;
    tray.downloadMessage = qs(s.downloadMessage);
    tray.ready = s.status.ready;
    tray.paused = s.status.paused;
    tray.ducked = s.status.ducked;
    tray.stationName = qs(s.status.stationName);
    tray.currentPace = s.currentPace;
    tray.harmonicGuideEnabled = s.harmonicGuideEnabled;
    tray.harmonySummary = qs(s.harmonySummary);
    tray.formattedNowPlaying = qs(s.formattedNowPlaying);
    tray.sleepText = qs(s.sleepText);
    tray.focusText = qs(s.focusText);
    return tray;
}

void StatusBarController::refreshIconAndTooltip() {
    ui::TrayStatus status = trayStatus(model_->state());
    status.rightClickShowsMenu = menu_ != nullptr;
    if (menu_) {
        // The menu item follows what the user asked for (userPaused), while the icon and tooltip
        // follow the paused flag of the engine status.
        menu_->showPlayback(playbackAvailable(), model_->state().userPaused);
        menu_->showTimers(status.sleepText, status.focusText);
    }
    const ui::IconState state = ui::StatusIcon::computeIconState(status);
    const QColor ink = currentInk();  // a new desktop palette redraws too
    // The last state is empty before the first refresh, which therefore always sets an icon. The
    // ink is compared as well, since the same state needs a new drawing on a panel of another
    // colour.
    if (!lastIconState_ || !(*lastIconState_ == state) || ink != lastInk_) {
        lastIconState_ = state;
        lastInk_ = ink;
        tray_.setIcon(iconFor(state, ink));
        ++iconUpdates_;
    }
    const QString tooltip = ui::StatusIcon::computeTooltip(status);
    // Leaves the function early, so anything that must run on each refresh belongs above this
    // line.
    if (lastTooltip_ == tooltip) return;
    lastTooltip_ = tooltip;
    tray_.setToolTip(tooltip);
    ++tooltipUpdates_;
}

bool StatusBarController::playbackAvailable() const {
    const ui::PlayerState& s = model_->state();
    return s.status.ready && !s.connectionError;
}

void StatusBarController::togglePlayback() {
    // Flips the user's own request rather than the reported status, the same value the menu item
    // shows.
    if (commands_) commands_->setPaused(!model_->state().userPaused);
}

// A secondary click while the model is still loading or after a connection error has no playback
// to toggle, so it falls through to the popover, where the state can be seen.
void StatusBarController::handleStatusClick(bool secondary) {
    if (secondary && playbackAvailable()) {
        togglePlayback();
        return;
    }
    togglePopover();
}

// The menu is held as a plain pointer and used on each refresh, so it has to stay alive until
// another menu or null is set here.
void StatusBarController::setContextMenu(TrayMenu* menu) {
    // Without these disconnects, setting the same menu twice would run each handler twice, and one
    // click on play/pause would toggle playback back again.
    if (menu_) {
        menu_->playPauseAction()->disconnect(this);
        menu_->nextStationAction()->disconnect(this);
        menu_->disconnect(this);
    }
    menu_ = menu;
    tray_.setContextMenu(menu);
    if (menu) {
        connect(menu->playPauseAction(), &QAction::triggered, this, [this] {
            // Availability is checked again when the action fires, because the state may have
            // changed since the menu was last updated.
            if (playbackAvailable()) togglePlayback();
        });
        connect(menu->nextStationAction(), &QAction::triggered, this, [this] {
            if (commands_) commands_->stepStation(1);
        });
        connect(menu, &TrayMenu::sleepTimerChosen, this, [this](int seconds) {
            if (commands_) commands_->setSleepTimer(seconds);
        });
        connect(menu, &TrayMenu::focusSessionChosen, this, [this](int seconds) {
            if (commands_) commands_->startFocusSession(seconds);
        });
    }
    // Forgetting the last text makes the refresh send the tooltip again even if it reads the same.
    lastTooltip_.reset();
    refreshIconAndTooltip();
}

bool StatusBarController::desktopShowsMenus(const QDBusConnection& bus) {
    // The connection is tested first because an unconnected bus has no interface to ask. The query
    // waits for the bus to reply, and a failed reply yields false, which the constructor takes as
    // an XEmbed tray.
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

void StatusBarController::togglePopover() {
    // shown() is already false while the panel fades out, so a click during the fade opens it
    // again.
    if (popover_->shown()) {
        popover_->dismiss();
        return;
    }
    popover_->present(iconAnchor());
}

void StatusBarController::rememberIconPosition() {
    const QRect geometry = tray_.geometry();
    // A StatusNotifierItem host does not pass its icon's place on to Qt; the pointer that
    // just clicked the icon is on it.
    lastIconAnchor_ = geometry.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : geometry;
}

QRect StatusBarController::iconAnchor() const {
    const QRect geometry = tray_.geometry();
    // Still empty if the icon was never clicked; present() then places the panel at the pointer.
    return geometry.isEmpty() ? lastIconAnchor_ : geometry;
}

}  // namespace orvane::ui
