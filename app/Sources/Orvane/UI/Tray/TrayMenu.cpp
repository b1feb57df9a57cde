/*
 * Builds the tray's context menu once and afterwards only relabels, hides or disables its items.
 * Choices in the two timer submenus leave as signals carrying seconds, update checks go straight
 * to the updater, and release notes and quitting run the callbacks passed in. showPlayback() and
 * showTimers() push state in from outside; the constructor calls both itself so that the menu
 * starts in a consistent idle state.
 */
#include "UI/Tray/TrayMenu.h"

#include "Controller/UpdaterController.h"

namespace orvane::ui {

TrayMenu::TrayMenu(UpdaterController* updater, Actions actions, QWidget* parent) : QMenu(parent) {
    playPause_ = addAction(QString());
    nextStation_ = addAction(QStringLiteral("Next Station"));
    // Starts as a disabled "Play" until a caller reports that playback is ready.
    showPlayback(false, false);
    addSeparator();
    sleepMenu_ = addMenu(QStringLiteral("Stop After"));
    sleepState_ = sleepMenu_->addAction(QString());
    // The state line only shows text, so it can't be chosen.
    sleepState_->setEnabled(false);
    sleepOff_ = sleepMenu_->addAction(QStringLiteral("Off"));
    connect(sleepOff_, &QAction::triggered, this, [this] { emit sleepTimerChosen(0); });
    sleepMenu_->addSeparator();
    // Presets are in minutes and the signal in seconds: 15 emits 900.
    for (const int minutes : sleepPresetMinutes) {
        connect(sleepMenu_->addAction(QStringLiteral("%1 Minutes").arg(minutes)), &QAction::triggered, this,
                [this, minutes] { emit sleepTimerChosen(minutes * 60); });
    }
    focusMenu_ = addMenu(QStringLiteral("Focus Session"));
    focusState_ = focusMenu_->addAction(QString());
    focusState_->setEnabled(false);
    focusOff_ = focusMenu_->addAction(QStringLiteral("End Session"));
    connect(focusOff_, &QAction::triggered, this, [this] { emit focusSessionChosen(0); });
    focusMenu_->addSeparator();
    for (const int minutes : focusPresetMinutes) {
        connect(focusMenu_->addAction(QStringLiteral("%1 Minutes").arg(minutes)), &QAction::triggered, this,
                [this, minutes] { emit focusSessionChosen(minutes * 60); });
    }
    // Needs the state and off items of both submenus, so it comes after they are created; empty
    // texts hide them.
    showTimers(QString(), QString());
    addSeparator();
    checkForUpdates_ = addAction(QStringLiteral("Check for Updates\u2026"));
    whatsNew_ = addAction(QStringLiteral("What\u2019s New\u2026"));
    addSeparator();
    releaseNotes_ = addAction(QStringLiteral("Release Notes\u2026"));
    addSeparator();
    quit_ = addAction(QStringLiteral("Quit Orvane"));

    checkForUpdates_->setEnabled(updater && updater->canCheckForUpdates());
    // Without an updater the item stays visible but disabled; it is hidden only when an updater
    // reports that it isn't included.
    checkForUpdates_->setVisible(!updater || updater->included());
    if (updater) {
        // The action is the connection's context, so the updater's signal no longer reaches the
        // lambda once the action is gone.
        connect(updater, &UpdaterController::canCheckForUpdatesChanged, checkForUpdates_,
                [this, updater] { checkForUpdates_->setEnabled(updater->canCheckForUpdates()); });
        // The updater brings the application forward and checks only when configured.
        connect(checkForUpdates_, &QAction::triggered, updater, &UpdaterController::checkForUpdates);
    }
    // Copied into the lambdas because `actions` ends with the constructor; an empty function makes
    // the item do nothing.
    const auto open = actions.openReleaseNotes;
    connect(whatsNew_, &QAction::triggered, this, [open] { if (open) open(); });
    connect(releaseNotes_, &QAction::triggered, this, [open] { if (open) open(); });
    const auto quit = actions.quit;
    connect(quit_, &QAction::triggered, this, [quit] { if (quit) quit(); });
}

void TrayMenu::showTimers(const QString& sleepText, const QString& focusText) {
    sleepState_->setText(sleepText);
    sleepState_->setVisible(!sleepText.isEmpty());
    sleepOff_->setVisible(!sleepText.isEmpty());
    focusState_->setText(focusText);
    focusState_->setVisible(!focusText.isEmpty());
    focusOff_->setVisible(!focusText.isEmpty());
}

void TrayMenu::showPlayback(bool ready, bool paused) {
    // "Pause" needs both ready and not paused; an engine that isn't ready shows "Play", whatever
    // `paused` says.
    playPause_->setText(ready && !paused ? QStringLiteral("Pause") : QStringLiteral("Play"));
    playPause_->setEnabled(ready);
}

}  // namespace orvane::ui
