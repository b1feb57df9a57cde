#include "UI/Tray/TrayMenu.h"

#include "Controller/UpdaterController.h"

namespace orvane::desktop {

TrayMenu::TrayMenu(UpdaterController* updater, Actions actions, QWidget* parent) : QMenu(parent) {
    playPause_ = addAction(QString());
    nextStation_ = addAction(QStringLiteral("Next Station"));
    showPlayback(false, false);
    addSeparator();
    checkForUpdates_ = addAction(QStringLiteral("Check for Updates\u2026"));
    whatsNew_ = addAction(QStringLiteral("What\u2019s New\u2026"));
    addSeparator();
    releaseNotes_ = addAction(QStringLiteral("Release Notes\u2026"));
    addSeparator();
    quit_ = addAction(QStringLiteral("Quit Orvane"));

    checkForUpdates_->setEnabled(updater && updater->canCheckForUpdates());
    checkForUpdates_->setVisible(!updater || updater->included());
    if (updater) {
        connect(updater, &UpdaterController::canCheckForUpdatesChanged, checkForUpdates_,
                [this, updater] { checkForUpdates_->setEnabled(updater->canCheckForUpdates()); });
        // The updater brings the application forward and checks only when configured.
        connect(checkForUpdates_, &QAction::triggered, updater, &UpdaterController::checkForUpdates);
    }
    const auto open = actions.openReleaseNotes;
    connect(whatsNew_, &QAction::triggered, this, [open] { if (open) open(); });
    connect(releaseNotes_, &QAction::triggered, this, [open] { if (open) open(); });
    const auto quit = actions.quit;
    connect(quit_, &QAction::triggered, this, [quit] { if (quit) quit(); });
}

void TrayMenu::showPlayback(bool ready, bool paused) {
    playPause_->setText(ready && !paused ? QStringLiteral("Pause") : QStringLiteral("Play"));
    playPause_->setEnabled(ready);
}

}  // namespace orvane::desktop
