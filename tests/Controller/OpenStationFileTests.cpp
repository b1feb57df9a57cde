#include <QDesktopServices>
#include <QUrl>

#include "ControllerFixture.h"
#include "Platform/FileOpener.h"

namespace orvane::test {

// Takes the URLs the controller hands to the desktop instead of a file manager or editor.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

namespace {

class OpenStationFile : public ControllerTest {
protected:
    // Through Qt's desktop services, as the tray application opens files.
    OpenStationFile() {
        desktop::FileOpener::setHandler([](const QUrl& url) { QDesktopServices::openUrl(url); });
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    }
    ~OpenStationFile() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        desktop::FileOpener::setHandler({});
    }
    OpenedUrls opened;
};

TEST_F(OpenStationFile, OpensTheFileThatDeclaresTheCurrentStation) {
    writeFile(engineFiles.stationsDir() / "deep-water.json",
              R"({"station": {"id": "deep"}, "anchors": [{"id": "c", "prompt": "pc"}]})");
    storePreference(MoodController::selectedStationKey, "deep");
    MoodController& c = make();
    ASSERT_EQ(c.status().station, "deep");
    c.openStationFile();
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString((engineFiles.stationsDir() / "deep-water.json").string())));

}

}  // namespace
}  // namespace orvane::test

#include "OpenStationFileTests.moc"
