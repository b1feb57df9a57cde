// The side of the tray program in `orvane` and the command-line program: they start it in
// their own place.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "Cli/Programs.h"
#include "Shell/ProgramFiles.h"

namespace orvane::cli {

std::optional<int> runTrayProgram(int, char** argv) {
    const std::string tray = programFiles::trayProgramFor(programFiles::running()).string();
    ::execv(tray.c_str(), argv);
    std::cerr << "orvane: could not start the tray application " << tray << ": " << std::strerror(errno) << '\n';
    return 1;
}

}  // namespace orvane::cli
