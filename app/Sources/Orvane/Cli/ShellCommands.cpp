// orvane paths: the resolved runtime locations.
#include <QStandardPaths>

#include "Cli/CommandRegistry.h"
#include "Shell/AppRuntime.h"
#include "Updates/UpdateChecker.h"

namespace orvane::cli {
namespace {

// The arguments are checked before the runtime is resolved, so a mistyped call stops early. No
// QCoreApplication is created here; the generic configuration location doesn't depend on an
// application name, which is why the "Orvane" folder is appended by hand.
int runPaths(const std::vector<std::string>& words) {
    Arguments args(words);
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("paths takes no arguments");
    AppRuntime rt = AppRuntime::resolve();
    rt.requireSeeded();
    // The preferences live where QSettings keeps the organisation's file; the update cache
    // where the update check saves packages.
    const std::filesystem::path configDir =
        std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString()) /
        "Orvane";
    // The update checker names its download folder, and the cache directory printed is that
    // folder's parent. Deriving it keeps this output in step with the checker if the location
    // changes.
    const std::filesystem::path cacheDir =
        UpdateChecker::defaultDownloadFolder(AppRuntime::Inputs::current().environment).parent_path();
    printJson({
        {"app_support_dir", rt.appSupportDir.string()},
        {"models_root", rt.modelsRoot.string()},
        {"stations_dir", rt.stationsDir.string()},
        {"apps_config", rt.appsConfigURL.string()},
        {"rvq", rt.rvqURL.string()},
        {"embeddings", rt.embeddingsURL.string()},
        {"config_dir", configDir.string()},
        {"preferences", (configDir / "Orvane.conf").string()},
        {"cache_dir", cacheDir.string()},
        {"seeded", rt.seeded},
    });
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(paths, {"paths", "", "Print where Orvane keeps its files (seeds the user's stations when installed).",
                       orvane::cli::runPaths})
