#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orvane {

// Where everything Orvane reads or writes lives, resolved once per process; an installed
// build also seeds the user's stations and apps.json from its shipped configuration.
struct AppRuntime {
    std::filesystem::path appSupportDir;
    std::filesystem::path modelsRoot;
    std::filesystem::path stationsDir;
    std::filesystem::path appsConfigURL;
    std::filesystem::path rvqURL;
    std::filesystem::path embeddingsURL;
    bool seeded = false;  // whether seeding ran during resolution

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
    // the user has none. A user's station file that is not a readable JSON object is never
    // replaced; one that is replaced is first kept beside it ("jazz.json.bak", then
    // "jazz.json.bak.1", …) and `report` (standard error by default) hears of it once.
    // Every failure is ignored and leaves the user's file as it was.
    using Reporter = std::function<void(const std::string&)>;
    static void seedUserConfig(const std::filesystem::path& from, const std::filesystem::path& stationsDir,
                               const std::filesystem::path& appsFile, const Reporter& report = {});

    // The integer top-level "version" of a JSON file; 0 when unreadable or not a whole number.
    static long long stationFileVersion(const std::filesystem::path& file);
};

}  // namespace orvane
