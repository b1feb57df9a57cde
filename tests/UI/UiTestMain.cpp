#include <gtest/gtest.h>

#include <QApplication>

// The Qt application must end before the exit handlers run: Qt's own clean-up routines
// reach into globals that are gone by then.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    delete qApp;
    return status;
}
