/*
 * Gives tests a real update controller that touches nothing of the user's, and a way to wait for
 * its result. The factory creates the application first, then passes in a bundle for build 29 and
 * settings and cache paths in a temporary folder. A test starts a check on the controller and then
 * waits for it here.
 */
#include "ControllerWorld.h"

#include <QEventLoop>
#include <QTimer>
#include <cstdlib>

#include "Support/PrivateHome.h"

namespace orvane::test {

QApplication& qtApplication() {
    // QApplication keeps references to argc and argv, so they must outlive this call.
    static int argc = 1;
    static char name[] = "updates_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Qt's own settings and caches go to the process's private home, never the user's.
        processHome();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

std::unique_ptr<UpdaterController> ControllerWorld::make(const std::string& feed, const std::string& key) {
    qtApplication();
    BundleInfo bundle({{"CFBundleShortVersionString", "0.1.2"},
                       {"CFBundleVersion", "29"},
                       {"SUFeedURL", feed},
                       {"SUPublicEDKey", key}});
    std::map<std::string, std::string> environment = {
        {"XDG_CACHE_HOME", (dir / "cache").string()},
        {"ORVANE_UPDATE_CA_FILE", UpdateFeedWorld::shared().authorityFile().string()}};
    return std::make_unique<UpdaterController>(bundle, std::make_unique<QSettings>(settingsFile, QSettings::IniFormat),
                                               environment);
}

// Call it right after starting the check: a signal emitted before this connection is missed, and
// the wait then lasts the full 120 seconds.
bool waitForCheck(UpdaterController& controller) {
    QEventLoop loop;
    QObject::connect(&controller, &UpdaterController::checkFinished, &loop, [&] { loop.exit(0); });
    QTimer::singleShot(120'000, &loop, [&] { loop.exit(1); });
    return loop.exec() == 0;
}

}  // namespace orvane::test
