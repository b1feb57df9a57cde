#include "Support/PrivateHome.h"

#include <cstdlib>
#include <utility>

namespace orvane::test {

namespace fs = std::filesystem;

PrivateHome::PrivateHome() : owned_(std::in_place), root_(owned_->path()) { create(); }

PrivateHome::PrivateHome(fs::path root) : root_(std::move(root)) { create(); }

void PrivateHome::create() const {
    for (const fs::path& dir : {configHome(), appData(), cacheHome(), stateHome(), runtimeDir()}) {
        fs::create_directories(dir);
    }
    // Qt and libpulse refuse a runtime folder others may read.
    fs::permissions(runtimeDir(), fs::perms::owner_all, fs::perm_options::replace);
}

std::vector<std::string> PrivateHome::environment() const {
    return {"HOME=" + root_.string(),
            "XDG_CONFIG_HOME=" + configHome().string(),
            "XDG_DATA_HOME=" + dataHome().string(),
            "XDG_CACHE_HOME=" + cacheHome().string(),
            "XDG_STATE_HOME=" + stateHome().string(),
            "XDG_RUNTIME_DIR=" + runtimeDir().string(),
            "MAGENTA_HOME=" + appData().string()};
}

void PrivateHome::install() const {
    for (const std::string& entry : environment()) {
        const auto eq = entry.find('=');
        ::setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
}

namespace {

// The user's session: nothing of it reaches a test unless the test starts its own (a bus,
// an X server, a sound server), as on a build machine without a desktop.
void leaveTheUsersSession(const PrivateHome& home) {
    const std::string noBus = "unix:path=" + (home.runtimeDir() / "no-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE",
                             // the application's own switches, as a developer may have them set
                             "ORVANE_ROOT", "ORVANE_MODEL_HUB", "ORVANE_AUDIO_SINK", "ORVANE_HEADLESS",
                             "ORVANE_UPDATE_CA_FILE", "ORVANE_SKIP_WHATS_NEW"}) {
        ::unsetenv(name);
    }
    // man-db renders inside a seccomp sandbox, where the fixed-hour runs' libfaketime cannot
    // open its semaphore and man exits 3; the rendering itself does not depend on the sandbox.
    if (std::getenv("FAKETIME") != nullptr) ::setenv("MAN_DISABLE_SECCOMP", "1", 1);
}

}  // namespace

const PrivateHome& processHome() {
    static const PrivateHome home;  // removed when the process ends
    static const bool installed = (home.install(), leaveTheUsersSession(home), true);
    (void)installed;
    return home;
}

}  // namespace orvane::test
