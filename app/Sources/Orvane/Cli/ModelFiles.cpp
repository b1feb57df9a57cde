/*
 * Turns the model options into the two file paths a command loads. A file pair given by the user
 * wins over the catalog's paths under the models root. Either way both files are checked before
 * returning, so a caller never receives a path that was not a regular file at that moment.
 */
#include "Cli/ModelFiles.h"

#include <cerrno>

#include "Cli/CommandRegistry.h"
#include "Models/ModelDownloader.h"
#include "Shell/Error.h"

namespace orvane::cli {

namespace fs = std::filesystem;

ModelFiles modelFiles(const Arguments& args, const AppRuntime& runtime) {
    ModelFiles files;
    std::string name = args.option("--model").value_or("small");
    auto model = MoodModelID::fromName(name);
    if (!model) usageError("--model must be small or base, not " + name);
    files.model = *model;
    auto mlxfn = args.option("--mlxfn");
    auto state = args.option("--state");
    if (mlxfn.has_value() != state.has_value()) usageError("--mlxfn and --state go together");
    if (mlxfn) {
        files.mlxfn = *mlxfn;
        files.state = *state;
    } else {
        ModelDownloader catalog(runtime.modelsRoot);
        files.mlxfn = catalog.mlxfnURL(files.model);
        files.state = catalog.stateURL(files.model);
    }
    for (const fs::path& p : {files.mlxfn, files.state}) {
        // With an error_code the check returns false instead of throwing, so a missing file and an
        // inaccessible path both reach the message below.
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) {
            throw Error(ErrorDomain::fileSystem, ENOENT,
                        "Model file not found: " + p.string() +
                            ". Export the reference models with \"orvane model export\" (scripts/run.sh does it "
                            "and puts them in place), or pass --mlxfn and --state.");
        }
    }
    return files;
}

}  // namespace orvane::cli
