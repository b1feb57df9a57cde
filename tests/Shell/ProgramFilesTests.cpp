// The program files: `orvane` (ctl on its own, as few libraries as can be), and the
// command-line and tray programs in lib/orvane/ that it starts.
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
    // The paths are relative to a temporary root. Installed, the command is in bin/ beside lib/;
    // in a build folder it sits directly next to lib/.
    struct Layout {
        const char* name;
        const char* command;
        const char* tray;
        const char* cli;
    };
    for (const Layout& l : {Layout{"installed", "bin/orvane", "lib/orvane/orvane-tray", "lib/orvane/orvane-cli"},
                            Layout{"build folder", "build/orvane", "build/lib/orvane/orvane-tray",
                                   "build/lib/orvane/orvane-cli"}}) {
        SCOPED_TRACE(l.name);
        // Each layout gets its own empty folder, so files of one cannot answer for the other.
        TempDir dir;
        for (const char* file : {l.command, l.tray, l.cli}) test::writeFile(dir / file, "");
        // The lookup is checked in both directions: from lib/orvane/orvane-tray or orvane-cli up
        // to bin/orvane, and from the command back down to each program. For the build layout the
        // first step ends at build/orvane instead.
        EXPECT_EQ(programFiles::commandFor(dir / l.tray), dir / l.command);
        EXPECT_EQ(programFiles::commandFor(dir / l.cli), dir / l.command);
        EXPECT_EQ(programFiles::trayProgramFor(dir / l.command), dir / l.tray);
        EXPECT_EQ(programFiles::cliProgramFor(dir / l.command), dir / l.cli);
        EXPECT_EQ(programFiles::commandFor(dir / l.command), dir / l.command) << "the command is its own";
    }
    // With no lib/orvane/ around it, the path comes back unchanged.
    EXPECT_EQ(programFiles::commandFor("/opt/tools/orvane-tray"), "/opt/tools/orvane-tray")
        << "a tray program outside lib/orvane/ belongs to no command";
    // These two look at the real build, where the derived paths must name existing files.
    EXPECT_TRUE(fs::is_regular_file(programFiles::trayProgramFor(test::binaryDir() / "orvane")));
    EXPECT_TRUE(fs::is_regular_file(programFiles::cliProgramFor(test::binaryDir() / "orvane")));
}

// The graphical stack (and OpenBLAS's thread pool) cost every short command start-up time
// and the daemon resident memory: only the tray program loads them.
TEST(ProgramFiles, TheCommandLoadsNoGraphicalLibrary) {
    const std::string orvane = (test::binaryDir() / "orvane").string();
    for (const char* command : {"paths", "ctl status", "--version"}) {
        SCOPED_TRACE(command);
        // LD_DEBUG=libs makes the loader write its library searches to stderr. The order of the
        // redirections matters: stderr is first sent to the captured output, then stdout alone is
        // discarded. The program's path is passed as $0, so it needs no quoting inside the script.
        // The bus address leads nowhere, which keeps a running daemon out of the test; the exit
        // status is not checked.
        const test::CommandResult loaded =
            runCommand({"sh", "-c", "LD_DEBUG=libs \"$0\" " + std::string(command) + " 2>&1 >/dev/null", orvane},
                       {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
        // QtCore is expected, so finding it proves that the trace worked. Without this, an empty
        // trace would pass every absence check below.
        ASSERT_NE(loaded.out.find("libQt6Core"), std::string::npos) << loaded.out.substr(0, 2000);
        for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6Quick", "libQt6Qml", "libopenblas"}) {
            EXPECT_EQ(loaded.out.find(library), std::string::npos) << library;
        }
    }
    // `ctl` and --version run in the command itself, without the engine's libraries.
    for (const char* command : {"ctl status", "--version"}) {
        SCOPED_TRACE(command);
        const test::CommandResult loaded =
            runCommand({"sh", "-c", "LD_DEBUG=libs \"$0\" " + std::string(command) + " 2>&1 >/dev/null", orvane},
                       {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
        // orvane-cli is a program, not a library. LD_DEBUG is inherited through the environment,
        // so starting it would put its name in the trace.
        for (const char* library : {"libfluidsynth", "libcurl", "libpulse", "orvane-cli"}) {
            EXPECT_EQ(loaded.out.find(library), std::string::npos) << library;
        }
    }
    // The opposite case: the same kind of trace has to show Qt Quick here, which also proves that
    // the absence checks would notice it.
    const test::CommandResult tray = runCommand(
        {"sh", "-c", "LD_DEBUG=libs \"$0\" bench ui --help 2>&1 >/dev/null", orvane});
    EXPECT_NE(tray.out.find("libQt6Quick"), std::string::npos) << "bench ui runs in the tray program";
}

TEST(ProgramFiles, BenchUiRunsInTheTrayProgramAndIsListedByTheCommand) {
    const test::CommandResult help = test::runOrvane({"--help"});
    // The same synopsis is expected in the general help and in the usage of bench ui, so a change
    // to its options has to reach both.
    EXPECT_NE(help.out.find("bench ui [--seconds S]"), std::string::npos);
    const test::CommandResult usage = test::runOrvane({"bench", "ui", "--help"});
    EXPECT_EQ(usage.status, 0);
    EXPECT_NE(usage.out.find("Usage: orvane bench ui [--seconds S]"), std::string::npos) << usage.out;
}

}  // namespace
}  // namespace orvane
