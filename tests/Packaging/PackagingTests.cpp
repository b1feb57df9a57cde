// The installed layout and the Debian package, checked on a real install into a temporary
// prefix and on the package that CPack builds.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "OrvaneReleaseNotes/ReleaseNotesCatalog.h"
#include "Support/Subprocess.h"
#include "Support/TestSupport.h"

namespace fs = std::filesystem;
using namespace orvane::test;
using orvane::ReleaseNoteEntry;
namespace ReleaseNotesCatalog = orvane::ReleaseNotesCatalog;

namespace {

// The user folders of a pretend desktop user, all inside one temporary folder. (The
// development root must be unset, not empty: its presence alone turns seeding off.)
std::vector<std::string> userEnvironment(const TempDir& home) {
    // Tests look for what the program wrote under `home / "data/Orvane"`, which follows from
    // XDG_DATA_HOME here. Each entry is NAME=value, the form that both `runCommand` and
    // `InstalledDaemon` take.
    return {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_RUNTIME_DIR=" + home.path().string(),
            "MAGENTA_HOME=", "ORVANE_MODEL_HUB="};
}

// Runs the installed program as the pretend user. `env -u` takes ORVANE_ROOT out of the inherited
// environment, which a NAME=value entry could not do: {"paths"} becomes `env -u ORVANE_ROOT
// <prefix>/bin/orvane paths`. `args` is a copy, so the caller's list stays as it was.
CommandResult runInstalled(const fs::path& orvane, std::vector<std::string> args, const TempDir& home) {
    args.insert(args.begin(), {"env", "-u", "ORVANE_ROOT", orvane.string()});
    return runCommand(args, userEnvironment(home));
}

// ASSERT_EQ returns from the function it stands in, which must therefore be void. A failed install
// is recorded and ends this helper, while the calling test goes on.
void installInto(const fs::path& prefix) {
    CommandResult r = runCommand({ORVANE_CMAKE_COMMAND, "--install", binaryDir().string(), "--prefix", prefix.string()});
    ASSERT_EQ(r.status, 0) << r.out;
}

// With exceptions turned off, bad JSON gives a discarded value, and the check then prints the
// program's output, which says more than a parse error would. It is an EXPECT because the function
// returns a value.
nlohmann::json parse(const CommandResult& r) {
    auto json = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << r.out;
    return json;
}

// An installed `orvane daemon`, its standard error going to a file; killed on destruction.
class InstalledDaemon {
public:
    InstalledDaemon(const fs::path& executable, const std::vector<std::string>& env, const fs::path& log) {
        // Read before the fork, since in the child `getpid()` would give the child's own id.
        const pid_t testProcess = getpid();
        pid_ = fork();
        // The parent leaves here with the child's id, or with -1 if the fork failed, which the
        // destructor and `running` take as no process. Everything below runs in the child only.
        if (pid_ != 0) return;
        endWithTestProcess(testProcess);
        for (const std::string& e : env) {
            // Splits at the first '=', so a value may itself contain one.
            const auto eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        // Must be removed rather than set to nothing, as for `runInstalled`; the child would
        // otherwise inherit it from the test process.
        unsetenv("ORVANE_ROOT");
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        // `execl` returns only on failure. `_exit` then ends the child without running the exit
        // handlers or flushing the buffers it copied from the test process; 127 is the shell's
        // status for a command that was not found.
        execl(executable.c_str(), executable.c_str(), "daemon", static_cast<char*>(nullptr));
        _exit(127);
    }
    ~InstalledDaemon() {
        // The guard matters: `kill` with -1 would signal every process the user may signal. After
        // the kill, `waitpid` collects the child so that no zombie stays behind.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // SIGTERM and the exit status (a hang guard, not a timing expectation).
    int stop() {
        // Waits up to 600 × 50 ms = 30 s. The result is -1 if the daemon still runs or was ended
        // by a signal, so a test that expects 0 also demands that the daemon handles SIGTERM and
        // exits by itself.
        if (pid_ > 0) kill(pid_, SIGTERM);
        for (int i = 0; i < 600 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return running() || !WIFEXITED(status_) ? -1 : WEXITSTATUS(status_);
    }
    // Reaps the daemon once it has ended; its wait status is kept for `stop`.
    bool running() {
        // WNOHANG makes `waitpid` return 0 at once while the daemon lives. Once it is reaped the
        // system may give its id to another process, so `pid_` is set to -1 and no later call can
        // signal or wait for a stranger.
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }

private:
    // Positive while there is a daemon to signal or reap, -1 otherwise.
    pid_t pid_ = -1;
    int status_ = 0;
};

// Whether a status line of the daemon's log shows generated audio in the buffer.
bool logShowsMusic(const fs::path& log) {
    // A log that does not exist yet gives no lines and so false, which lets a caller poll from the
    // moment the daemon is started.
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("buffer ");
        if (at == std::string::npos || line.find("loading") != std::string::npos) continue;
        // The number starts 7 characters on, the length of "buffer ", and `stod` stops at the
        // first character that does not belong to it: "buffer 1.5 s" gives 1.5. Text other than a
        // number there makes `stod` throw.
        if (std::stod(line.substr(at + 7)) > 0.0) return true;
    }
    return false;
}

// Runs `argv` with its standard error in `out` too, as a validator's findings go there.
CommandResult runWithErrors(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
    // The shell takes the first element of `argv` as `$0` and the rest as `$@`; the quotes keep
    // arguments with spaces whole. `exec` replaces the shell, so the status is that of the program
    // itself.
    argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    return runCommand(argv, env);
}

// `lstat` does not follow symbolic links. A symbolic link would show its own inode here, so the
// inode comparisons in the tests below hold for hard links only. If the call fails, the check is
// recorded and the zeroed structure is returned.
struct stat statOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Relative to the folder that `hubModels` names.
const char* const modelFiles[] = {"mrt2_small/mrt2_small.mlxfn", "mrt2_small/mrt2_small_state.safetensors",
                                  "mrt2_base/mrt2_base.mlxfn", "mrt2_base/mrt2_base_state.safetensors"};
const char* const hubModels = "hub/google/magenta-realtime-2/resolve/mrt2-2.1.0/models";

// The package CPack builds from this build tree, made once for the tests that read it.
class DebianPackage : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the fixture. If it fails, `deb_` stays
    // empty and `SetUp` fails each test before its body runs.
    static void SetUpTestSuite() {
        out_ = new TempDir;
        CommandResult built = runWithErrors({ORVANE_CPACK_COMMAND, "--config", (binaryDir() / "CPackConfig.cmake").string(),
                                             "-G", "DEB", "-B", out_->path().string()});
        ASSERT_EQ(built.status, 0) << built.out;
        for (const auto& e : fs::directory_iterator(out_->path())) {
            // Picked by extension, as CPack makes the package's file name and also leaves its
            // working folder here.
            if (e.path().extension() == ".deb") deb_ = e.path();
        }
        ASSERT_FALSE(deb_.empty()) << built.out;
    }
    static void TearDownTestSuite() {
        // The package lies inside this folder, so it can go only after the last test of the
        // fixture.
        delete out_;
        out_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(deb_.empty()); }

    // The maintainer script `name`, with /usr and /var/cache/orvane moved into `root`.
    static fs::path relocatedScript(const TempDir& control, const TempDir& root, const std::string& name) {
        std::string text = readFile(control / name);
        for (const std::string from : {"/usr/", "/var/cache/orvane"}) {
            // Goes on behind the inserted text, because that text contains `from` again and would
            // be found without end. With the root /tmp/x and "/usr/" at position 10, the text
            // there becomes "/tmp/x/usr/" and the search resumes at 10 + 6 + 5 = 21.
            for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;) {
                text.replace(at, from.size(), root.path().string() + from);
                at += root.path().string().size() + from.size();
            }
        }
        // The callers hand the file to `sh`, so it needs no execute permission. Asking for the
        // same script twice writes the same file again.
        const fs::path file = root / (name + ".sh");
        writeFile(file, text);
        return file;
    }

