#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shell/Error.h"

namespace orvane {

// Where everything Orvane reads or writes lives, resolved once per process; an installed
// build (and a run from a checkout's build folder) also seeds the user's stations and
// apps.json from its shipped configuration (the checkout's config/).
struct AppRuntime {
    std::filesystem::path appSupportDir;
    std::filesystem::path modelsRoot;
    std::filesystem::path stationsDir;
    std::filesystem::path appsConfigURL;
    std::filesystem::path rvqURL;
    std::filesystem::path embeddingsURL;
    bool seeded = false;  // whether seeding ran during resolution
    // Why seeding left some shipped file out (a full disk, a read-only folder); each user
    // file it names is as it was before, and a later start tries again.
    std::optional<Error> seedingError;

    // What resolution reads from the platform; `Inputs::current()` takes the real ones.
    struct Inputs {
        std::map<std::string, std::string> environment;
        std::optional<std::filesystem::path> resourceDir;  // <exe dir>/../share/orvane when it exists
        std::filesystem::path packageDir;                   // the folder that holds the executable
        std::filesystem::path homeDir;

        static Inputs current();
    };

    // Resolves from the running process (and seeds when an installed build asks for it).
    static AppRuntime resolve();
    static AppRuntime resolve(const Inputs& inputs);

    // Copies shipped stations into `stationsDir` (newer "version" wins) and apps.json when
    // the user has none. Each file is written beside its name and renamed into place whole,
    // so a full disk never leaves a partial file; a file that is empty (or holds only zero
    // bytes) is a copy that never completed, not the user's edit, and is written again. A
    // user's station file that is not a readable JSON object is otherwise never replaced;
    // one that is replaced is first kept beside it ("jazz.json.bak", then "jazz.json.bak.1",
    // …) and `report` (standard error by default) hears of it once. Returns the files that
    // could not be written, each error naming the user's file; those stay as they were.
    using Reporter = std::function<void(const std::string&)>;
    static std::vector<Error> seedUserConfig(const std::filesystem::path& from, const std::filesystem::path& stationsDir,
                                             const std::filesystem::path& appsFile, const Reporter& report = {});

    // Throws `seedingError` when seeding left files out.
    void requireSeeded() const;

    // The integer top-level "version" of a JSON file; 0 when unreadable or not a whole number.
    static long long stationFileVersion(const std::filesystem::path& file);
};

}  // namespace orvane
