#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::cli {

// What runs in the tray program rather than in the `orvane` command, which loads no
// graphical libraries: `orvane` alone (the tray application) and `orvane bench ui`.
bool belongsToTrayProgram(const std::vector<std::string>& words);

// In the `orvane` command: replaces this process with the tray program, the same arguments
// passed on (returns 1 with a message when it cannot). In the tray program: runs the tray
// application for no arguments, and returns nothing for a command the registry runs.
std::optional<int> runTrayProgram(int argc, char** argv);

inline constexpr const char* benchUiName = "bench ui";
inline constexpr const char* benchUiUsage = "[--seconds S]";
inline constexpr const char* benchUiSummary = "Time the tray icon and popover drawing; count the level meter's reads.";

}  // namespace orvane::cli
