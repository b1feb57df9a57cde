// The installed layout and the Debian package, checked on a real install into a temporary
// prefix and on the package that CPack builds.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/Subprocess.h"
#include "Support/TestSupport.h"

namespace fs = std::filesystem;
using namespace orvane::test;

namespace {

// The user folders of a pretend desktop user, all inside one temporary folder. (The
// development root must be unset, not empty: its presence alone turns seeding off.)
std::vector<std::string> userEnvironment(const TempDir& home) {
    return {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
            "MAGENTA_HOME=", "ORVANE_MODEL_HUB="};
}

CommandResult runInstalled(const fs::path& orvane, std::vector<std::string> args, const TempDir& home) {
    args.insert(args.begin(), {"env", "-u", "ORVANE_ROOT", orvane.string()});
    return runCommand(args, userEnvironment(home));
}

void installInto(const fs::path& prefix) {
    CommandResult r = runCommand({ORVANE_CMAKE_COMMAND, "--install", binaryDir().string(), "--prefix", prefix.string()});
    ASSERT_EQ(r.status, 0) << r.out;
}

nlohmann::json parse(const CommandResult& r) {
    auto json = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << r.out;
    return json;
}

// An installed `orvane daemon`, its standard error going to a file; killed on destruction.
class InstalledDaemon {
public:
    InstalledDaemon(const fs::path& executable, const std::vector<std::string>& env, const fs::path& log) {
        pid_ = fork();
        if (pid_ != 0) return;
        for (const std::string& e : env) {
            const auto eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        unsetenv("ORVANE_ROOT");
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execl(executable.c_str(), executable.c_str(), "daemon", static_cast<char*>(nullptr));
        _exit(127);
    }
    ~InstalledDaemon() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // SIGTERM and the exit status (a hang guard, not a timing expectation).
    int stop() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        for (int i = 0; i < 600 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return running() || !WIFEXITED(status_) ? -1 : WEXITSTATUS(status_);
    }
    // Reaps the daemon once it has ended; its wait status is kept for `stop`.
    bool running() {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// Whether a status line of the daemon's log shows generated audio in the buffer.
bool logShowsMusic(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("buffer ");
        if (at == std::string::npos || line.find("loading") != std::string::npos) continue;
        if (std::stod(line.substr(at + 7)) > 0.0) return true;
    }
    return false;
}

}  // namespace

TEST(Install, InstalledOrvaneReadsItsShippedFilesAndSeedsTheUserFolders) {
    TempDir prefix, home;
    installInto(prefix.path());
    for (const char* file : {"bin/orvane", "share/orvane/config/apps.json", "share/orvane/config/stations/jazz.json",
                             "share/orvane/assets/musiccoca_rvq6.f16", "share/orvane/assets/station_embeddings.json",
                             "share/applications/org.orvane.Orvane.desktop",
                             "share/icons/hicolor/scalable/apps/org.orvane.Orvane.svg"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    }
    EXPECT_TRUE(fs::is_directory(prefix / "share/orvane/hub"));

    const fs::path orvane = prefix / "bin/orvane";
    nlohmann::json paths = parse(runInstalled(orvane, {"paths"}, home));
    EXPECT_EQ(paths["seeded"], true);
    EXPECT_EQ(fs::path(paths["stations_dir"].get<std::string>()), home / "data/Orvane/stations");
    EXPECT_EQ(fs::path(paths["rvq"].get<std::string>()), prefix / "share/orvane/assets/musiccoca_rvq6.f16");
    EXPECT_TRUE(fs::is_regular_file(home / "data/Orvane/stations/warm-analog.json"));
    EXPECT_TRUE(fs::is_regular_file(home / "data/Orvane/apps.json"));
    nlohmann::json stations = parse(runInstalled(orvane, {"stations"}, home));
    std::size_t shipped = 0;
    for (const auto& e : fs::directory_iterator(sourceDir() / "config/stations")) shipped += e.path().extension() == ".json";
    EXPECT_EQ(stations.size(), shipped);
}

TEST(Install, DesktopEntryIsLaunchableAndNamesTheIcon) {
    TempDir prefix;
    installInto(prefix.path());
    const std::string entry = readFile(prefix / "share/applications/org.orvane.Orvane.desktop");
    for (const char* line : {"[Desktop Entry]\n", "Type=Application\n", "Name=Orvane\n", "Exec=orvane\n",
                             "Icon=org.orvane.Orvane\n", "NoDisplay=false\n", "Terminal=false\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }
    ASSERT_TRUE(programOnPath("desktop-file-validate")) << "desktop-file-utils is not installed (scripts/packages.txt lists it)";
    CommandResult r = runCommand({"desktop-file-validate", (prefix / "share/applications/org.orvane.Orvane.desktop").string()});
    EXPECT_EQ(r.status, 0) << r.out;
}

// The downloader's first launch takes the model from the installed hub folder, where the
// package's maintainer scripts export it, and the daemon plays it.
TEST(Install, InstalledDaemonPlaysFromTheInstalledHub) {
    TempDir prefix, home;
    installInto(prefix.path());
    const fs::path orvane = prefix / "bin/orvane";
    CommandResult exported =
        runInstalled(orvane, {"model", "export", "--model", "small", "--out", (prefix / "share/orvane/hub").string(),
                              "--hub-layout"}, home);
    ASSERT_EQ(exported.status, 0) << exported.out;

    std::vector<std::string> env = userEnvironment(home);
    env.push_back("ORVANE_AUDIO_SINK=null");
    env.push_back("DISPLAY=");
    const fs::path log = home / "daemon.log";
    InstalledDaemon daemon(orvane, env, log);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!logShowsMusic(log) && daemon.running() && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(logShowsMusic(log)) << readFile(log);
    EXPECT_EQ(daemon.stop(), 0) << readFile(log);
    EXPECT_TRUE(fs::is_regular_file(home / "data/Orvane/magenta-rt-v3/models/mrt2_small/mrt2_small.mlxfn"));
}

TEST(DebianPackage, ListsItsFilesDependenciesAndMaintainerScripts) {
    TempDir out;
    CommandResult built = runCommand({ORVANE_CPACK_COMMAND, "--config", (binaryDir() / "CPackConfig.cmake").string(),
                                      "-G", "DEB", "-B", out.path().string()});
    ASSERT_EQ(built.status, 0) << built.out;
    fs::path deb;
    for (const auto& e : fs::directory_iterator(out.path())) {
        if (e.path().extension() == ".deb") deb = e.path();
    }
    ASSERT_FALSE(deb.empty()) << built.out;

    CommandResult info = runCommand({"dpkg-deb", "--info", deb.string()});
    ASSERT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("Package: orvane"), std::string::npos) << info.out;
    const auto depends = info.out.find("Depends:");
    ASSERT_NE(depends, std::string::npos) << info.out;
    const std::string dependsLine = info.out.substr(depends, info.out.find('\n', depends) - depends);
    for (const char* package : {"fluid-soundfont-gm", "libqt6quick6", "libpulse0", "libcurl4", "libsodium23",
                                "libfluidsynth3", "qml6-module-qtquick-controls", "qt6-qpa-plugins"}) {
        EXPECT_NE(dependsLine.find(package), std::string::npos) << package << " in " << dependsLine;
    }
    EXPECT_NE(info.out.find("postinst"), std::string::npos);
    EXPECT_NE(info.out.find("postrm"), std::string::npos);

    CommandResult contents = runCommand({"dpkg-deb", "--contents", deb.string()});
    ASSERT_EQ(contents.status, 0);
    for (const char* file : {"./usr/bin/orvane", "./usr/share/orvane/config/apps.json",
                             "./usr/share/orvane/config/stations/warm-analog.json",
                             "./usr/share/orvane/assets/musiccoca_rvq6.f16", "./usr/share/orvane/hub/",
                             "./usr/share/applications/org.orvane.Orvane.desktop",
                             "./usr/share/icons/hicolor/scalable/apps/org.orvane.Orvane.svg"}) {
        EXPECT_NE(contents.out.find(file), std::string::npos) << file;
    }
    EXPECT_EQ(contents.out.find(".mlxfn"), std::string::npos);
    EXPECT_EQ(contents.out.find("safetensors"), std::string::npos);
    EXPECT_EQ(contents.out.find("_tests"), std::string::npos);

    // The maintainer scripts export into and clean the hub folder that the package ships.
    TempDir control;
    ASSERT_EQ(runCommand({"dpkg-deb", "--control", deb.string(), control.path().string()}).status, 0);
    const std::string postinst = readFile(control / "postinst");
    EXPECT_NE(postinst.find("/usr/bin/orvane model export --model \"$model\" --out /usr/share/orvane/hub --hub-layout"),
              std::string::npos) << postinst;
    EXPECT_NE(readFile(control / "postrm").find("/usr/share/orvane/hub"), std::string::npos);

    // The scripts run against the unpacked package, their /usr moved into a temporary root:
    // postinst exports both models where the downloader looks, postrm takes them away.
    TempDir root;
    ASSERT_EQ(runCommand({"dpkg-deb", "--extract", deb.string(), root.path().string()}).status, 0);
    const auto relocated = [&](const char* script) {
        std::string text = readFile(control / script);
        for (std::size_t at = 0; (at = text.find("/usr/", at)) != std::string::npos; at += root.path().string().size() + 5) {
            text.replace(at, 5, root.path().string() + "/usr/");
        }
        const fs::path file = root / (std::string(script) + ".sh");
        writeFile(file, text);
        return file.string();
    };
    CommandResult configured = runCommand({"sh", relocated("postinst"), "configure"});
    ASSERT_EQ(configured.status, 0) << configured.out;
    const fs::path models = root / "usr/share/orvane/hub/google/magenta-realtime-2/resolve/mrt2-2.1.0/models";
    for (const char* file : {"mrt2_small/mrt2_small.mlxfn", "mrt2_small/mrt2_small_state.safetensors",
                             "mrt2_base/mrt2_base.mlxfn", "mrt2_base/mrt2_base_state.safetensors"}) {
        EXPECT_TRUE(fs::is_regular_file(models / file)) << file;
    }
    ASSERT_EQ(runCommand({"sh", relocated("postrm"), "purge"}).status, 0);
    EXPECT_TRUE(fs::is_empty(root / "usr/share/orvane/hub"));
}
