// orvane update check, run as a user would, against the TLS feed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shell/BundleInfo.h"
#include "UpdateFeedFixture.h"
#include "Updates/UpdateError.h"

namespace orvane {
namespace {

using test::UpdateFeedWorld;

// Runs the command line program as a process of its own, so everything it should use has to reach
// it through arguments and environment. The feed and the key are passed as options, which lets the
// tests run whatever the build itself is configured with.
class UpdateCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UpdateFeedWorld::shared().ready()) << "openssl or python3 missing (scripts/packages.txt lists them)";
    }

    test::CommandResult check(const std::string& feed) {
        return test::runOrvane(
            {"update", "check", "--feed", feed, "--key", UpdateFeedWorld::shared().keys.publicKeyBase64},
            environment());
    }

    // Points the program's cache into the temporary home and makes it accept the test authority.
    // The cache variable takes precedence over HOME, so files land in cache/Orvane/Updates and not
    // under .cache.
    std::vector<std::string> environment() const {
        return {"XDG_CACHE_HOME=" + (home / "cache").string(), "HOME=" + home.path().string(),
                "ORVANE_UPDATE_CA_FILE=" + UpdateFeedWorld::shared().authorityFile().string()};
    }

    test::TempDir home;
};

// The notes come back exactly as published, with &amp; still an entity: the feed carries them in a
// CDATA section, where XML does not decode it.
TEST_F(UpdateCommandTest, PrintsTheOfferAndTheSavedFile) {
    std::string package(3000, 'z');
    test::CommandResult result =
        check(test::publishPackage("cli_good", "30", package, package, "<p>Notes &amp; more</p>"));
    ASSERT_EQ(result.status, 0) << result.out;
    nlohmann::json out = nlohmann::json::parse(result.out);
    std::string file = (home / "cache" / "Orvane" / "Updates" / "Orvane-0.1.3.tar.gz").string();
    EXPECT_EQ(out, (nlohmann::json{{"offered", true},
                                   {"version", "0.1.3"},
                                   {"build", 30},
                                   {"notes", "<p>Notes &amp; more</p>"},
                                   {"file", file}}));
    EXPECT_EQ(test::readFile(file), package);
}

// Finding no update is a success with status 0. The keys stay in the output with null values, so a
// script can read them without testing whether they exist.
TEST_F(UpdateCommandTest, PrintsNullsWhenThisBuildIsTheNewest) {
    std::string package(3000, 'z');
    test::CommandResult result =
        check(test::publishPackage("cli_current", "29", package, package, "<p>Notes &amp; more</p>"));
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(
        nlohmann::json::parse(result.out),
        (nlohmann::json{
            {"offered", false}, {"version", nullptr}, {"build", nullptr}, {"notes", nullptr}, {"file", nullptr}}));
}

TEST_F(UpdateCommandTest, ExitsWithTheErrorWhenTheCheckIsRefused) {
    std::string package(3000, 'z');
    std::string tampered = package;
    // Replaces a byte instead of adding one: the package stays at 3000 bytes, so the length
    // matches and only the signature can refuse it.
    tampered.back() = 'y';
    test::CommandResult result =
        check(test::publishPackage("cli_tampered", "30", package, tampered, "<p>Notes &amp; more</p>"));
    EXPECT_EQ(result.status, 1);
    nlohmann::json error = nlohmann::json::parse(result.out).at("error");
    EXPECT_EQ(error["domain"], "SoftwareUpdate");
    EXPECT_EQ(error["code"], static_cast<int>(UpdateErrorCode::badSignature));
    EXPECT_TRUE(test::folderIsEmpty(home / "cache" / "Orvane" / "Updates"));
}

TEST_F(UpdateCommandTest, AnUnconfiguredBuildSaysUpdatesNeedASignedReleaseBuild) {
    // With a feed built in, a check without options would contact that feed instead of reporting
    // the missing configuration.
    if (BundleInfo::main().value("SUFeedURL")) GTEST_SKIP() << "this build is configured with a feed";
    test::CommandResult result = test::runOrvane({"update", "check"}, environment());
    EXPECT_EQ(result.status, 1);
    nlohmann::json error = nlohmann::json::parse(result.out).at("error");
    EXPECT_EQ(error["code"], static_cast<int>(UpdateErrorCode::notConfigured));
    EXPECT_EQ(error["description"], "Updates are enabled in signed release builds.");
}

}  // namespace
}  // namespace orvane
