/*
 * Prepares the process for UI tests and gives them helpers to wait, inspect images and record
 * calls. The first uiApplication() call builds the environment, whose constructor sets the
 * variables Qt reads at start-up, and only then the application and the tray watcher. A message
 * handler collects warnings into a shared, mutex-guarded list. stopUiApplication() undoes this in
 * reverse, and the servers last until static destruction.
 */
#include "UiTestSupport.h"

#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <set>

#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QTemporaryDir>

#include "App/TrayApplication.h"
#include "FakeStatusNotifierWatcher.h"
#include "Support/PrivateDBusDaemon.h"
#include "Support/PrivateHome.h"
#include "Support/XvfbServer.h"

namespace orvane::test {

namespace {

// Members are destroyed in reverse order, so a watcher still present goes before the bus it was
// given.
struct Environment {
    PrivateDBusDaemon bus;
    XvfbServer xvfb;
    std::unique_ptr<StatusNotifierWatcherThread> watcher;  // made once the application exists

    Environment() {
        processHome();  // the folders: HOME, XDG_*, MAGENTA_HOME
        if (bus.running()) {
            setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");  // never the user's own bus
        }
        if (xvfb.running()) {
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("DISPLAY", xvfb.display().c_str(), 1);
        } else {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        unsetenv("QT_QPA_PLATFORMTHEME");
        ui::chooseQuickRenderer();
    }
};

Environment& environment() {
    static Environment env;
    return env;
}

}  // namespace

namespace {

// Guards `warnings`, since Qt calls the message handler on whichever thread logs.
std::mutex warningsMutex;
std::vector<std::string> warnings;
QtMessageHandler previousHandler = nullptr;

// Keeps a message only if its text contains the resource path; each one, kept or not, still goes
// on to the earlier handler.
void recordQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("qrc:/Orvane/UI/"))) {
        std::lock_guard lock(warningsMutex);
        warnings.push_back(message.toStdString());
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

QApplication& uiApplication() {
    environment();
    // QApplication holds on to argc by reference and to argv, so these must outlive it.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    // Deleted by stopUiApplication().
    static QApplication* app = [] {
        // Installed before the application is constructed, so messages from its start-up are
        // caught too.
        previousHandler = qInstallMessageHandler(recordQmlWarnings);
        return new QApplication(argc, argv);
    }();
    static bool watching = [] {
        if (environment().bus.running()) {
            environment().watcher =
                std::make_unique<StatusNotifierWatcherThread>(QString::fromStdString(environment().bus.address()));
        }
        return true;
    }();
    (void)watching;
    static bool themed = [] {
        QApplication::setOrganizationName(QStringLiteral("Orvane"));
        QApplication::setApplicationName(QStringLiteral("Orvane"));
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)themed;
    return *app;
}

std::vector<std::string> qmlWarnings() {
    std::lock_guard lock(warningsMutex);
    return warnings;
}

void clearQmlWarnings() {
    std::lock_guard lock(warningsMutex);
    warnings.clear();
}

// The static pointer in uiApplication() is not reset, so that function must not be called after
// this.
void stopUiApplication() {
    environment().watcher.reset();
    delete qApp;
}

StatusNotifierWatcherThread* statusNotifierWatcher() { return environment().watcher.get(); }

bool uiHasDisplay() { return environment().xvfb.running(); }

std::string uiBusAddress() { return environment().bus.running() ? environment().bus.address() : std::string(); }

// `done` is called repeatedly and once more after the loop, so a condition met during the last
// pass still counts.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Sums the differences of all four channels: with tolerance 24, four channels off by 6 give 24 and
// are not counted, 25 is.
int pixelsUnlike(const QImage& image, const QColor& reference, int tolerance) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.red() - reference.red()) + std::abs(c.green() - reference.green()) +
                          std::abs(c.blue() - reference.blue()) + std::abs(c.alpha() - reference.alpha());
            if (d > tolerance) ++count;
        }
    }
    return count;
}

// Alpha is part of QRgb, so one colour at two opacities counts twice.
int distinctColours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

// %g keeps six significant digits and drops trailing zeros: 1.0 gives "1", 0.30000000000000004
// gives "0.3".
std::string RecordingCommands::number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace orvane::test
