// The tray application's network outputs come from the preferences.
#include "ControllerFixture.h"
#include "Engine/NativeAudioEngine.h"
#include "Support/NetworkAudioServers.h"

namespace orvane::test {
namespace {

TEST_F(ControllerTest, NetworkOutputsFromThePreferencesPlayAndABadAddressIsANotice) {
    SnapServer server(data);
    ASSERT_TRUE(server.running());
    storePreference("Orvane.networkOutput", QStringLiteral("snapcast://127.0.0.1:%1").arg(server.sourcePort()));
    storePreference("Orvane.broadcast", QStringLiteral("icecast://source:secret@127.0.0.1/orvane.opus"));
    storePreference("Orvane.localPlayback", false);
    installModel(MoodModelID::small);
    MoodController& c = make();
    c.startNetworkOutputsFromPreferences();
    c.launchModel(MoodModelID::small);
    const std::string expected = "snapcast 127.0.0.1:" + std::to_string(server.sourcePort()) + " connected";
    ASSERT_TRUE(processEventsUntil([&] {
        const auto outputs = c.engine()->snapshot().networkOutputs;
        return outputs.size() == 1 && outputs[0] == expected;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(c.engine()->output().sinkName(), "null") << "the speakers stay silent";
    ASSERT_EQ(c.notices().size(), 1);
    EXPECT_TRUE(c.notices()[0].startsWith(QStringLiteral("Not sending to icecast://"))) << c.notices()[0].toStdString();
    EXPECT_TRUE(c.notices()[0].contains(QStringLiteral("ORVANE_ICECAST_PASSWORD_FILE")));
}

}  // namespace
}  // namespace orvane::test
