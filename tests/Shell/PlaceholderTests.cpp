/*
 * Checks that the main bundle reports the expected version and build strings.
 */
#include <gtest/gtest.h>
#include "Shell/BundleInfo.h"
TEST(BundleInfo, VersionConstants) {
    EXPECT_EQ(orvane::BundleInfo::main().shortVersion(), "0.1.2");
    EXPECT_EQ(orvane::BundleInfo::main().buildNumber(), "29");
}
