#include <QString>
#include <QThread>

#include <atomic>
#include <utility>
#include <vector>

#include "ControllerFixture.h"
#include "Engine/NativeAudioEngine.h"
#include "Support/ModelHub.h"
#include "Support/TestHttpServer.h"

namespace orvane::test {
namespace {

constexpr std::int64_t mlxfnBytes = 100'000'001;  // just what counts as a complete download
constexpr std::int64_t stateBytes = 1'000'001;

// A controller whose model hub is a local HTTP server.
class ModelLaunch : public ControllerTest {
protected:
    ModelLaunch() { options.downloader.hub = hub.baseURL(); }

    // Writes pattern files under `published` to produce the manifest, then serves files of the
    // same two sizes. Calling it after another route was set for the same path puts the good
    // answer in its place, which the retry test relies on.
    void serveModel(MoodModelID model) {
        hub.setRoute(hubPath(model, ModelManifest::fileName),
                     TestHttpServer::Route::content(patternManifest(published / model.rawValue(), model, stateBytes, mlxfnBytes)));
        hub.setRoute(hubPath(model, model.stateFileName()), TestHttpServer::Route::serve(stateBytes));
        hub.setRoute(hubPath(model, model.mlxfnFileName()), TestHttpServer::Route::serve(mlxfnBytes));
    }

    // Every (progress, message) pair the controller showed, in order.
    // Direct: the record is made on whichever thread sends the notification, which must be
    // the controller's own (the popover and the bus read it there).
    void recordProgress(MoodController& c) {
        QObject::connect(
            &c, &MoodController::downloadMessageChanged, &c,
            [this, &c] {
                offThread += QThread::currentThread() != c.thread();
                shown.emplace_back(c.downloadProgress(), c.downloadMessage().toStdString());
            },
            Qt::DirectConnection);
    }

    TestHttpServer hub;
    TempDir published;  // the hub's files, measured for its manifest
    std::vector<std::pair<double, std::string>> shown;
    std::atomic<int> offThread{0};
};

TEST_F(ModelLaunch, FirstLaunchDownloadsWithProgressAndTheNextStartsAtOnce) {
    serveModel(MoodModelID::small);
    MoodController& c = make();
    recordProgress(c);
    c.launchModel(MoodModelID::small);
    EXPECT_TRUE(c.isDownloadingModel());
    EXPECT_EQ(c.symbolName(), QStringLiteral("hourglass"));
    ASSERT_TRUE(processEventsUntil([&] { return !c.isDownloadingModel(); }, std::chrono::seconds(120)));
    EXPECT_FALSE(c.hasDownloadError()) << c.downloadError().toStdString();

    EXPECT_EQ(offThread.load(), 0) << "progress reached the controller off its thread";
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.front(), (std::pair<double, std::string>{0.01, "Preparing Small (442 MB) download\u2026"}));
    EXPECT_EQ(shown[1], (std::pair<double, std::string>{0.01, "Connecting to HuggingFace\u2026"}));
    EXPECT_EQ(shown.back(), (std::pair<double, std::string>{1.0, "Starting audio engine\u2026"}));
    for (std::size_t i = 2; i + 1 < shown.size(); ++i) {
        EXPECT_GE(shown[i].first, shown[i - 1].first) << shown[i].second;
        EXPECT_LE(shown[i].first, 0.99) << shown[i].second;
        EXPECT_EQ(shown[i].second.rfind("Downloading Small model", 0), 0u) << shown[i].second;
    }
    EXPECT_TRUE(c.engine()->isSessionActive() || c.engine()->snapshot().error);  // the engine was started
    const int requests = hub.requestCount();
    c.stop();
    controller.reset();

    // Same data folder, files in place: no download task, no request, the engine starts.
    installModel(MoodModelID::small);  // the probe kernel, so the session comes up
    options = plainOptions();
    options.downloader.hub = hub.baseURL();
    MoodController& again = make();
    again.launchModel(MoodModelID::small);
    EXPECT_FALSE(again.isDownloadingModel());
    EXPECT_TRUE(again.engine()->isSessionActive());
    ASSERT_TRUE(processEventsUntil([&] {
        again.refreshStatus();
        return again.status().ready;
    }));
    EXPECT_EQ(again.symbolName(), QStringLiteral("waveform"));
    EXPECT_EQ(hub.requestCount(), requests);
}

TEST_F(ModelLaunch, SwitchingModelMidDownloadLeavesTheNewLaunchAlone) {
    const MoodModelID small = MoodModelID::small;
    hub.setRoute(hubPath(small, small.stateFileName()), TestHttpServer::Route::stall(stateBytes, 4096));
    installModel(MoodModelID::base);
    MoodController& c = make();
    c.launchModel(small);
    // Switching before the server has seen the request would not test the cancelling of a running
    // transfer.
    ASSERT_TRUE(hub.waitForRequests(hubPath(small, small.stateFileName()), 1, std::chrono::seconds(20)));

    c.selectModel(MoodModelID::base);
    EXPECT_EQ(c.selectedModel(), MoodModelID::base);
    EXPECT_FALSE(c.isDownloadingModel());  // present: started at once
    EXPECT_TRUE(c.engine()->isSessionActive());

    // The cancelled transfer ends within about a second; its end changes nothing.
    bool downloadingSeen = false, errorSeen = false;
    // Connected after the switch, so only late effects of the old download are caught; `|=` keeps
    // a short-lived change from being lost.
    QObject::connect(&c, &MoodController::isDownloadingModelChanged, &c, [&] { downloadingSeen |= c.isDownloadingModel(); });
    QObject::connect(&c, &MoodController::downloadErrorChanged, &c, [&] { errorSeen |= c.hasDownloadError(); });
    // The condition never holds: the call is used to run the event loop for the full 2.5 seconds,
    // and its result does not matter.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(2500));
    EXPECT_FALSE(downloadingSeen);
    EXPECT_FALSE(errorSeen);
    EXPECT_FALSE(c.hasDownloadError());
    // The error is dereferenced only when the check fails, which is when it holds a value.
    EXPECT_TRUE(c.status().error == std::nullopt) << *c.status().error;
    EXPECT_FALSE(c.hasConnectionError()) << c.connectionError().toStdString();
}

TEST_F(ModelLaunch, FailedDownloadShowsTheErrorTwiceAndRetryWorks) {
    const MoodModelID small = MoodModelID::small;
    hub.setRoute(hubPath(small, small.stateFileName()), TestHttpServer::Route::answer(404));
    MoodController& c = make();
    c.launchModel(small);
    ASSERT_TRUE(processEventsUntil([&] { return !c.isDownloadingModel(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(c.hasDownloadError());
    EXPECT_TRUE(c.downloadError().startsWith(QStringLiteral("Download failed (HTTP 404"))) << c.downloadError().toStdString();
    EXPECT_EQ(c.connectionError(), c.downloadError());
    EXPECT_EQ(c.symbolName(), QStringLiteral("exclamationmark.triangle"));
    c.refreshStatus();  // the engine reports no error, and the download error stays
    EXPECT_EQ(c.connectionError(), c.downloadError());

    // Choosing the same model again while the error shows retries it.
    serveModel(small);
    c.selectModel(small);
    EXPECT_TRUE(c.isDownloadingModel());
    EXPECT_FALSE(c.hasDownloadError());
    EXPECT_FALSE(c.hasConnectionError());
    ASSERT_TRUE(processEventsUntil([&] { return !c.isDownloadingModel(); }, std::chrono::seconds(120)));
    EXPECT_FALSE(c.hasDownloadError()) << c.downloadError().toStdString();
}

}  // namespace
}  // namespace orvane::test
