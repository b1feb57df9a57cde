#include <gtest/gtest.h>

#include "UiTestSupport.h"

// The Qt application must end before the exit handlers run: Qt's own clean-up routines
// reach into globals that are gone by then.
using namespace orvane;

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    test::stopUiApplication();
    return status;
}
