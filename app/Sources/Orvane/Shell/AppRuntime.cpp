#include "Shell/AppRuntime.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <system_error>

#include "OrvaneBase/RegularFile.h"
#include "Shell/Json.h"
#include "Shell/ProgramFiles.h"
#include "Shell/StagedFile.h"
#include "Shell/XdgBaseDirectories.h"


namespace orvane {

namespace fs = std::filesystem;

namespace {

bool pathExists(const fs::path& p) {
    std::error_code ec;
    // The error-code form returns false on a failed query instead of throwing. It follows links,
    // so a dangling link counts as absent; callers that must not overwrite one test for links as
    // well.
    return fs::exists(p, ec);
}

fs::path expandTilde(const std::string& literal, const fs::path& home) {
    // Only a leading "~/" is expanded; "~" alone or "~name/x" is returned unchanged.
    if (literal.rfind("~/", 0) == 0) return home / literal.substr(2);
    return literal;
}

std::optional<std::string> nonEmpty(const std::map<std::string, std::string>& env, const char* key) {
    auto it = env.find(key);
    if (it == env.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

fs::path linuxDataHome(const std::map<std::string, std::string>& env, const fs::path& home) {
    return XdgBaseDirectories(env, home).dataHome().value_or(home / ".local/share");
}

std::optional<fs::path> developmentRoot(const AppRuntime::Inputs& in) {
    // An explicit root is taken as it is, without a look at the disk. The two guesses below count
    // only when they contain "config/stations".
    if (auto root = nonEmpty(in.environment, "ORVANE_ROOT")) return fs::path(*root);
    if (in.packageDir.filename() == "build") {
        fs::path parent = in.packageDir.parent_path();
        if (pathExists(parent / "config/stations")) return parent;
    }
    fs::path conventional = expandTilde("~/projects/orvane", in.homeDir);
    if (pathExists(conventional / "config/stations")) return conventional;
    return std::nullopt;
}

}  // namespace

AppRuntime::Inputs AppRuntime::Inputs::current() {
    Inputs in;
    in.environment = XdgBaseDirectories::processEnvironment();
    std::error_code ec;
    fs::path exe = programFiles::running(fs::path());
    // The tray program reads the same folders as the command that starts it.
    in.packageDir = exe.empty() ? fs::current_path(ec) : programFiles::commandFor(exe).parent_path();
    fs::path resources = (in.packageDir / "../share/orvane").lexically_normal();
    if (pathExists(resources)) in.resourceDir = resources;
    // Only a user without any home folder reads and writes below the root.
    in.homeDir = XdgBaseDirectories::userHome(in.environment, XdgBaseDirectories::accountHome()).value_or("/");
    return in;
}

AppRuntime AppRuntime::resolve() { return resolve(Inputs::current()); }

AppRuntime AppRuntime::resolve(const Inputs& in) {
    AppRuntime rt;
    // 1–2. Per-user data folder and models.
    if (auto magenta = nonEmpty(in.environment, "MAGENTA_HOME")) {
        rt.appSupportDir = fs::path(*magenta);
    } else {
        rt.appSupportDir = linuxDataHome(in.environment, in.homeDir) / "Orvane";
    }
    rt.modelsRoot = rt.appSupportDir / "magenta-rt-v3/models";

    // 3. Shipped folders.
    std::optional<fs::path> shippedConfig, shippedAssets;
    if (in.resourceDir) {
        shippedConfig = *in.resourceDir / "config";
        shippedAssets = *in.resourceDir / "assets";
    }

    // 4. Development root.
    std::optional<fs::path> devRoot = developmentRoot(in);

    // 5. Stations and classification file. An installed build seeds the data folder from
    // its shipped configuration; so does a checkout found on its own (a run from its build
    // folder), from its config/, so that what a user edits never lands in the repository.
    // Only ORVANE_ROOT (even empty) reads a checkout's config/ in place.
    const bool rootKeyPresent = in.environment.count("ORVANE_ROOT") > 0;
    std::optional<fs::path> seedFrom;
    if (!rootKeyPresent && shippedConfig && pathExists(*shippedConfig / "stations")) {
        seedFrom = *shippedConfig;
    } else if (!rootKeyPresent && devRoot) {
        seedFrom = *devRoot / "config";
    }
    if (seedFrom) {
        rt.stationsDir = rt.appSupportDir / "stations";
        rt.appsConfigURL = rt.appSupportDir / "apps.json";
        std::vector<Error> failures = seedUserConfig(*seedFrom, rt.stationsDir, rt.appsConfigURL);
        if (!failures.empty()) {
            std::string description = "Orvane could not set up its files in “" + rt.appSupportDir.string() + "”: " +
                                      failures.front().description();
            if (failures.size() > 1) description += " (and " + std::to_string(failures.size() - 1) + " more)";
            rt.seedingError = Error(failures.front().domain(), failures.front().code(), description);
        }
        rt.seeded = true;
    } else if (devRoot) {
        rt.stationsDir = *devRoot / "config/stations";
        rt.appsConfigURL = *devRoot / "config/apps.json";
    } else {
        rt.stationsDir = rt.appSupportDir / "stations";
        rt.appsConfigURL = rt.appSupportDir / "apps.json";
    }

    // 6. Style-conditioning assets.
    if (shippedAssets && pathExists(*shippedAssets / "musiccoca_rvq6.f16")) {
        rt.rvqURL = *shippedAssets / "musiccoca_rvq6.f16";
        rt.embeddingsURL = *shippedAssets / "station_embeddings.json";
    } else if (devRoot) {
        fs::path assets = *devRoot / "app/Resources/assets";
        rt.rvqURL = assets / "musiccoca_rvq6.f16";
        rt.embeddingsURL = assets / "station_embeddings.json";
    } else {
        rt.rvqURL = rt.appSupportDir / "musiccoca_rvq6.f16";
        rt.embeddingsURL = rt.appSupportDir / "station_embeddings.json";
    }

    // Absolute locations, whatever the environment held.
    for (fs::path* p : {&rt.appSupportDir, &rt.modelsRoot, &rt.stationsDir, &rt.appsConfigURL, &rt.rvqURL,
                        &rt.embeddingsURL}) {
        std::error_code ec;
        fs::path absolute = fs::absolute(*p, ec);
        if (!ec) *p = absolute.lexically_normal();
    }
    return rt;
}

namespace {

// The top-level "version" of a user's station file, 0 when it has none usable; nothing when
// the file cannot be read or is not a JSON object (a half-finished edit, say).
std::optional<long long> userFileVersion(const fs::path& file) {
    try {
        json::Json doc = json::parse(json::readFile(file));
        if (!doc.is_object()) return std::nullopt;
        auto it = doc.find("version");
        // 0 and nothing mean different things to the caller: 0 lets a shipped file of version 1
        // replace this one, while nothing leaves the user's file alone.
        return it == doc.end() ? 0 : json::asWholeNumber(&*it).value_or(0);
    } catch (...) {
        return std::nullopt;
    }
}

// "name.bak", or "name.bak.N" with the first N not taken.
fs::path freeBackupName(const fs::path& file) {
    fs::path backup = file.string() + ".bak";
    // With "a.json.bak" and "a.json.bak.1" taken, the result is "a.json.bak.2". Links are tested
    // too, because renaming onto a dangling one would destroy it.
    for (int n = 1; pathExists(backup) || fs::is_symlink(backup); ++n) backup = file.string() + ".bak." + std::to_string(n);
    return backup;
}

// A file that a copy began and never finished: nothing in it, or only the zero bytes a
// crash can leave where data was never written.
bool neverCompleted(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::is_symlink(file, ec)) return false;
    const auto size = fs::file_size(file, ec);
    if (ec) return false;
    if (size == 0) return true;
    if (size > (1u << 20)) return false;
    try {
        const std::string text = readRegularFile(file, 1u << 20);
        return text.find_first_not_of('\0') == std::string::npos;
    } catch (...) {
        return false;
    }
}

// Copies `shipped` to `target` whole; on failure `target` is as it was.
void copyWhole(const fs::path& shipped, const fs::path& target) {
    std::string text;
    try {
        text = readRegularFile(shipped);
    } catch (const Error& e) {
        throw Error(e.domain(), e.code(), "Could not read the shipped file “" + shipped.string() + "”: " + e.description());
    }
    StagedFile::writeWhole(target, text);
}

// Keeps the user's file as a backup (a second name for it), then puts the shipped one in
// its place; on a failed copy the backup name goes again and the user's file is untouched.
void replaceKeepingBackup(const fs::path& shipped, const fs::path& target, const AppRuntime::Reporter& report) {
    const fs::path backup = freeBackupName(target);
    std::error_code ec;
    fs::create_hard_link(target, backup, ec);
    if (ec) StagedFile::writeWhole(backup, readRegularFile(target));
    try {
        copyWhole(shipped, target);
    } catch (...) {
        fs::remove(backup, ec);
        throw;
    }
    report("Orvane: the station file “" + target.string() + "” was replaced by a newer shipped version; the previous one is kept as “" +
           backup.string() + "”");
}

bool missing(const fs::path& target) {
    std::error_code ec;
    return !pathExists(target) && !fs::is_symlink(target, ec);
}

}  // namespace

// Gives 0 for a file that is unreadable, not an object or without a usable version. A damaged
// shipped file therefore cannot outrank a user's file of version 0 or higher.
long long AppRuntime::stationFileVersion(const fs::path& file) {
    try {
        json::Json doc = json::parse(json::readFile(file));
        if (!doc.is_object()) return 0;
        auto it = doc.find("version");
        if (it == doc.end()) return 0;
        return json::asWholeNumber(&*it).value_or(0);
    } catch (...) {
        return 0;
    }
}

std::vector<Error> AppRuntime::seedUserConfig(const fs::path& from, const fs::path& stationsDir, const fs::path& appsFile,
                                              const Reporter& report) {
    const Reporter say = report ? report : [](const std::string& line) { std::cerr << line << std::endl; };
    std::vector<Error> failures;
    auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (const Error& e) {
            failures.push_back(e);
        } catch (const std::exception& e) {
            failures.emplace_back(ErrorDomain::fileSystem, EIO, e.what());
        }
    };

    std::error_code ec;
    fs::directory_iterator it(from / "stations", ec);
    if (!ec) {
        fs::create_directories(stationsDir, ec);
        if (ec) {
            failures.emplace_back(ErrorDomain::fileSystem, ec.value(),
                                  "Could not create the folder “" + stationsDir.string() + "”: " + ec.message());
        }
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path& entry = it->path();
            if (entry.extension() != ".json") continue;
            const fs::path target = stationsDir / entry.filename();
            attempt([&] {
                if (missing(target) || neverCompleted(target)) {
                    copyWhole(entry, target);
                    return;
                }
                std::optional<long long> userVersion = userFileVersion(target);
                if (userVersion && *userVersion < stationFileVersion(entry)) replaceKeepingBackup(entry, target, say);
            });
        }
    }

    if (pathExists(from / "apps.json") && (missing(appsFile) || neverCompleted(appsFile))) {
        attempt([&] { copyWhole(from / "apps.json", appsFile); });
    }
    return failures;
}

void AppRuntime::requireSeeded() const {
    if (seedingError) throw *seedingError;
}

}  // namespace orvane
