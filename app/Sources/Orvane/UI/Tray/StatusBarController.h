#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QDBusConnection>
#include <QMenu>
#include <QSystemTrayIcon>

#include "UI/Popover/PopoverModel.h"
#include "UI/Popover/PopoverWindow.h"
#include "UI/Tray/StatusIcon.h"

namespace orvane {
class UpdaterController;
}

namespace orvane::ui {

class TrayMenu;

// The tray icon (StatusNotifierItem where a host is registered, XEmbed elsewhere) and the
// popover it opens. The icon and tooltip follow the player state and are replaced only
// when they change. Left click toggles the popover; right click (and middle click) toggles
// playback when the engine is ready and error-free, else opens the popover. GUI thread.
class StatusBarController : public QObject {
    Q_OBJECT
public:
    // `updater` (may be null) goes on to the popover's details page.
    StatusBarController(ui::PopoverModel* model, ui::PlayerCommands* commands, UpdaterController* updater = nullptr,
                        QObject* parent = nullptr);
    ~StatusBarController() override;

    static ui::TrayStatus trayStatus(const ui::PlayerState& state);
    // The colour the icon is drawn in, so it reads on the panel: the tray's own foreground
    // where the tray says it (`hostInk`), white on desktops whose panel is dark whatever the
    // scheme, else the desktop's colour scheme's ink (light on a dark scheme).
    static QColor panelInk(const std::optional<QColor>& hostInk, const QString& currentDesktop, bool darkScheme);

    QSystemTrayIcon& trayIcon() { return tray_; }
    ui::PopoverWindow& popover() { return *popover_; }
    int iconUpdates() const { return iconUpdates_; }
    int tooltipUpdates() const { return tooltipUpdates_; }

    // The click rules, callable without a pointer: `secondary` is the right button (or the
    // primary one with Alt held).
    void handleStatusClick(bool secondary);
    // Opens the popover at the tray icon: where the tray says the icon is, else where it was
    // last clicked, else at the pointer.
    void togglePopover();
    QRect iconAnchor() const;
    // The menu the desktop shows on a right click (null removes it); its playback items then
    // play/pause and step the station, and the tooltip's hint names the menu.
    void setContextMenu(TrayMenu* menu);
    // Whether the tray host draws menus itself (a StatusNotifierItem host on the bus). The
    // XEmbed tray does not: there Qt would pop the menu up and report the right click too.
    static bool desktopShowsMenus(const QDBusConnection& bus = QDBusConnection::sessionBus());

signals:
    void whatsNewRequested();

private:
    void refreshIconAndTooltip();
    void rememberIconPosition();
    QColor currentInk() const;

    void togglePlayback();
    bool playbackAvailable() const;  // ready and without an error

    ui::PopoverModel* model_;
    ui::PlayerCommands* commands_;
    TrayMenu* menu_ = nullptr;
    QSystemTrayIcon tray_;
    std::unique_ptr<ui::PopoverWindow> popover_;
    std::optional<ui::IconState> lastIconState_;
    QColor lastInk_;
    bool xembedTray_ = false;          // no StatusNotifierItem host: Qt docks an XEmbed icon
    std::optional<QColor> hostInk_;    // the XEmbed tray's foreground, read on appearance changes
    QRect lastIconAnchor_;  // empty until the icon is clicked
    std::optional<QString> lastTooltip_;
    int iconUpdates_ = 0;
    int tooltipUpdates_ = 0;
};

}  // namespace orvane::ui
