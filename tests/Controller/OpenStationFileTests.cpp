#include <QDesktopServices>
#include <QUrl>

#include <algorithm>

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
        platform::FileOpener::setHandler([](const QUrl& url) { return QDesktopServices::openUrl(url); });
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    }
    ~OpenStationFile() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        platform::FileOpener::setHandler({});
    }
    OpenedUrls opened;
};

TEST_F(OpenStationFile, OpensTheFileThatDeclaresTheCurrentStation) {
    // The file is named deep-water while the id is deep, so a path built from the id would miss
    // it.
    writeFile(engineFiles.stationsDir() / "deep-water.json",
              R"({"station": {"id": "deep"}, "anchors": [{"id": "c", "prompt": "pc"}]})");
    storePreference(MoodController::selectedStationKey, "deep");
    MoodController& c = make();
    ASSERT_EQ(c.status().station, "deep");
    c.openStationFile();
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString((engineFiles.stationsDir() / "deep-water.json").string())));

}

// The chosen station's file broken at start (a comma deleted): the next station plays, the
// file is named with its place, Edit Station opens it, and the fix brings it back.
TEST_F(OpenStationFile, ABrokenChosenStationIsSkippedNamedOpenedAndBackOnceFixed) {
    const std::filesystem::path beta = engineFiles.stationsDir() / "beta.json";
    const std::string good = readFile(beta);
    std::string broken = good;
    broken.erase(broken.find(','), 1);
    writeFile(beta, broken);
    storePreference(MoodController::selectedStationKey, "beta");
    MoodController& c = make();
    ASSERT_TRUE(c.hasEngine());
    EXPECT_FALSE(c.hasConnectionError()) << c.connectionError().toStdString();
    EXPECT_EQ(c.status().station, "gamma");
    ASSERT_EQ(c.status().stationProblems.size(), 1u);
    EXPECT_EQ(c.status().stationProblems[0].rfind("beta.json, line 1, column ", 0), 0u) << c.status().stationProblems[0];
    EXPECT_EQ(c.statusMap().value(QStringLiteral("station_problems")).toStringList().size(), 1);
    EXPECT_EQ(preference(MoodController::selectedStationKey).toString(), QStringLiteral("beta"));

    c.openStationFile();
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString(beta.string())));

    writeFile(beta, good);
    ASSERT_TRUE(processEventsUntil([&] { return c.status().station == "beta"; }));
    EXPECT_TRUE(c.status().stationProblems.empty());
    c.openStationFile();
    ASSERT_EQ(opened.urls.size(), 2u);
    EXPECT_EQ(opened.urls[1], QUrl::fromLocalFile(QString::fromStdString(beta.string())));
}

TEST_F(OpenStationFile, ANewStationFileIsListedWithoutASwitch) {
    MoodController& c = make();
    const auto listed = [&] {
        return std::any_of(c.stations().begin(), c.stations().end(), [](const Station& s) { return s.id == "delta"; });
    };
    ASSERT_FALSE(listed());
    writeFile(engineFiles.stationsDir() / "delta.json", R"({"anchors": [{"id": "d", "prompt": "piano"}]})");
    EXPECT_TRUE(processEventsUntil(listed));
    // A broken edit while it plays: named in the status, the station plays on.
    c.setStation(QStringLiteral("delta"));
    writeFile(engineFiles.stationsDir() / "delta.json", R"({"anchors": [)");
    EXPECT_TRUE(processEventsUntil([&] { return !c.status().stationProblems.empty(); }));
    EXPECT_EQ(c.status().station, "delta");
    EXPECT_TRUE(listed());
}

// The desktop's own opener, xdg-open, as the tray and the daemon use it: when it finds no
// application (or is missing), the controller names the file so the user can open it by
// hand; when an application takes it, nothing is said.
TEST_F(ControllerTest, AStationFileNoApplicationOpensIsNamed) {
    TempDir desktop;
    const std::filesystem::path opener = desktop / "opener-bin";
    std::filesystem::create_directories(opener);
    // Written aside and moved in whole: the test reads it as soon as it appears.
    const std::string opened = (desktop / "opened.txt").string();
    writeFile(opener / "xdg-open", "#!/bin/sh\necho \"$1\" > \"" + opened + ".part\" && mv \"" + opened + ".part\" \"" +
                                       opened + "\"\n");
    std::filesystem::permissions(opener / "xdg-open", std::filesystem::perms::owner_all);
    const std::filesystem::path noOpener = desktop / "no-opener-bin";
    std::filesystem::create_directories(noOpener);
    std::filesystem::create_symlink("/bin/sh", noOpener / "sh");
    struct Case {
        const char* name;
        std::string path;  // PATH
        bool named;
    };
    const Case cases[] = {
        {"an application opens it", opener.string() + ":/usr/bin:/bin", false},  // first: its exit comes long before the end
        {"xdg-open finds no application", "/usr/bin:/bin", true},
        {"no xdg-open", noOpener.string(), true},
    };
    const std::string savedPath = std::getenv("PATH");
    // No desktop, no browser, no applications or MIME types beyond the empty ones here.
    const std::vector<std::pair<const char*, std::string>> desktopless{
        {"XDG_DATA_DIRS", (desktop / "share").string()}, {"XDG_DATA_HOME", (desktop / "home-share").string()},
        {"XDG_CURRENT_DESKTOP", ""}, {"BROWSER", ""}, {"DESKTOP_SESSION", ""}};
    for (const auto& [name, value] : desktopless) ::setenv(name, value.c_str(), 1);
    writeFile(engineFiles.stationsDir() / "deep-water.json",
              R"({"station": {"id": "deep"}, "anchors": [{"id": "c", "prompt": "pc"}]})");
    storePreference(MoodController::selectedStationKey, "deep");
    MoodController& c = make();
    ASSERT_EQ(c.status().station, "deep");
    const QString file = QString::fromStdString((engineFiles.stationsDir() / "deep-water.json").string());
    // The steps in which the file was named (a late report would add one).
    std::vector<std::string> namedIn;
    const char* current = "";
    QObject::connect(&c, &MoodController::unopenedStationFileChanged, &c, [&] {
        if (!c.unopenedStationFile().isEmpty()) namedIn.push_back(current);
    });
    for (const Case& step : cases) {
        current = step.name;
        ::setenv("PATH", step.path.c_str(), 1);
        c.openStationFile();
        if (step.named) {
            ASSERT_TRUE(processEventsUntil([&] { return !c.unopenedStationFile().isEmpty(); })) << step.name;
            EXPECT_EQ(c.unopenedStationFile(), file) << step.name;
        } else {
            ASSERT_TRUE(processEventsUntil([&] { return std::filesystem::exists(desktop / "opened.txt"); })) << step.name;
            EXPECT_EQ(readFile(desktop / "opened.txt"), file.toStdString() + "\n");
            EXPECT_TRUE(c.unopenedStationFile().isEmpty()) << step.name;
        }
    }
    EXPECT_EQ(namedIn, (std::vector<std::string>{cases[1].name, cases[2].name}));
    ::setenv("PATH", savedPath.c_str(), 1);
    for (const auto& [name, value] : desktopless) ::unsetenv(name);
}

}  // namespace
}  // namespace orvane::test

#include "OpenStationFileTests.moc"
