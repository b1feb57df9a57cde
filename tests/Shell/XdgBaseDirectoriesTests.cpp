// The XDG base folders for unset, empty, relative and absolute values.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Shell/XdgBaseDirectories.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Environment = XdgBaseDirectories::Environment;
using OptionalPath = std::optional<fs::path>;

TEST(XdgBaseDirectories, TheHomeIsAnAbsoluteHomeVariableElseTheAccountsHome) {
    // account is passed in as a value, so the result does not depend on who runs the tests. An
    // empty home means that no home is found.
    struct Case {
        const char* name;
        Environment environment;
        OptionalPath account;
        OptionalPath home;
    };
    // An absolute HOME wins, then an absolute account home, then nothing. "ann" is relative, so
    // /home/acct is used; the account home "acct" is itself relative, so nothing is left and the
    // result is empty.
    const std::vector<Case> cases = {
        {"HOME set", {{"HOME", "/home/ann"}}, fs::path("/home/acct"), fs::path("/home/ann")},
        {"HOME unset", {}, fs::path("/home/acct"), fs::path("/home/acct")},
        {"HOME empty", {{"HOME", ""}}, fs::path("/home/acct"), fs::path("/home/acct")},
        {"HOME relative", {{"HOME", "ann"}}, fs::path("/home/acct"), fs::path("/home/acct")},
        {"no home at all", {{"HOME", ""}}, std::nullopt, std::nullopt},
        {"a relative account home", {}, fs::path("acct"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XdgBaseDirectories::userHome(c.environment, c.account), c.home) << c.name;
    }
}

TEST(XdgBaseDirectories, BaseFoldersTakeOnlyAbsoluteValuesAndHaveNoneWithoutAHome) {
    // home is the already resolved home folder, or empty when there is none. The last three are
    // the expected results.
    struct Case {
        const char* name;
        Environment environment;
        OptionalPath home;
        OptionalPath data, config, cache;
    };
    const fs::path h = "/home/ann";
    // Each folder is its variable if that is absolute, else a fixed subfolder of the home.
    // "~/cache" counts as relative because expanding the tilde is the shell's work and the value
    // does not start with a slash. Without a home, absolute values still hold, but a relative one
    // has nothing to fall back on and gives no folder.
    const std::vector<Case> cases = {
        {"unset", {}, h, h / ".local/share", h / ".config", h / ".cache"},
        {"empty",
         {{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}},
         h, h / ".local/share", h / ".config", h / ".cache"},
        {"relative (ignored)",
         {{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "./cfg"}, {"XDG_CACHE_HOME", "~/cache"}},
         h, h / ".local/share", h / ".config", h / ".cache"},
        {"absolute",
         {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}},
         h, fs::path("/d"), fs::path("/c"), fs::path("/k")},
        {"absolute without a home",
         {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}},
         std::nullopt, fs::path("/d"), fs::path("/c"), fs::path("/k")},
        {"nothing without a home: never / nor /tmp", {{"XDG_CACHE_HOME", "rel"}}, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const XdgBaseDirectories base(c.environment, c.home);
        EXPECT_EQ(base.dataHome(), c.data) << c.name;
        EXPECT_EQ(base.configHome(), c.config) << c.name;
        EXPECT_EQ(base.cacheHome(), c.cache) << c.name;
    }
}

TEST(XdgBaseDirectories, DataDirsKeepTheAbsoluteEntriesElseTheDefaults) {
    struct Case {
        const char* name;
        Environment environment;
        std::vector<fs::path> dirs;
    };
    const std::vector<fs::path> defaults = {"/usr/local/share", "/usr/share"};
    // The list is split at colons and filtered in order: "/opt/share::rel:/usr/share" yields
    // /opt/share, an empty entry, rel and /usr/share, of which the two absolute ones stay. The
    // defaults step in only when no entry is left, and are not added to a list that has one.
    const std::vector<Case> cases = {
        {"unset", {}, defaults},
        {"empty", {{"XDG_DATA_DIRS", ""}}, defaults},
        {"only relative entries", {{"XDG_DATA_DIRS", "share:./x"}}, defaults},
        {"mixed", {{"XDG_DATA_DIRS", "/opt/share::rel:/usr/share"}}, {"/opt/share", "/usr/share"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XdgBaseDirectories(c.environment, fs::path("/h")).dataDirs(), c.dirs) << c.name;
    }
}

TEST(XdgBaseDirectories, TheAccountHomeOfThisUserIsAbsolute) {
    // This is the one test here that asks the system for the real account. The assertion on
    // has_value must come first, as the next line dereferences the result.
    const OptionalPath account = XdgBaseDirectories::accountHome();
    ASSERT_TRUE(account.has_value());  // every account the tests run as has one
    EXPECT_TRUE(account->is_absolute());
}

}  // namespace
}  // namespace orvane
