// The `orvane` command's side of the command-line program: every command but `ctl` runs there.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "Cli/Programs.h"
#include "Shell/ProgramFiles.h"

namespace orvane::cli {

std::optional<int> runElsewhere(int, char** argv) {
    const std::string program = programFiles::cliProgramFor(programFiles::running()).string();
    ::execv(program.c_str(), argv);
    std::cerr << "orvane: could not start " << program << ": " << std::strerror(errno) << '\n';
    return 1;
}

}  // namespace orvane::cli
