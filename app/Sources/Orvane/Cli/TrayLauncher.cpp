// The `orvane` command's side of the tray program: it starts it in its own place.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "Cli/CommandRegistry.h"
#include "Cli/TrayProgram.h"
#include "Shell/ProgramFiles.h"

namespace orvane::cli {

std::optional<int> runTrayProgram(int, char** argv) {
    const std::string tray = programFiles::trayProgramFor(programFiles::running()).string();
    ::execv(tray.c_str(), argv);
    std::cerr << "orvane: could not start the tray application " << tray << ": " << std::strerror(errno) << '\n';
    return 1;
}

}  // namespace orvane::cli

// Listed in --help like any command; main hands it to the tray program before it gets here.
ORVANE_COMMAND(benchUiForward, {orvane::cli::benchUiName, orvane::cli::benchUiUsage, orvane::cli::benchUiSummary,
                                [](const std::vector<std::string>&) { return 1; }})
