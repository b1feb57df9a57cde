#pragma once

#include <filesystem>

namespace orvane {

// The program files: `orvane`, the command a user types, which runs `ctl` itself with as
// few libraries as can be and starts one of the two others in its place: the command-line
// program (every other command and the application without a window, no graphical
// libraries) and the tray application (no arguments). The two live in lib/orvane/ next to
// the command's folder: `<prefix>/bin/orvane` with `<prefix>/lib/orvane/orvane-cli` and
// `orvane-tray` when installed, `build/orvane` with `build/lib/orvane/…` in a build folder.
namespace programFiles {

inline constexpr const char* trayProgramName = "orvane-tray";
inline constexpr const char* cliProgramName = "orvane-cli";

// This process's executable (/proc/self/exe); `fallback` when it cannot be read.
std::filesystem::path running(const std::filesystem::path& fallback = "orvane");
// The `orvane` command that belongs to `program`: the program itself, or for the tray or
// command-line program the command beside its lib/orvane/ folder.
std::filesystem::path commandFor(const std::filesystem::path& program);
// The tray program that belongs to the `orvane` command at `command`.
std::filesystem::path trayProgramFor(const std::filesystem::path& command);
// The command-line program that belongs to the `orvane` command at `command`.
std::filesystem::path cliProgramFor(const std::filesystem::path& command);

}  // namespace programFiles
}  // namespace orvane
