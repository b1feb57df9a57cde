// The tap that feeds the network outputs, and the addresses the daemon takes for them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "Audio/AudioOutputEngine.h"
#include "Audio/AudioTap.h"
#include "Audio/NetworkOutput.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

TEST(AudioTap, HandsOverFramesInOrderAndDropsTheNewestWhenFull) {
    AudioTap tap(100.0 / 48'000.0);  // room for 100 frames
    std::vector<float> left(150), right(150);
    std::iota(left.begin(), left.end(), 0.0f);
    for (std::size_t i = 0; i < right.size(); ++i) right[i] = -left[i];

    tap.write(left.data(), right.data(), 60);
    tap.write(left.data() + 60, right.data() + 60, 90);  // only 40 fit
    EXPECT_EQ(tap.available(), 100u);
    EXPECT_EQ(tap.droppedFrames(), 50u);

    std::vector<float> out(2 * 100);
    ASSERT_EQ(tap.read(out.data(), 70), 70u);
    for (std::size_t i = 0; i < 70; ++i) {
        ASSERT_EQ(out[2 * i], static_cast<float>(i));
        ASSERT_EQ(out[2 * i + 1], -static_cast<float>(i));
    }
    // Wrapping around the end of the storage keeps the order.
    tap.write(left.data() + 100, right.data() + 100, 50);
    ASSERT_EQ(tap.read(out.data(), 100), 80u);
    EXPECT_EQ(out[2 * 29], 99.0f);
    EXPECT_EQ(out[2 * 30], 100.0f);
    EXPECT_EQ(out[2 * 79], 149.0f);

    tap.write(left.data(), right.data(), 10);
    tap.discard();
    EXPECT_EQ(tap.available(), 0u);
    EXPECT_EQ(tap.read(out.data(), 10), 0u);
}

// The output engine copies what it plays into every tap, after the gain, and nothing while
// paused (so a network output never sends what the listener paused).
TEST(AudioTap, GetsWhatTheOutputPlaysAndNothingWhilePaused) {
    class Recorder final : public NetworkOutput {
    public:
        void start() override {}
        void stop() override {}
        Status status() const override { return {"test", "here", State::connected, {}, {}}; }
    };
    AudioOutputEngine output(1.0, 0.12f);
    auto owned = std::make_unique<Recorder>();
    AudioTap& tap = owned->tap();
    output.addNetworkOutput(std::move(owned));
    std::vector<float> chunk(2 * 24'000, 0.5f);
    output.ring().write(chunk);
    output.setVolume(0.5f);

    std::vector<float> left(480), right(480);
    float* buffers[] = {left.data(), right.data()};
    for (int i = 0; i < 10; ++i) output.render(buffers, 2, 480);  // the volume glides down
    std::vector<float> sent(2 * 4800);
    tap.read(sent.data(), 4800);
    output.render(buffers, 2, 480);
    ASSERT_EQ(tap.read(sent.data(), 4800), 480u);
    for (std::size_t i = 0; i < 480; i += 47) {
        EXPECT_EQ(sent[2 * i], left[i]);
        EXPECT_EQ(sent[2 * i + 1], right[i]);
    }
    EXPECT_LT(sent[0], 0.4f);  // after the gain, not the ring's 0.5

    output.setPaused(true);
    for (int i = 0; i < 20; ++i) output.render(buffers, 2, 480);  // fades out, then silent
    tap.discard();
    output.render(buffers, 2, 480);
    EXPECT_EQ(tap.available(), 0u);
    EXPECT_EQ(output.networkOutputStatus().size(), 1u);
}

TEST(NetworkOutput, AddressesNameTheServerAndRefuseWhatCannotWork) {
    ::setenv("ORVANE_ICECAST_PASSWORD", "secret", 1);
    ::unsetenv("ORVANE_ICECAST_PASSWORD_FILE");
    struct Case {
        const char* url;
        const char* description;  // nullptr: refused
    };
    const Case cases[] = {
        {"snapcast://127.0.0.1", "snapcast 127.0.0.1:4953 connecting"},
        {"snapcast://kitchen.local:1705", "snapcast kitchen.local:1705 connecting"},
        {"icecast://127.0.0.1/orvane.opus", "icecast 127.0.0.1:8000/orvane.opus connecting"},
        {"icecast://radio:8443/live", "icecast radio:8443/live connecting"},
        {"icecast://source:secret@127.0.0.1/orvane.opus", nullptr},  // no password in addresses
        {"icecast://127.0.0.1", nullptr},                             // no mount
        {"snapcast://127.0.0.1:0", nullptr},
        {"snapcast://127.0.0.1:70000", nullptr},
        {"http://127.0.0.1/stream", nullptr},
        {"not an address", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.description == nullptr) {
            EXPECT_THROW(NetworkOutput::fromURL(c.url), Error);
            continue;
        }
        auto output = NetworkOutput::fromURL(c.url);
        NetworkOutput::Status status = output->status();
        status.state = NetworkOutput::State::connecting;
        EXPECT_EQ(NetworkOutput::describe(status), c.description);
    }
    ::unsetenv("ORVANE_ICECAST_PASSWORD");
    try {
        NetworkOutput::fromURL("icecast://127.0.0.1/orvane.opus");
        ADD_FAILURE() << "an Icecast output without a password";
    } catch (const Error& e) {
        EXPECT_NE(e.description().find("ORVANE_ICECAST_PASSWORD_FILE"), std::string::npos) << e.description();
    }
}

TEST(NetworkOutput, TheStatusTellsListenersAndWhyItIsNotConnected) {
    using State = NetworkOutput::State;
    const std::pair<NetworkOutput::Status, const char*> cases[] = {
        {{"icecast", "h:8000/m", State::connected, "", 2}, "icecast h:8000/m connected, 2 listeners"},
        {{"icecast", "h:8000/m", State::connected, "", 1}, "icecast h:8000/m connected, 1 listener"},
        {{"snapcast", "h:4953", State::reconnecting, "Connection refused", {}},
         "snapcast h:4953 reconnecting (Connection refused)"},
        {{"icecast", "h:8000/m", State::refused, "the server refused the source password", {}},
         "icecast h:8000/m refused (the server refused the source password)"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(NetworkOutput::describe(status), text);
}

}  // namespace
}  // namespace orvane
