#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

#include "Support/PrivateHome.h"

// The process's private home (HOME, the XDG folders, MAGENTA_HOME) is in place before main:
// the preferences, the data folder and the calendars of the controller under test never touch
// the user's.
int main(int argc, char** argv) {
    orvane::test::processHome();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ORVANE_MODEL_HUB", "http://127.0.0.1:9", 1);  // no test reaches the real hub

    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
