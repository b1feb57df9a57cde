#pragma once

#include <functional>

#include <QAction>
#include <QMenu>

namespace orvane {
class UpdaterController;
}

namespace orvane::desktop {

// The tray icon's context menu, for the desktops that draw it themselves (there a right
// click shows the menu and never reaches the application): first "Pause" or "Play" (the
// state it leads to; disabled while the engine is not ready) and "Next Station", then "Check
// for Updates…" (enabled while the updater can check), "What’s New…", "Release Notes…" and
// "Quit Orvane". The playback items are connected by the status bar controller. GUI thread.
class TrayMenu : public QMenu {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openReleaseNotes;  // "What’s New…" and "Release Notes…"
        std::function<void()> quit;
    };

    // `updater` may be null: the check item then stays disabled.
    TrayMenu(UpdaterController* updater, Actions actions, QWidget* parent = nullptr);

    // Labels the play/pause item after the current state.
    void showPlayback(bool ready, bool paused);

    QAction* playPauseAction() const { return playPause_; }
    QAction* nextStationAction() const { return nextStation_; }
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* whatsNewAction() const { return whatsNew_; }
    QAction* releaseNotesAction() const { return releaseNotes_; }
    QAction* quitAction() const { return quit_; }

private:
    QAction* playPause_;
    QAction* nextStation_;
    QAction* checkForUpdates_;
    QAction* whatsNew_;
    QAction* releaseNotes_;
    QAction* quit_;
};

}  // namespace orvane::desktop
