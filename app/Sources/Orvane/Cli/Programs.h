#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::cli {

// The three program files (see Shell/ProgramFiles.h): `orvane`, the command a user types,
// runs `orvane ctl …` and `--version` itself with only Qt Core and D-Bus loaded, and hands
// everything else on: the tray application (`orvane` alone, `orvane bench ui`) to the tray
// program, every other command and --help to the command-line program (no graphical
// libraries). Each program links one definition of each function below.

// Options of the tray application itself (it honours them; see ReleaseNotesTracker).
bool isTrayOption(const std::string& word);
// What runs in the tray program: no arguments or only the tray's options, and `bench ui`.
bool belongsToTrayProgram(const std::vector<std::string>& words);

// In the `orvane` command: replaces this process with the tray program, the same arguments
// passed on (returns 1 with a message when it cannot). In the tray program: runs the tray
// application for no arguments (or only its options), and returns nothing for a command
// the registry runs.
std::optional<int> runTrayProgram(int argc, char** argv);

// In the `orvane` command: replaces this process with the command-line program, the same
// arguments passed on (returns 1 with a message when it cannot). In the other programs:
// nothing, the registry runs the command.
std::optional<int> runElsewhere(int argc, char** argv);

inline constexpr const char* benchUiName = "bench ui";
inline constexpr const char* benchUiUsage = "[--seconds S]";
inline constexpr const char* benchUiSummary = "Time the tray icon and popover drawing; count the level meter's reads.";

}  // namespace orvane::cli
