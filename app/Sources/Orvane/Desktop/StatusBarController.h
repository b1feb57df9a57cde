#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QMenu>
#include <QSystemTrayIcon>

#include "UI/PopoverModel.h"
#include "UI/PopoverWindow.h"
#include "UI/StatusIcon.h"

namespace orvane::desktop {

// The tray icon (StatusNotifierItem where a host is registered, XEmbed elsewhere) and the
// popover it opens. The icon and tooltip follow the player state and are replaced only
// when they change. Left click toggles the popover; right click toggles playback when the
// engine is ready and error-free, else opens the popover. With a context menu attached the
// right click is the menu's, and the middle click (or Alt with the left one) toggles
// playback instead. GUI thread.
class StatusBarController : public QObject {
    Q_OBJECT
public:
    StatusBarController(ui::PopoverModel* model, ui::PlayerCommands* commands, QObject* parent = nullptr);
    ~StatusBarController() override;

    static ui::TrayStatus trayStatus(const ui::PlayerState& state);

    QSystemTrayIcon& trayIcon() { return tray_; }
    ui::PopoverWindow& popover() { return *popover_; }
    int iconUpdates() const { return iconUpdates_; }
    int tooltipUpdates() const { return tooltipUpdates_; }

    // The click rules, callable without a pointer: `secondary` is the right button (or the
    // primary one with Alt held).
    void handleStatusClick(bool secondary);
    void togglePopover();
    // The menu the desktop shows on a right click; null removes it.
    void setContextMenu(QMenu* menu);

signals:
    void whatsNewRequested();

private:
    void refreshIconAndTooltip();

    ui::PopoverModel* model_;
    ui::PlayerCommands* commands_;
    QSystemTrayIcon tray_;
    std::unique_ptr<ui::PopoverWindow> popover_;
    std::optional<ui::IconState> lastIconState_;
    std::optional<QString> lastTooltip_;
    int iconUpdates_ = 0;
    int tooltipUpdates_ = 0;
};

}  // namespace orvane::desktop
