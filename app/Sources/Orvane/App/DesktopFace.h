#pragma once

#include <memory>

#include "App/ApplicationSession.h"

namespace orvane {

class UpdatePrompt;

namespace platform {
class LaunchAtLogin;
}
namespace ui {
class ControllerPresenter;
class DesktopAppearance;
class StatusBarController;
class TrayMenu;
class WhatsNewWindowController;
}  // namespace ui

// What the desktop adds to a session: Launch at Login, the desktop's appearance, the
// popover's presenter, the update prompt, What's New, the tray item and its menu. Only the
// tray program makes one (`make`, handed to the session), so the daemon and the command
// line never load the graphical libraries. Built in launch order, torn down in reverse.
// GUI thread.
class DesktopFace final : public SessionFace {
public:
    DesktopFace(ApplicationSession& session, MoodController& controller, UpdaterController& updater);
    ~DesktopFace() override;

    static std::unique_ptr<SessionFace> make(ApplicationSession& session, MoodController& controller,
                                             UpdaterController& updater);

    // Without a tray the popover at the pointer (unless started --hidden); What's New after
    // an update.
    void start() override;
    // Shows and activates the popover.
    void raise() override;

private:
    static void followSessionManager(ApplicationSession& session, MoodController& controller);

    std::unique_ptr<platform::LaunchAtLogin> launchAtLogin_;
    std::unique_ptr<ui::DesktopAppearance> appearance_;
    std::unique_ptr<ui::ControllerPresenter> presenter_;
    std::unique_ptr<UpdatePrompt> updatePrompt_;
    std::unique_ptr<ui::WhatsNewWindowController> whatsNew_;
    std::unique_ptr<ui::StatusBarController> statusBar_;
    std::unique_ptr<ui::TrayMenu> menu_;
};

}  // namespace orvane
