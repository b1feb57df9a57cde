#pragma once

#include <functional>

#include <QAction>
#include <QMenu>

namespace orvane {
class UpdaterController;
}

namespace orvane::desktop {

// The tray icon's context menu, for the desktops that show one: "Check for Updates…"
// (enabled while the updater can check), "What’s New…", "Release Notes…" and
// "Quit Orvane". GUI thread.
class TrayMenu : public QMenu {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openReleaseNotes;  // "What’s New…" and "Release Notes…"
        std::function<void()> quit;
    };

    // `updater` may be null: the check item then stays disabled.
    TrayMenu(UpdaterController* updater, Actions actions, QWidget* parent = nullptr);

    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* whatsNewAction() const { return whatsNew_; }
    QAction* releaseNotesAction() const { return releaseNotes_; }
    QAction* quitAction() const { return quit_; }

private:
    QAction* checkForUpdates_;
    QAction* whatsNew_;
    QAction* releaseNotes_;
    QAction* quit_;
};

}  // namespace orvane::desktop