    static inline TempDir* out_ = nullptr;
    static inline fs::path deb_;
};

}  // namespace

// The installed program runs twice for the same user: `paths` is the first launch, which fills the
// user's folders, and `stations` then lists what it finds there.
TEST(Install, InstalledOrvaneReadsItsShippedFilesAndSeedsTheUserFolders) {
    TempDir prefix, home;
    installInto(prefix.path());
    for (const char* file : {"bin/orvane", "lib/orvane/orvane-cli", "lib/orvane/orvane-tray", "share/orvane/config/apps.json", "share/orvane/config/stations/jazz.json",
                             "share/orvane/assets/musiccoca_rvq6.f16", "share/orvane/assets/station_embeddings.json",
                             "share/applications/org.orvane.Orvane.desktop",
                             "share/metainfo/org.orvane.Orvane.metainfo.xml",
                             "share/icons/hicolor/scalable/apps/org.orvane.Orvane.svg",
                             "share/icons/hicolor/symbolic/apps/org.orvane.Orvane-symbolic.svg",
                             "share/icons/hicolor/16x16/apps/org.orvane.Orvane.png",
                             "share/icons/hicolor/22x22/apps/org.orvane.Orvane.png",
                             "share/icons/hicolor/24x24/apps/org.orvane.Orvane.png",
                             "share/icons/hicolor/32x32/apps/org.orvane.Orvane.png",
                             "share/dbus-1/services/org.orvane.Orvane.service",
                             "share/dbus-1/interfaces/org.orvane.Orvane1.xml", "lib/systemd/user/orvane.service"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    }
    EXPECT_FALSE(fs::exists(prefix / "share/orvane/hub")) << "the models live in the variable data, not in share";

    const fs::path orvane = prefix / "bin/orvane";
    nlohmann::json paths = parse(runInstalled(orvane, {"paths"}, home));
    EXPECT_EQ(paths["seeded"], true);
    EXPECT_EQ(fs::path(paths["stations_dir"].get<std::string>()), home / "data/Orvane/stations");
    // The stations are the user's own copies, while this asset is read in place from the
    // installation.
    EXPECT_EQ(fs::path(paths["rvq"].get<std::string>()), prefix / "share/orvane/assets/musiccoca_rvq6.f16");
    EXPECT_TRUE(fs::is_regular_file(home / "data/Orvane/stations/warm-analog.json"));
    EXPECT_TRUE(fs::is_regular_file(home / "data/Orvane/apps.json"));
    nlohmann::json stations = parse(runInstalled(orvane, {"stations"}, home));
    std::size_t shipped = 0;
    // Counted in the source folder, so a new station needs no change here. The comparison adds 1
    // for a .json file and 0 for others.
    for (const auto& e : fs::directory_iterator(sourceDir() / "config/stations")) shipped += e.path().extension() == ".json";
    EXPECT_EQ(stations.size(), shipped);
}

TEST(Install, DesktopEntryIsLaunchableAndNamesTheIcon) {
    TempDir prefix;
    installInto(prefix.path());
    const fs::path entryFile = prefix / "share/applications/org.orvane.Orvane.desktop";
    const std::string entry = readFile(entryFile);
    // The newline in each pattern pins the end of the line, so that "Name=Orvane" is not satisfied
    // by a longer name.
    for (const char* line : {"[Desktop Entry]\n", "Type=Application\n", "Name=Orvane\n", "Exec=orvane\n",
                             "TryExec=orvane\n", "Icon=org.orvane.Orvane\n", "NoDisplay=false\n", "Terminal=false\n",
                             "StartupWMClass=Orvane\n", "Exec=orvane ctl toggle\n", "Exec=orvane ctl next\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }
    // A missing tool fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_TRUE(programOnPath("desktop-file-validate")) << "desktop-file-utils is not installed (scripts/packages.txt lists it)";
    CommandResult valid = runWithErrors({"desktop-file-validate", entryFile.string()});
    EXPECT_EQ(valid.status, 0) << valid.out;
    // The validator can print warnings and still return 0, so its output has to be empty as well.
    EXPECT_EQ(valid.out, "");
}

// What software centres, the session bus and systemd read, each checked by its own tool.
TEST(Install, MetadataAndServiceFilesPassTheirValidators) {
    TempDir prefix, runtime;
    installInto(prefix.path());
    const fs::path metainfo = prefix / "share/metainfo/org.orvane.Orvane.metainfo.xml";
    // `--no-net` keeps the validator from trying the links in the file, so the result does not
    // depend on a connection.
    CommandResult appstream = runWithErrors({"appstreamcli", "validate", "--pedantic", "--no-net", metainfo.string()});
    EXPECT_EQ(appstream.status, 0) << appstream.out;
    // Findings start with a letter for their severity. Only warnings and errors are refused;
    // milder hints may appear in the output.
    EXPECT_EQ(appstream.out.find("W: "), std::string::npos) << appstream.out;
    EXPECT_EQ(appstream.out.find("E: "), std::string::npos) << appstream.out;

    // The releases are the release notes', newest first.
    const std::string text = readFile(metainfo);
    const ReleaseNoteEntry& newest = ReleaseNotesCatalog::releases().front();
    const auto first = text.find("<release version=\"");
    ASSERT_NE(first, std::string::npos) << text;
    const std::string newestRelease = "<release version=\"" + newest.version + "\"";
    // Compares at the very first release tag, so the newest release has to stand there and not
    // just somewhere in the file. The closing quote is part of the text: 0.1.2 does not match
    // 0.1.20.
    EXPECT_EQ(text.compare(first, newestRelease.size(), newestRelease), 0) << text.substr(first, 40);
    // The older releases only have to be present; their order is not checked.
    for (const ReleaseNoteEntry& release : ReleaseNotesCatalog::releases()) {
        EXPECT_NE(text.find("<release version=\"" + release.version + "\""), std::string::npos) << release.version;
    }

    // Both service files start the installed daemon by its absolute path.
    const std::string daemon = (prefix / "bin/orvane").string() + " daemon --quiet";
    // The expected path holds a temporary prefix chosen when the test runs, so the service files
    // must get their paths at install time and not when the build is configured.
    const std::string activation = readFile(prefix / "share/dbus-1/services/org.orvane.Orvane.service");
    EXPECT_NE(activation.find("Name=org.orvane.Orvane\n"), std::string::npos) << activation;
    EXPECT_NE(activation.find("Exec=" + daemon + "\n"), std::string::npos) << activation;
    EXPECT_NE(activation.find("SystemdService=orvane.service\n"), std::string::npos) << activation;
    const fs::path unit = prefix / "lib/systemd/user/orvane.service";
    const std::string unitText = readFile(unit);
    for (const std::string& line : std::vector<std::string>{"Type=dbus", "BusName=org.orvane.Orvane", "ExecStart=" + daemon}) {
        EXPECT_NE(unitText.find(line + "\n"), std::string::npos) << line;
    }
    // The verifier looks for the program in ExecStart, which is why it runs on a real install, and
    // for manual pages a unit refers to, which MANPATH lets it find in the prefix.
    CommandResult verified = runWithErrors({"systemd-analyze", "--user", "verify", unit.string()},
                                           {"XDG_RUNTIME_DIR=" + runtime.path().string(),
                                            "MANPATH=" + (prefix / "share/man").string()});
    EXPECT_EQ(verified.status, 0) << verified.out;
    // Warnings alone may leave the status at 0, so silence is required too.
    EXPECT_EQ(verified.out, "");
}

// The downloader's first launch takes the model from the installation's model cache, where
// the package's maintainer scripts export it, and the daemon plays it.
TEST(Install, InstalledDaemonPlaysFromTheInstalledModelCache) {
    TempDir prefix, home;
    installInto(prefix.path());
    const fs::path orvane = prefix / "bin/orvane";
    // The export stands in for the maintainer script and has to come before the daemon starts, as
    // the daemon looks for its model on launch. `--hub-layout` gives the folders that `hubModels`
    // names.
    CommandResult exported =
        runInstalled(orvane, {"model", "export", "--model", "small", "--out",
                              (prefix / "var/cache/orvane/hub").string(), "--hub-layout"}, home);
    ASSERT_EQ(exported.status, 0) << exported.out;

    std::vector<std::string> env = userEnvironment(home);
    env.push_back("ORVANE_AUDIO_SINK=null");
    env.push_back("DISPLAY=");
    const fs::path log = home / "daemon.log";
    InstalledDaemon daemon(orvane, env, log);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    // Ends with the first music, when the daemon dies or after four minutes, whichever comes
    // first. Asking `running()` each time keeps a daemon that fails at the start from costing the
    // full wait.
    while (!logShowsMusic(log) && daemon.running() && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The log is read once more because the loop does not tell why it ended.
    EXPECT_TRUE(logShowsMusic(log)) << readFile(log);
    EXPECT_EQ(daemon.stop(), 0) << readFile(log);
    // On the same file system the user's copy is the cache's own file: no second 149 MB.
    const fs::path userModel = home / "data/Orvane/magenta-rt-v3/models/mrt2_small/mrt2_small.mlxfn";
    EXPECT_TRUE(fs::is_regular_file(userModel));
    // Equal inode numbers mean one file with two names, provided that both temporary folders are
    // on the same file system, where the numbers are unique.
    EXPECT_EQ(statOf(userModel).st_ino,
              statOf(prefix / "var/cache/orvane" / hubModels / "mrt2_small/mrt2_small.mlxfn").st_ino);
}

TEST_F(DebianPackage, PassesLintianPedantic) {
    // A display limit of 0 lists every occurrence of a tag instead of cutting the list short.
    CommandResult lintian = runWithErrors({"lintian", "--pedantic", "--info", "--tag-display-limit", "0",
                                           "--fail-on", "error,warning,info,pedantic", deb_.string()});
    std::string tags;
    std::istringstream lines(lintian.out);
    for (std::string line; std::getline(lines, line);) {
        // A tag line looks like "W: orvane: ...", a severity letter and a colon. The explanations
        // that `--info` adds begin with "N:" and are left out. X, an experimental tag, is not
        // among the `--fail-on` levels, so this list catches it even when the status is 0.
        if (line.size() > 2 && line[1] == ':' && std::string("EWIPX").find(line[0]) != std::string::npos) tags += line + "\n";
    }
    EXPECT_EQ(tags, "");
    EXPECT_EQ(lintian.status, 0) << lintian.out;
}

TEST_F(DebianPackage, ListsItsFilesDependenciesAndMaintainerScripts) {
    CommandResult info = runCommand({"dpkg-deb", "--info", deb_.string()});
    ASSERT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("Package: orvane"), std::string::npos) << info.out;
    const auto depends = info.out.find("Depends:");
    ASSERT_NE(depends, std::string::npos) << info.out;
    // Cuts out the one line, so a package name that appears elsewhere, as in the description, does
    // not count as a dependency.
    const std::string dependsLine = info.out.substr(depends, info.out.find('\n', depends) - depends);
    for (const char* package : {"fluid-soundfont-gm", "libqt6quick6", "libpulse0", "libcurl4", "libsodium23",
                                "libfluidsynth3", "qml6-module-qtquick-controls", "qt6-qpa-plugins"}) {
        EXPECT_NE(dependsLine.find(package), std::string::npos) << package << " in " << dependsLine;
    }
    for (const char* script : {"postinst", "postrm", "triggers"}) {
        EXPECT_NE(info.out.find(script), std::string::npos) << script;
    }

    CommandResult contents = runCommand({"dpkg-deb", "--contents", deb_.string()});
    ASSERT_EQ(contents.status, 0);
    // The listing shows paths as they are stored in the archive, each with "./" in front.
    for (const char* file : {"./usr/bin/orvane", "./usr/share/orvane/config/apps.json",
                             "./usr/share/orvane/config/stations/warm-analog.json",
                             "./usr/share/orvane/assets/musiccoca_rvq6.f16",
                             "./usr/share/applications/org.orvane.Orvane.desktop",
                             "./usr/share/metainfo/org.orvane.Orvane.metainfo.xml",
                             "./usr/share/icons/hicolor/scalable/apps/org.orvane.Orvane.svg",
                             "./usr/share/dbus-1/services/org.orvane.Orvane.service",
                             "./usr/lib/systemd/user/orvane.service", "./usr/share/doc/orvane/copyright",
                             "./usr/share/doc/orvane/changelog.Debian.gz"}) {
        EXPECT_NE(contents.out.find(file), std::string::npos) << file;
    }
    // The package carries no models: the maintainer script makes them on the user's machine, and
    // the cache folder under /var with them. Test programs stay out as well.
    for (const char* absent : {".mlxfn", "safetensors", "_tests", "/hub/", "/var/"}) {
        EXPECT_EQ(contents.out.find(absent), std::string::npos) << absent;
    }
    // The lambda limits the life of the unpacked tree: only the text of the service file outlives
    // it.
    const std::string services = [&] {
        TempDir root;
        runCommand({"dpkg-deb", "--extract", deb_.string(), root.path().string()});
        return readFile(root / "usr/share/dbus-1/services/org.orvane.Orvane.service");
    }();
    // The same file that carries the temporary prefix after a plain install must carry /usr in the
    // package.
    EXPECT_NE(services.find("Exec=/usr/bin/orvane daemon --quiet\n"), std::string::npos) << services;
}

// The maintainer scripts on the unpacked package, with /usr and /var/cache/orvane moved into
// a temporary root: configure exports both models into the cache, the SoundFont trigger makes
// them again, a user's first launch links them instead of copying, purge takes them away.
TEST_F(DebianPackage, MaintainerScriptsKeepTheModelCache) {
    TempDir control, root, home;
    // `--control` unpacks the maintainer scripts and the triggers file, `--extract` further down
    // the files to be installed; the test needs both to play the part of dpkg.
    ASSERT_EQ(runCommand({"dpkg-deb", "--control", deb_.string(), control.path().string()}).status, 0);
    // The whole file is compared, so there is exactly one trigger. With "noawait" the package that
    // installs a SoundFont does not wait for the models to be made before it counts as configured.
    EXPECT_EQ(readFile(control / "triggers"), "interest-noawait /usr/share/sounds/sf2\n");
    ASSERT_EQ(runCommand({"dpkg-deb", "--extract", deb_.string(), root.path().string()}).status, 0);
    // The unpacked program comes first, so a script that calls `orvane` by name gets this one and
    // not one installed on the machine; the system folders supply the usual tools.
    const std::string path = "PATH=" + (root / "usr/bin").string() + ":/usr/bin:/bin";
    const fs::path models = root / "var/cache/orvane" / hubModels;

    CommandResult configured = runWithErrors({"sh", relocatedScript(control, root, "postinst").string(), "configure"}, {path});
    ASSERT_EQ(configured.status, 0) << configured.out;
    for (const char* file : modelFiles) EXPECT_TRUE(fs::is_regular_file(models / file)) << file;
    EXPECT_TRUE(fs::is_regular_file(models / "mrt2_small/manifest.json"));
    // `configure` must leave no hub.new beside the finished hub.
    EXPECT_FALSE(fs::exists(root / "var/cache/orvane/hub.new"));

    // A new SoundFont fires the trigger: every model is made again (new files, not edited ones).
    const ino_t before = statOf(models / "mrt2_base/mrt2_base.mlxfn").st_ino;
    // One model is removed and the other left in place: the first must come back, the second must
    // be replaced although nothing was missing.
    fs::remove(models / "mrt2_small/mrt2_small.mlxfn");
    CommandResult triggered =
        runWithErrors({"sh", relocatedScript(control, root, "postinst").string(), "triggered", "/usr/share/sounds/sf2"}, {path});
    ASSERT_EQ(triggered.status, 0) << triggered.out;
    for (const char* file : modelFiles) EXPECT_TRUE(fs::is_regular_file(models / file)) << file;
    // A new inode shows a new file. Had the old one been rewritten in place, the hard links in
    // users' folders would have changed along with it.
    EXPECT_NE(statOf(models / "mrt2_base/mrt2_base.mlxfn").st_ino, before);

    // A user's first launch takes the small model from the cache as links to the same files.
    CommandResult downloaded = runInstalled(root / "usr/bin/orvane", {"download", "--model", "small"}, home);
    ASSERT_EQ(downloaded.status, 0) << downloaded.out;
    const fs::path userModel = home / "data/Orvane/magenta-rt-v3/models/mrt2_small/mrt2_small.mlxfn";
    // Taken after the trigger ran, so the link leads to the model made last.
    EXPECT_EQ(statOf(userModel).st_ino, statOf(models / "mrt2_small/mrt2_small.mlxfn").st_ino);

    ASSERT_EQ(runCommand({"sh", relocatedScript(control, root, "postrm").string(), "purge"}).status, 0);
    // Purge removes the whole folder and with it one name of each file. The data of a linked model
    // stays on disk as long as the user's link exists, which the next check confirms.
    EXPECT_FALSE(fs::exists(root / "var/cache/orvane"));
    EXPECT_TRUE(fs::is_regular_file(userModel)) << "the user's link keeps the model it took";
}

// A full disk at configure time leaves the package configured and nothing half-written.
TEST_F(DebianPackage, AFailedExportLeavesThePackageConfigured) {
    TempDir control, root;
    ASSERT_EQ(runCommand({"dpkg-deb", "--control", deb_.string(), control.path().string()}).status, 0);
    ASSERT_EQ(runCommand({"dpkg-deb", "--extract", deb_.string(), root.path().string()}).status, 0);
    // An `orvane` that fails as a full disk would, first on the PATH.
    const fs::path fakeBin = root / "failing-bin";
    fs::create_directories(fakeBin);
    // In `orvane model export --model small --out DIR --hub-layout` the sixth argument is DIR. The
    // fake program therefore leaves a partial file in the output folder before it fails, which
    // gives the script something to clean up.
    writeFile(fakeBin / "orvane", "#!/bin/sh\nmkdir -p \"$6\" && : > \"$6/partial\"\necho 'No space left on device' >&2\nexit 1\n");
    // Without execute permission the shell would not run this file as `orvane`.
    fs::permissions(fakeBin / "orvane", fs::perms::owner_all);
    CommandResult configured = runWithErrors({"sh", relocatedScript(control, root, "postinst").string(), "configure"},
                                             {"PATH=" + fakeBin.string() + ":/usr/bin:/bin"});
    // dpkg treats any other status of this script as a failed configuration, so the failure may
    // only be reported, as the next check demands.
    EXPECT_EQ(configured.status, 0) << configured.out;
    EXPECT_NE(configured.out.find("could not export the music models"), std::string::npos) << configured.out;
    // Neither the working folder nor a finished-looking hub may remain, since the program could
    // otherwise take an incomplete cache for a usable one.
    EXPECT_FALSE(fs::exists(root / "var/cache/orvane/hub.new"));
    EXPECT_FALSE(fs::exists(root / "var/cache/orvane/hub"));
}
