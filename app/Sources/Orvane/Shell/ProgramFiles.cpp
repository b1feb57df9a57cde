#include "Shell/ProgramFiles.h"

#include <system_error>

namespace orvane::programFiles {

namespace fs = std::filesystem;

namespace {
bool inTrayFolder(const fs::path& program) {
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
    if (program.filename() != trayProgramName || !inTrayFolder(program)) return program;
    const fs::path prefix = program.parent_path().parent_path().parent_path();
    std::error_code ec;
    if (fs::exists(prefix / "bin/orvane", ec)) return prefix / "bin/orvane";
    return prefix / "orvane";
}

fs::path trayProgramFor(const fs::path& command) {
    const fs::path folder = command.parent_path();
    std::error_code ec;
    if (fs::exists(folder / "lib/orvane" / trayProgramName, ec)) return folder / "lib/orvane" / trayProgramName;
    return (folder / ".." / "lib/orvane" / trayProgramName).lexically_normal();
}

}  // namespace orvane::programFiles
