#pragma once

#include <filesystem>

namespace orvane {

// The two program files: `orvane`, the command a user types (command line and the
// application without a window, no graphical libraries), and the tray application, which
// `orvane` starts when it is run without arguments. The tray program lives in lib/orvane/
// next to the command's folder: `<prefix>/bin/orvane` with `<prefix>/lib/orvane/orvane-tray`
// when installed, `build/orvane` with `build/lib/orvane/orvane-tray` in a build folder.
namespace programFiles {

inline constexpr const char* trayProgramName = "orvane-tray";

// This process's executable (/proc/self/exe); `fallback` when it cannot be read.
std::filesystem::path running(const std::filesystem::path& fallback = "orvane");
// The `orvane` command that belongs to `program`: the program itself, or for the tray
// program the command beside its lib/orvane/ folder.
std::filesystem::path commandFor(const std::filesystem::path& program);
// The tray program that belongs to the `orvane` command at `command`.
std::filesystem::path trayProgramFor(const std::filesystem::path& command);

}  // namespace programFiles
}  // namespace orvane
