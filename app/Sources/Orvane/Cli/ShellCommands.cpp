// orvane paths: the resolved runtime locations.
#include "Cli/CommandRegistry.h"
#include "Shell/AppRuntime.h"

namespace orvane::cli {
namespace {

int runPaths(const std::vector<std::string>& words) {
    Arguments args(words);
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("paths takes no arguments");
    AppRuntime rt = AppRuntime::resolve();
    rt.requireSeeded();
    printJson({
        {"app_support_dir", rt.appSupportDir.string()},
        {"models_root", rt.modelsRoot.string()},
        {"stations_dir", rt.stationsDir.string()},
        {"apps_config", rt.appsConfigURL.string()},
        {"rvq", rt.rvqURL.string()},
        {"embeddings", rt.embeddingsURL.string()},
        {"seeded", rt.seeded},
    });
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(paths, {"paths", "", "Print where Orvane keeps its files (seeds the user's stations when installed).",
                       orvane::cli::runPaths})
