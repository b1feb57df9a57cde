#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// One private home per test process (ctest runs them in parallel): the preferences, the
// data folder and the calendars of the controller under test never touch the user's.
int main(int argc, char** argv) {
    std::string home = (std::filesystem::temp_directory_path() / "orvane-controller-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    for (const char* sub : {"config", "data"}) std::filesystem::create_directories(std::filesystem::path(home) / sub);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("MAGENTA_HOME", (home + "/data").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ORVANE_MODEL_HUB", "http://127.0.0.1:9", 1);  // no test reaches the real hub
    unsetenv("DISPLAY");
    unsetenv("PULSE_SERVER");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", 1);

    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return result;
}
