#pragma once

#include <QApplication>
#include <QSettings>
#include <memory>

#include "Controller/UpdaterController.h"
#include "UpdateFeedFixture.h"

namespace orvane::test {

// The process's one widget application, drawn off screen; created on first use.
QApplication& qtApplication();

// Controllers over a bundle of their own, the test authority and a preference file and cache
// folder in a temporary folder.
struct ControllerWorld {
    TempDir dir;
    QString settingsFile = QString::fromStdString((dir / "Orvane.conf").string());

    std::unique_ptr<UpdaterController> make(const std::string& feed, const std::string& key);
    QSettings settings() const { return QSettings(settingsFile, QSettings::IniFormat); }
    std::filesystem::path downloads() const { return dir / "cache" / "Orvane" / "Updates"; }
};

// Runs the event loop until the controller reports the end of a check; false on the hang guard.
bool waitForCheck(UpdaterController& controller);

}  // namespace orvane::test
