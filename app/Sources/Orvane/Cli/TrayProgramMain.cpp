// The tray program's side: `orvane` alone, started again in this executable.
#include <algorithm>

#include "App/TrayApplication.h"
#include "Cli/Programs.h"

namespace orvane::cli {

std::optional<int> runTrayProgram(int argc, char** argv) {
    if (std::all_of(argv + 1, argv + argc, [](const char* word) { return isTrayOption(word); })) {
        return ui::runTrayApplication(argc, argv);
    }
    return std::nullopt;
}

}  // namespace orvane::cli
