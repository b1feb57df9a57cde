// The tray program's side: `orvane` alone, started again in this executable.
#include "App/TrayApplication.h"
#include "Cli/Programs.h"

namespace orvane::cli {

std::optional<int> runTrayProgram(int argc, char** argv) {
    if (argc <= 1) return ui::runTrayApplication(argc, argv);
    return std::nullopt;
}

}  // namespace orvane::cli
