/*
 * Works out where the program's executables sit relative to one another, from the shape of their
 * paths plus an existence check that picks between the build-folder and installed layouts.
 */
#include "Shell/ProgramFiles.h"

#include <system_error>

namespace orvane::programFiles {

namespace fs = std::filesystem;

namespace {
bool inProgramFolder(const fs::path& program) {
    const fs::path folder = program.parent_path();
    return folder.filename() == "orvane" && folder.parent_path().filename() == "lib";
}
}  // namespace

fs::path running(const fs::path& fallback) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fallback : exe;
}

fs::path commandFor(const fs::path& program) {
    const bool helper = program.filename() == trayProgramName || program.filename() == cliProgramName;
    if (!helper || !inProgramFolder(program)) return program;
    // Three steps up from build/lib/orvane/orvane-cli is build; with no build/bin/orvane there,
    // the answer is build/orvane.
    const fs::path prefix = program.parent_path().parent_path().parent_path();
    std::error_code ec;
    if (fs::exists(prefix / "bin/orvane", ec)) return prefix / "bin/orvane";
    return prefix / "orvane";
}

// build/lib/orvane/NAME beside a build folder's command, else <prefix>/lib/orvane/NAME.
static fs::path helperFor(const fs::path& command, const char* name) {
    const fs::path folder = command.parent_path();
    std::error_code ec;
    if (fs::exists(folder / "lib/orvane" / name, ec)) return folder / "lib/orvane" / name;
    // For /usr/bin/orvane and orvane-tray this is /usr/bin/../lib/orvane/orvane-tray, shortened to
    // /usr/lib/orvane/orvane-tray by text alone. The result is not checked to exist.
    return (folder / ".." / "lib/orvane" / name).lexically_normal();
}

fs::path trayProgramFor(const fs::path& command) { return helperFor(command, trayProgramName); }

fs::path cliProgramFor(const fs::path& command) { return helperFor(command, cliProgramName); }

}  // namespace orvane::programFiles
