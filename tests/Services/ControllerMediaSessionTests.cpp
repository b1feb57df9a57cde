#include <gtest/gtest.h>

#include <QDBusConnectionInterface>

#include "RunningInstance.h"
#include "Services/Mpris/MediaSession.h"
#include "Support/Subprocess.h"

namespace orvane {
namespace {

using test::waitFor;

const QString service = QString::fromLatin1(MediaSession::serviceName);
const QString path = QString::fromLatin1(MediaSession::objectPath);
const QString player = QStringLiteral("org.mpris.MediaPlayer2.Player");

// The controller's own Now Playing session, on a private bus: what its status refresh
// publishes and what reaches it back.
class ControllerMediaSessionTest : public test::RunningInstanceTest {
protected:
    QVariant property(const char* name) {
        return test::getProperty(client_, service, path, player, QString::fromLatin1(name));
    }
};

TEST_F(ControllerMediaSessionTest, LoadingIsStoppedAndTheModelStartMakesItPlay) {
    MoodController& controller = this->controller();
    // Started with the controller; the engine has no model yet, so nothing is shown.
    ASSERT_TRUE(client_.interface()->isServiceRegistered(service).value());
    EXPECT_EQ(property("PlaybackStatus").toString(), QStringLiteral("Stopped"));
    EXPECT_TRUE(qdbus_cast<QVariantMap>(property("Metadata")).isEmpty());

    ASSERT_TRUE(instance_->launchSmallModel()) << "the build exported no small model (the build exports both models)";
    ASSERT_TRUE(instance_->waitUntilReady());
    ASSERT_TRUE(waitFor([&] { return property("PlaybackStatus").toString() == QStringLiteral("Playing"); }));
    const QVariantMap metadata = qdbus_cast<QVariantMap>(property("Metadata"));
    EXPECT_EQ(metadata.value("xesam:title").toString(), QStringLiteral("Warm Analog"));
    // The blend's figures move from tick to tick while the mood settles: the published artist
    // catches up with the controller's text at its next refresh.
    const auto artistIsTheBlend = [&] {
        return qdbus_cast<QVariantMap>(property("Metadata")).value("xesam:artist").toStringList() ==
               QStringList{QStringLiteral("Orvane · ") + controller.formattedNowPlaying()};
    };
    EXPECT_TRUE(waitFor(artistIsTheBlend)) << controller.formattedNowPlaying().toStdString();

    controller.setPaused(true);
    EXPECT_EQ(property("PlaybackStatus").toString(), QStringLiteral("Paused"));
    EXPECT_EQ(property("Rate").toDouble(), 1.0);
}

TEST_F(ControllerMediaSessionTest, VolumeFollowsTheControllerBothWays) {
    MoodController& controller = this->controller();
    controller.pushVolume(0.4);
    EXPECT_DOUBLE_EQ(property("Volume").toDouble(), 0.4);
    test::setProperty(client_, service, path, player, QStringLiteral("Volume"), 0.7);
    EXPECT_TRUE(waitFor([&] { return controller.volume() == 0.7; }));
    EXPECT_DOUBLE_EQ(property("Volume").toDouble(), 0.7);
}

TEST_F(ControllerMediaSessionTest, StoppingTheControllerReleasesThePlayerName) {
    controller().stop();
    EXPECT_FALSE(client_.interface()->isServiceRegistered(service).value());
}

}  // namespace
}  // namespace orvane
