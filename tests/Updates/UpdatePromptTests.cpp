/*
 * Runs the update prompt with a real controller against the TLS feed and reads the message box it
 * shows. Each test publishes a feed, creates the controller and then the prompt, starts a check
 * and waits for its end before looking at the box. The prompt has to exist before the check
 * starts, so that it is there for the result. Opening a package goes through a callback, which
 * lets a test record the path instead of starting a program.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include "ControllerWorld.h"
#include "UI/WhatsNew/UpdatePrompt.h"

namespace orvane {
namespace {

using test::UpdateFeedWorld;

// Compares the whole label and returns null when no button has it, which the refusal test uses to
// show that there is nothing to open.
QAbstractButton* buttonLabelled(QMessageBox& box, const QString& label) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == label) return button;
    }
    return nullptr;
}

class UpdatePromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UpdateFeedWorld::shared().ready()) << "openssl or python3 missing (scripts/packages.txt lists them)";
    }
    test::ControllerWorld world;
};

TEST_F(UpdatePromptTest, ShowsTheVerifiedUpdateWithPlainNotesAndOpensOnlyThatPackage) {
    std::string package(2000, 'k');
    // The notes hold markup, an entity and a remote image. The box should show them as plain text,
    // with the tags gone, &amp; decoded and no trace of the image.
    std::string feed =
        test::publishPackage("prompt_offer", "30", package, package,
                             "<h2>What's New</h2><ul><li>Calm &amp; warm <img src=\"https://x/y.png\"></li></ul>");
    auto controller = world.make(feed, UpdateFeedWorld::shared().keys.publicKeyBase64);
    std::vector<QString> opened;
    UpdatePrompt prompt(*controller, [&](const QString& file) { opened.push_back(file); });

    controller->checkForUpdates();
    ASSERT_TRUE(test::waitForCheck(*controller));

    QMessageBox* box = prompt.currentBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "Orvane 0.1.3 is available; you have 0.1.2 (29).");
    EXPECT_EQ(box->detailedText(), "What's New\nCalm & warm");
    QAbstractButton* open = buttonLabelled(*box, "Open Package");
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(opened.empty());
    open->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toStdString(), (world.downloads() / "Orvane-0.1.3.tar.gz").string());
}

TEST_F(UpdatePromptTest, ExplainsARefusalOfAUserCheckAndOffersNothingToOpen) {
    std::string package(2000, 'k');
    // The signed package has 2000 bytes and the served one 2001, so the refusal is about the
    // length and the text contains "larger than".
    std::string feed = test::publishPackage("prompt_refusal", "30", package, package + "!", "notes");
    auto controller = world.make(feed, UpdateFeedWorld::shared().keys.publicKeyBase64);
    UpdatePrompt prompt(*controller, [](const QString&) { ADD_FAILURE() << "a refused package was opened"; });

    controller->checkForUpdates();
    ASSERT_TRUE(test::waitForCheck(*controller));

    QMessageBox* box = prompt.currentBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "The update check failed");
    EXPECT_TRUE(box->informativeText().contains("larger than")) << box->informativeText().toStdString();
    EXPECT_EQ(buttonLabelled(*box, "Open Package"), nullptr);
}

TEST_F(UpdatePromptTest, StaysQuietWhenAnAutomaticCheckFindsNothing) {
    std::string package(10, 'k');
    auto controller = world.make(test::publishPackage("prompt_quiet", "29", package, package, ""),
                                 UpdateFeedWorld::shared().keys.publicKeyBase64);
    UpdatePrompt prompt(*controller);

    // The settings file is new, so the automatic check counts as due; if none started, the wait
    // below would run into its time limit.
    controller->runAutomaticCheckIfDue();
    ASSERT_TRUE(test::waitForCheck(*controller));
    EXPECT_EQ(prompt.currentBox(), nullptr);

    // The same feed with the same answer, now asked for by the user, must produce a box.
    controller->checkForUpdates();
    ASSERT_TRUE(test::waitForCheck(*controller));
    ASSERT_NE(prompt.currentBox(), nullptr);
    EXPECT_EQ(prompt.currentBox()->text(), "You\u2019re up to date");
}

}  // namespace
}  // namespace orvane
