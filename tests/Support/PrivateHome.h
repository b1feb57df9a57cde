#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Support/TestSupport.h"

namespace orvane::test {

// A home folder of the test's own. HOME, every XDG base folder and MAGENTA_HOME point into
// it, so neither a test nor anything it starts reads or writes the user's folders:
//   HOME                root            XDG_CONFIG_HOME  root/config   XDG_DATA_HOME  root/data
//   XDG_CACHE_HOME      root/cache      XDG_STATE_HOME   root/state    XDG_RUNTIME_DIR root/runtime
//   MAGENTA_HOME        root/data/Orvane (where the per-user data folder lies by default)
// Every test process installs one before its main (PrivateHomeForEveryTest.cpp); a test that
// starts the application with folders it inspects makes one of its own and passes
// environment() to the child.
class PrivateHome {
public:
    PrivateHome();                                     // in a fresh temporary folder, removed with it
    explicit PrivateHome(std::filesystem::path root);  // in `root`, left in place
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(const std::string& name) const { return root_ / name; }
    std::filesystem::path configHome() const { return root_ / "config"; }
    std::filesystem::path dataHome() const { return root_ / "data"; }
    std::filesystem::path cacheHome() const { return root_ / "cache"; }
    std::filesystem::path stateHome() const { return root_ / "state"; }
    std::filesystem::path runtimeDir() const { return root_ / "runtime"; }
    // The application's per-user data folder (MAGENTA_HOME); its models lie below it.
    std::filesystem::path appData() const { return dataHome() / "Orvane"; }
    std::filesystem::path modelsRoot() const { return appData() / "magenta-rt-v3/models"; }

    // "NAME=value" for every variable above, to add to a child's environment.
    std::vector<std::string> environment() const;
    // Sets them in this process, for itself and every child it starts from now on.
    void install() const;

private:
    void create() const;

    std::optional<TempDir> owned_;
    std::filesystem::path root_;
};

// The home installed in this test process before main.
const PrivateHome& processHome();

}  // namespace orvane::test
