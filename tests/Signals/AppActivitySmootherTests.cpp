/*
 * Tests how time spent in application buckets becomes a set of exponentially decaying weights that
 * sum to one. Time is the fixture's now, moved by hand, and the frontmost application comes from a
 * fake source, so the expected weights can be computed exactly. advance() credits the time since
 * the last call to the bucket that was current and only then makes the given bucket current;
 * snapshot() does the same with the application it reads from the source. Between start() and
 * stop() activations drive the same step.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FakeSources.h"
#include "Signals/AppActivitySmoother.h"

namespace orvane {
namespace {

using Bucket = AppBuckets::Bucket;
using namespace std::chrono_literals;

AppBuckets testBuckets() {
    return AppBuckets::fromJsonText(R"({"buckets": {"focus": ["editor"], "comms": ["mail"], "leisure": ["game"]}})");
}

class AppActivitySmootherTest : public ::testing::Test {
protected:
    // The smoother made below reads this through a lambda that captures the fixture, so moving it
    // also moves the smoother's own clock.
    AppActivitySmoother::Clock::time_point now{std::chrono::seconds(1'700'000'000)};
    test::FakeFrontmostSource source;

    // The source is filled before the smoother is built, because the constructor takes its
    // starting bucket from the application in front at that moment. The name serves as both fields
    // of the application.
    std::unique_ptr<AppActivitySmoother> make(std::optional<std::string> front, double tau = 240) {
        source.front = front ? std::optional(FrontmostApplicationSource::Application{front, front}) : std::nullopt;
        return std::make_unique<AppActivitySmoother>(testBuckets(), tau, source, [this] { return now; });
    }
};

TEST_F(AppActivitySmootherTest, CreditsElapsedTimeToThePreviousBucket) {
    auto smoother = make("editor");
    now += 3600s;
    smoother->advance(Bucket::comms, now);  // a long stretch in the editor
    EXPECT_DOUBLE_EQ(smoother->weights().at(Bucket::focus), 1.0);

    now += 240s;                              // four minutes in mail
    smoother->advance(Bucket::comms, now);
    // After t seconds elsewhere a weight shrinks by exp(-t / tau). Here t and tau are both 240, so
    // focus falls from 1 to about 0.368 and comms takes the remaining 0.632.
    EXPECT_NEAR(smoother->weights().at(Bucket::focus), std::exp(-1.0), 1e-12);
    EXPECT_NEAR(smoother->weights().at(Bucket::comms), 1 - std::exp(-1.0), 1e-12);

    double sum = 0;
    for (const auto& [b, w] : smoother->weights()) sum += w;
    EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST_F(AppActivitySmootherTest, LongGapsCountAsTenMinutesAndClockSetBackAsNothing) {
    auto smoother = make("editor");
    // No time has passed, so focus keeps its full weight while comms becomes current and receives
    // the gap that follows.
    smoother->advance(Bucket::comms, now);
    now += 5h;  // e.g. across sleep
    smoother->advance(Bucket::comms, now);
    // Five hours are cut to 600 seconds: 600 / 240 = 2.5, which leaves focus about 0.082. Uncut,
    // it would be practically zero.
    EXPECT_NEAR(smoother->weights().at(Bucket::focus), std::exp(-2.5), 1e-12);

    const auto before = smoother->weights();
    now -= 1h;
    // The elapsed time is negative here. It must not enter the exponential, which would make
    // weights grow, yet the new bucket still takes over.
    smoother->advance(Bucket::leisure, now);
    EXPECT_EQ(smoother->weights(), before);
    EXPECT_EQ(smoother->currentBucket(), Bucket::leisure);
}

TEST_F(AppActivitySmootherTest, SnapshotRightAfterConstructionReportsTheStartingApplication) {
    auto smoother = make("mail");
    source.front = FrontmostApplicationSource::Application{"game", "game"};  // came to the front since
    auto snapshot = smoother->snapshot(now);
    EXPECT_EQ(snapshot.dominant, Bucket::comms);
    EXPECT_DOUBLE_EQ(snapshot.weights.at(Bucket::comms), 1.0);
    // Buckets without any time are listed too, with weight zero.
    EXPECT_EQ(snapshot.weights.size(), 4u);
    // The game's time counts from here on.
    now += 600s;
    snapshot = smoother->snapshot(now);
    // The first snapshot made leisure current, so these 600 seconds are the game's: about 0.918
    // against 0.082 for comms.
    EXPECT_EQ(snapshot.dominant, Bucket::leisure);
    EXPECT_NEAR(snapshot.weights.at(Bucket::leisure), 1 - std::exp(-2.5), 1e-12);
}

TEST_F(AppActivitySmootherTest, SameInstantChangesOnlyTheCurrentBucket) {
    auto smoother = make("editor");
    smoother->advance(Bucket::comms, now);
    smoother->advance(Bucket::leisure, now);
    EXPECT_DOUBLE_EQ(smoother->weights().at(Bucket::focus), 1.0);
    EXPECT_EQ(smoother->currentBucket(), Bucket::leisure);
}

TEST_F(AppActivitySmootherTest, NoFrontmostApplicationIsNeutralAndTauHasAFloor) {
    auto smoother = make(std::nullopt, 5);
    EXPECT_EQ(smoother->currentBucket(), Bucket::neutral);
    // The requested 5 seconds are raised to 15.
    EXPECT_DOUBLE_EQ(smoother->tauSeconds(), 15.0);
    smoother->advance(Bucket::focus, now);
    now += 15s;  // one time constant of 15 s in focus
    smoother->advance(Bucket::focus, now);
    EXPECT_NEAR(smoother->weights().at(Bucket::focus), 1 - std::exp(-1.0), 1e-12);
    EXPECT_NEAR(smoother->weights().at(Bucket::neutral), std::exp(-1.0), 1e-12);
}

TEST_F(AppActivitySmootherTest, FollowsActivationsOnlyWhileStarted) {
    auto smoother = make("editor");
    smoother->start();
    smoother->start();  // a second start subscribes nothing more
    now += 240s;
    source.activate("mail");
    EXPECT_EQ(smoother->currentBucket(), Bucket::comms);
    // The 240 seconds before this activation belong to the editor, which already held the whole
    // weight, so nothing shifts yet.
    EXPECT_DOUBLE_EQ(smoother->weights().at(Bucket::focus), 1.0);
    now += 240s;
    source.activate("game");
    EXPECT_NEAR(smoother->weights().at(Bucket::comms), 1 - std::exp(-1.0), 1e-12);

    smoother->stop();
    const auto weights = smoother->weights();
    now += 240s;
    source.activate("editor");
    EXPECT_EQ(smoother->weights(), weights);
    EXPECT_EQ(smoother->currentBucket(), Bucket::leisure);
    // Sampling still advances, crediting the bucket it last knew (the game).
    auto snapshot = smoother->snapshot(now);
    // Leisure had no weight when the game came to the front. The 240 seconds since then count in
    // full, although the editor was activated while the smoother was stopped.
    EXPECT_NEAR(snapshot.weights.at(Bucket::leisure), 1 - std::exp(-1.0), 1e-12);
    EXPECT_EQ(smoother->currentBucket(), Bucket::focus);

    smoother->start();
    now += 60s;
    source.activate(std::nullopt);
    EXPECT_EQ(smoother->currentBucket(), Bucket::neutral);
}

TEST_F(AppActivitySmootherTest, StoppedDuringAnActivationItIsNotCalledForIt) {
    auto smoother = make("editor");
    // An earlier observer of the same activation stops the smoother.
    source.addActivationObserver([&](const auto&) { smoother->stop(); });
    smoother->start();
    now += 240s;
    source.activate("mail");
    EXPECT_FALSE(smoother->isStarted());
    EXPECT_EQ(smoother->currentBucket(), Bucket::focus);
    EXPECT_DOUBLE_EQ(smoother->weights().at(Bucket::focus), 1.0);
}

TEST_F(AppActivitySmootherTest, DestroyedSmootherIsNoLongerCalled) {
    {
        auto smoother = make("editor");
        // The scope ends without stop(), so the destructor has to end the subscription. Otherwise
        // the activation below would call into a destroyed object.
        smoother->start();
    }
    source.activate("mail");  // must not reach the destroyed smoother
    SUCCEED();
}

}  // namespace
}  // namespace orvane
