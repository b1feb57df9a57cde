#pragma once

#include <functional>

#include <QAction>
#include <QMenu>

namespace orvane {
class UpdaterController;
}

namespace orvane::ui {

// The tray icon's context menu, for the desktops that draw it themselves (there a right
// click shows the menu and never reaches the application): first "Pause" or "Play" (the
// state it leads to; disabled while the engine is not ready) and "Next Station", then "Check
// for Updates…" (enabled while the updater can check), "What’s New…", "Release Notes…" and
// "Quit Orvane". Between them the "Stop After" and "Focus Session" submenus offer their preset
// times (a custom time is the popover's and the command line's), "Off" / "End Session" while
// one runs, and what is left. The playback items are connected by the status bar controller.
// GUI thread.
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
    // What the timers show ("Stops in 12 min", "Focus · 31 min left"; empty while off).
    void showTimers(const QString& sleepText, const QString& focusText);

    static constexpr int sleepPresetMinutes[] = {15, 30, 60, 90};
    static constexpr int focusPresetMinutes[] = {25, 50, 90};

    QAction* playPauseAction() const { return playPause_; }
    QAction* nextStationAction() const { return nextStation_; }
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* whatsNewAction() const { return whatsNew_; }
    QAction* releaseNotesAction() const { return releaseNotes_; }
    QAction* quitAction() const { return quit_; }
    QMenu* sleepMenu() const { return sleepMenu_; }
    QMenu* focusMenu() const { return focusMenu_; }

signals:
    // A choice in the submenus, in seconds; 0 turns the timer or the session off.
    void sleepTimerChosen(int seconds);
    void focusSessionChosen(int seconds);

private:
    QAction* playPause_;
    QAction* nextStation_;
    QAction* checkForUpdates_;
    QAction* whatsNew_;
    QAction* releaseNotes_;
    QAction* quit_;
    QMenu* sleepMenu_;
    QMenu* focusMenu_;
    QAction* sleepState_;
    QAction* sleepOff_;
    QAction* focusState_;
    QAction* focusOff_;
};

}  // namespace orvane::ui
