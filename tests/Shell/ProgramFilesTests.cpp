// The two program files: `orvane` (command line and daemon, no graphical libraries) and the
// tray program in lib/orvane/ that it starts.
#include <gtest/gtest.h>

#include <filesystem>

#include "Shell/ProgramFiles.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::TempDir;

TEST(ProgramFiles, TheTrayProgramAndItsCommandFindEachOther) {
    struct Layout {
        const char* name;
        const char* command;
        const char* tray;
    };
    for (const Layout& l : {Layout{"installed", "bin/orvane", "lib/orvane/orvane-tray"},
                            Layout{"build folder", "build/orvane", "build/lib/orvane/orvane-tray"}}) {
        SCOPED_TRACE(l.name);
        TempDir dir;
        test::writeFile(dir / l.command, "");
        test::writeFile(dir / l.tray, "");
        EXPECT_EQ(programFiles::commandFor(dir / l.tray), dir / l.command);
        EXPECT_EQ(programFiles::trayProgramFor(dir / l.command), dir / l.tray);
        EXPECT_EQ(programFiles::commandFor(dir / l.command), dir / l.command) << "the command is its own";
    }
    EXPECT_EQ(programFiles::commandFor("/opt/tools/orvane-tray"), "/opt/tools/orvane-tray")
        << "a tray program outside lib/orvane/ belongs to no command";
    EXPECT_TRUE(fs::is_regular_file(programFiles::trayProgramFor(test::binaryDir() / "orvane")));
}

// The graphical stack (and OpenBLAS's thread pool) cost every short command start-up time
// and the daemon resident memory: only the tray program loads them.
TEST(ProgramFiles, TheCommandLoadsNoGraphicalLibrary) {
    const std::string orvane = (test::binaryDir() / "orvane").string();
    for (const char* command : {"paths", "ctl status", "--version"}) {
        SCOPED_TRACE(command);
        const test::CommandResult loaded =
            runCommand({"sh", "-c", "LD_DEBUG=libs \"$0\" " + std::string(command) + " 2>&1 >/dev/null", orvane},
                       {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
        ASSERT_NE(loaded.out.find("libQt6Core"), std::string::npos) << loaded.out.substr(0, 2000);
        for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6Quick", "libQt6Qml", "libopenblas"}) {
            EXPECT_EQ(loaded.out.find(library), std::string::npos) << library;
        }
    }
    const test::CommandResult tray = runCommand(
        {"sh", "-c", "LD_DEBUG=libs \"$0\" bench ui --help 2>&1 >/dev/null", orvane});
    EXPECT_NE(tray.out.find("libQt6Quick"), std::string::npos) << "bench ui runs in the tray program";
}

TEST(ProgramFiles, BenchUiRunsInTheTrayProgramAndIsListedByTheCommand) {
    const test::CommandResult help = test::runOrvane({"--help"});
    EXPECT_NE(help.out.find("bench ui [--seconds S]"), std::string::npos);
    const test::CommandResult usage = test::runOrvane({"bench", "ui", "--help"});
    EXPECT_EQ(usage.status, 0);
    EXPECT_NE(usage.out.find("Usage: orvane bench ui [--seconds S]"), std::string::npos) << usage.out;
}

}  // namespace
}  // namespace orvane
