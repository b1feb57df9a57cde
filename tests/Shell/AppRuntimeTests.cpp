/*
 * Checks where AppRuntime puts its folders and how it seeds the user's configuration, using
 * throwaway directory trees in place of the real home folder. The resolve tests fill a Machine's
 * inputs (home, executable folder, resource folder, environment map), call resolve() and compare
 * the paths and the seeded flag that come back. The seed tests skip resolution: they call
 * seedUserConfig with a shipped folder, a user stations folder and a user apps.json path, then
 * read the files back. Several tests change inputs or files and run again on the same tree, so the
 * order of their steps matters.
 */
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "Shell/AppRuntime.h"
#include "Support/TestSupport.h"

using orvane::AppRuntime;
using orvane::Error;
using orvane::test::TempDir;
using orvane::test::readFile;
using orvane::test::writeFile;
namespace fs = std::filesystem;

namespace {

// A home folder, an executable folder and optionally an installed resource folder.
struct Machine {
    // The folders made by the constructor, install() and the tests lie below root, so results do
    // not depend on what the real home folder holds.
    TempDir root;
    AppRuntime::Inputs inputs;

    // Fills homeDir and packageDir only. resourceDir and environment keep their defaults until a
    // test sets them, so a fresh Machine stands for an executable run with nothing installed
    // beside it.
    Machine() {
        inputs.homeDir = root / "home";
        inputs.packageDir = root / "opt/bin";
        fs::create_directories(inputs.homeDir);
        fs::create_directories(inputs.packageDir);
    }
    // Creates the shipped folders empty and points resourceDir at them; the caller writes the
    // files it needs below the returned path. config/stations is what turns seeding on: with an
    // assets folder alone, resolve() does not seed.
    fs::path install() {
        fs::path r = root / "opt/share/orvane";
        fs::create_directories(r / "config/stations");
        fs::create_directories(r / "assets");
        inputs.resourceDir = r;
        return r;
    }
    // An empty config/stations is enough for a folder to be taken for a checkout. inputs is left
    // alone, so the caller has to put the checkout where resolve() looks: as the parent of a
    // packageDir named "build", or at projects/orvane in the home folder.
    fs::path makeCheckout(const fs::path& at) {
        fs::create_directories(at / "config/stations");
        return at;
    }
    // Reads inputs anew on each call, so a test can change a variable and resolve again. When
    // there is a configuration to seed from, the call also writes into the data folder, which
    // makes it more than a query.
    AppRuntime resolve() { return AppRuntime::resolve(inputs); }
};

// The tests compare this text byte for byte after seeding. Appending white space therefore makes a
// user edit of the same version: station(2) + "\n" differs from station(2), yet both hold version
// 2.
std::string station(int version) {
    return R"({"version": )" + std::to_string(version) + R"(, "anchors": [{"id": "a", "prompt": "p"}]})";
}

}  // namespace

TEST(AppRuntimeResolve, BareRunKeepsEverythingInTheDataFolder) {
    Machine m;
    AppRuntime rt = m.resolve();
    // With XDG_DATA_HOME not set, the data folder falls back to .local/share below the home
    // folder.
    fs::path data = m.inputs.homeDir / ".local/share/Orvane";
    EXPECT_EQ(rt.appSupportDir, data);
    EXPECT_EQ(rt.modelsRoot, data / "magenta-rt-v3/models");
    EXPECT_EQ(rt.stationsDir, data / "stations");
    EXPECT_EQ(rt.appsConfigURL, data / "apps.json");
    EXPECT_EQ(rt.rvqURL, data / "musiccoca_rvq6.f16");
    EXPECT_EQ(rt.embeddingsURL, data / "station_embeddings.json");
    EXPECT_FALSE(rt.seeded);
    EXPECT_FALSE(fs::exists(data));  // resolution creates nothing without seeding
}

// The steps build up the precedence. XDG_DATA_HOME gets an Orvane folder appended; an empty
// MAGENTA_HOME is passed over as if it were not set; a non-empty one wins over XDG_DATA_HOME and
// is used as it stands, with no Orvane below it.
TEST(AppRuntimeResolve, DataFolderFromEnvironment) {
    Machine m;
    m.inputs.environment["XDG_DATA_HOME"] = (m.root / "xdg").string();
    EXPECT_EQ(m.resolve().appSupportDir, m.root / "xdg/Orvane");
    m.inputs.environment["MAGENTA_HOME"] = "";
    EXPECT_EQ(m.resolve().appSupportDir, m.root / "xdg/Orvane");
    m.inputs.environment["MAGENTA_HOME"] = (m.root / "magenta").string();
    AppRuntime rt = m.resolve();
    EXPECT_EQ(rt.appSupportDir, m.root / "magenta");
    EXPECT_EQ(rt.modelsRoot, m.root / "magenta/magenta-rt-v3/models");
}

TEST(AppRuntimeResolve, DevelopmentRoots) {
    Machine m;
    // ORVANE_ROOT wins without any check.
    m.inputs.environment["ORVANE_ROOT"] = (m.root / "anywhere").string();
    EXPECT_EQ(m.resolve().stationsDir, m.root / "anywhere/config/stations");
    // No resourceDir is set, so the codebook path comes from the development root too, although
    // nothing was created there.
    EXPECT_EQ(m.resolve().rvqURL, m.root / "anywhere/app/Resources/assets/musiccoca_rvq6.f16");

    // The executable in a folder named "build" of a checkout.
    m.inputs.environment["ORVANE_ROOT"] = "";
    // ORVANE_ROOT is emptied here, not erased. An empty value lets the search for a checkout go on
    // but still counts as present, which turns seeding off. That is why the checks below expect
    // the checkout's own config folder and not a copy in the data folder.
    fs::path checkout = m.makeCheckout(m.root / "src/orvane");
    m.inputs.packageDir = checkout / "build";
    fs::create_directories(m.inputs.packageDir);
    EXPECT_EQ(m.resolve().stationsDir, checkout / "config/stations");
    EXPECT_EQ(m.resolve().appsConfigURL, checkout / "config/apps.json");

    // "Build" is not "build".
    m.inputs.packageDir = checkout / "Build";
    // Only the case of the folder name differs from the match above. The home folder holds no
    // checkout yet, so the stations fall back to the data folder.
    fs::create_directories(m.inputs.packageDir);
    EXPECT_EQ(m.resolve().stationsDir, m.resolve().appSupportDir / "stations");

    // The conventional checkout in the home folder.
    fs::path conventional = m.makeCheckout(m.inputs.homeDir / "projects/orvane");
    // packageDir still ends in "Build", so the rule for build folders does not apply and this
    // result comes from the home folder alone.
    EXPECT_EQ(m.resolve().stationsDir, conventional / "config/stations");
}

// A checkout found by the build folder or in the home folder seeds the data folder as an
// installed build does, so what a user edits stays out of the repository; the style assets
// are still read in place. Only an explicit ORVANE_ROOT reads the checkout's config/ itself.
TEST(AppRuntimeResolve, CheckoutRunsSeedAStationsFolderOfTheirOwn) {
    // Both ways of finding a checkout must behave alike, so the place function is all that varies;
    // the loop below runs the same sequence of seeding, editing and upgrading for either.
    struct Case {
        const char* name;
        std::function<std::filesystem::path(Machine&)> place;  // makes the checkout, returns it
    };
    const Case cases[] = {
        {"build folder of a checkout",
         [](Machine& m) {
             fs::path checkout = m.makeCheckout(m.root / "src/orvane");
             m.inputs.packageDir = checkout / "build";
             fs::create_directories(m.inputs.packageDir);
             return checkout;
         }},
        {"checkout in the home folder", [](Machine& m) { return m.makeCheckout(m.inputs.homeDir / "projects/orvane"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        // place may change packageDir, so it has to run before resolve().
        const fs::path checkout = c.place(m);
        writeFile(checkout / "config/stations/jazz.json", station(2));
        writeFile(checkout / "config/apps.json", R"({"buckets": {}})");

        AppRuntime rt = m.resolve();
        const fs::path data = m.inputs.homeDir / ".local/share/Orvane";
        EXPECT_TRUE(rt.seeded);
        EXPECT_EQ(rt.stationsDir, data / "stations");
        EXPECT_EQ(rt.appsConfigURL, data / "apps.json");
        EXPECT_EQ(readFile(data / "stations/jazz.json"), station(2));
        EXPECT_EQ(readFile(data / "apps.json"), R"({"buckets": {}})");
        // The codebook was never written to the checkout: its path is given without the file being
        // there.
        EXPECT_EQ(rt.rvqURL, checkout / "app/Resources/assets/musiccoca_rvq6.f16");

        // The user's edit stays in the data folder; a newer version in the checkout still
        // reaches it, the edit kept beside it.
        writeFile(data / "stations/jazz.json", station(2) + "\n");
        // The added newline changes the bytes but keeps version 2. Shipped 2 is not greater than
        // 2, so the edit stays.
        m.resolve();
        EXPECT_EQ(readFile(data / "stations/jazz.json"), station(2) + "\n");
        EXPECT_EQ(readFile(checkout / "config/stations/jazz.json"), station(2));
        writeFile(checkout / "config/stations/jazz.json", station(3));
        // Shipped 3 is greater than the user's 2, so the file is replaced, and the edited text,
        // newline included, moves to jazz.json.bak.
        m.resolve();
        EXPECT_EQ(readFile(data / "stations/jazz.json"), station(3));
        EXPECT_EQ(readFile(data / "stations/jazz.json.bak"), station(2) + "\n");

        // ORVANE_ROOT names the folder to read in place.
        m.inputs.environment["ORVANE_ROOT"] = checkout.string();
        // The data folder still holds the stations seeded above, yet a non-empty ORVANE_ROOT
        // passes over them.
        AppRuntime named = m.resolve();
        EXPECT_FALSE(named.seeded);
        EXPECT_EQ(named.stationsDir, checkout / "config/stations");
    }
}

TEST(AppRuntimeResolve, InstalledBuildSeedsAndUsesShippedAssets) {
    Machine m;
    fs::path r = m.install();
    writeFile(r / "config/stations/jazz.json", station(1));
    writeFile(r / "config/apps.json", "{}");
    writeFile(r / "assets/musiccoca_rvq6.f16", "x");
    AppRuntime rt = m.resolve();
    EXPECT_TRUE(rt.seeded);
    EXPECT_EQ(rt.stationsDir, rt.appSupportDir / "stations");
    EXPECT_TRUE(fs::exists(rt.stationsDir / "jazz.json"));
    EXPECT_TRUE(fs::exists(rt.appsConfigURL));
    EXPECT_EQ(rt.rvqURL, r / "assets/musiccoca_rvq6.f16");
    // Only the codebook was written to the shipped assets, yet the embeddings path points there as
    // well.
    EXPECT_EQ(rt.embeddingsURL, r / "assets/station_embeddings.json");

    // A development root set in the environment takes the stations; shipped assets still win.
    m.inputs.environment["ORVANE_ROOT"] = (m.root / "dev").string();
    AppRuntime dev = m.resolve();
    EXPECT_FALSE(dev.seeded);
    EXPECT_EQ(dev.stationsDir, m.root / "dev/config/stations");
    EXPECT_EQ(dev.rvqURL, r / "assets/musiccoca_rvq6.f16");

    // An empty ORVANE_ROOT also counts as present: no seeding.
    m.inputs.environment["ORVANE_ROOT"] = "";
    // jazz.json is still in the data folder from the first resolve(), so the seeded flag does not
    // follow from files being there.
    AppRuntime empty = m.resolve();
    EXPECT_FALSE(empty.seeded);
    EXPECT_EQ(empty.stationsDir, empty.appSupportDir / "stations");
}

TEST(AppRuntimeResolve, ResourceFolderWithoutShippedStationsDoesNotSeed) {
    Machine m;
    fs::path r = m.root / "opt/share/orvane";
    // Built by hand because install() would also create config/stations, and that would start the
    // seeding.
    fs::create_directories(r / "assets");
    m.inputs.resourceDir = r;
    AppRuntime rt = m.resolve();
    EXPECT_FALSE(rt.seeded);
    EXPECT_EQ(rt.stationsDir, rt.appSupportDir / "stations");
    EXPECT_EQ(rt.rvqURL, rt.appSupportDir / "musiccoca_rvq6.f16");  // no codebook shipped
}

TEST(AppRuntimeSeed, NewerShippedVersionsReplaceUserFiles) {
    // user is nullopt where the user has no such file. replaced tells whether the shipped text
    // ends up in the user's folder, which for a missing file means a plain copy.
    struct Case {
        const char* name;
        std::string shipped;
        std::optional<std::string> user;
        bool replaced;
    };
    // A user's station gives way only to a greater shipped version, and a version that is missing,
    // a string or a fraction reads as 0. So shipped 1 replaces a user's 1.5 (1 > 0), shipped text
    // without a version leaves station(0) alone (0 is not greater than 0), and shipped 2 ties with
    // 2.0. User text that is not a JSON object stays even when the shipped version is newer.
    const Case cases[] = {
        {"missing user file", station(1), std::nullopt, true},
        {"shipped 3 over user 2", station(3), station(2), true},
        {"equal versions keep the user's edits", station(3), station(3) + " ", false},
        {"user version as a string counts as 0", station(3),
         R"({"version": "3", "anchors": [{"id": "a", "prompt": "p"}]})", true},
        {"shipped without a version never replaces", R"({"anchors": []})", station(0), false},
        {"user without a version", station(1), R"({"anchors": []})", true},
        {"a half-finished user edit is never replaced", station(1), "{not json", false},
        {"a user file that is not an object is never replaced", station(1), "[1, 2]", false},
        {"whole-number float", station(2), R"({"version": 2.0})", false},
        {"fractional version counts as 0", station(1), R"({"version": 1.5})", true},
        {"version beyond 64 bits counts as 0", R"({"anchors": []})", R"({"version": 18446744073709551615})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "shipped/stations/s.json", c.shipped);
        if (c.user) writeFile(dir / "user/stations/s.json", *c.user);
        AppRuntime::seedUserConfig(dir / "shipped", dir / "user/stations", dir / "user/apps.json");
        std::string now = readFile(dir / "user/stations/s.json");
        // *c.user is read only when replaced is false, so a row with false must give a user text;
        // nullopt there would dereference an empty optional.
        EXPECT_EQ(now, c.replaced ? c.shipped : *c.user);
        // A replaced user file is kept beside the new one; nothing else appears.
        const bool backedUp = c.replaced && c.user;
        // In the row without a user file replaced is true, but there was nothing to keep, so no
        // backup is expected.
        EXPECT_EQ(fs::exists(dir / "user/stations/s.json.bak"), backedUp);
        if (backedUp) {
            EXPECT_EQ(readFile(dir / "user/stations/s.json.bak"), *c.user);
        }
    }
}

TEST(AppRuntimeSeed, BackupsAreNumberedAndEachReplacementIsReportedOnce) {
    TempDir dir;
    const fs::path user = dir / "user/stations/jazz.json";
    std::vector<std::string> reports;
    // One call stands for one start of the program. The paths and the report list stay the same,
    // so only the files written between calls change the outcome.
    auto seed = [&] {
        AppRuntime::seedUserConfig(dir / "shipped", dir / "user/stations", dir / "user/apps.json",
                                   [&](const std::string& line) { reports.push_back(line); });
    };
    writeFile(dir / "shipped/stations/jazz.json", station(2));
    // The two newlines mark this text as the user's, so the check of the first backup can tell it
    // from a plain station(1).
    writeFile(user, station(1) + "\n\n");
    seed();
    writeFile(dir / "shipped/stations/jazz.json", station(3));
    // The user's file now holds version 2 and jazz.json.bak is taken. This run must store version
    // 2 as jazz.json.bak.1 and leave the first backup untouched.
    seed();
    seed();  // nothing left to replace: no third backup, no report

    EXPECT_EQ(readFile(user), station(3));
    EXPECT_EQ(readFile(dir / "user/stations/jazz.json.bak"), station(1) + "\n\n");
    EXPECT_EQ(readFile(dir / "user/stations/jazz.json.bak.1"), station(2));
    EXPECT_FALSE(fs::exists(dir / "user/stations/jazz.json.bak.2"));
    // Three runs but two replacements give two reports. The assertion ends the test here on a
    // wrong count, before reports[0] is indexed.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("jazz.json.bak"), std::string::npos);
}

TEST(AppRuntimeSeed, AFifoUnderAStationNameNeitherHangsNorIsReplaced) {
    TempDir dir;
    writeFile(dir / "shipped/stations/s.json", station(5));
    fs::create_directories(dir / "user/stations");
    // Opening a FIFO for reading normally blocks until a writer opens it, and no writer ever comes
    // here. A plain open during seeding would hang the test.
    ASSERT_EQ(::mkfifo((dir / "user/stations/s.json").c_str(), 0600), 0);
    AppRuntime::seedUserConfig(dir / "shipped", dir / "user/stations", dir / "user/apps.json", [](const std::string&) {});
    // Asks for the file type without opening the FIFO; reading it here could block the test
    // itself.
    EXPECT_EQ(fs::status(dir / "user/stations/s.json").type(), fs::file_type::fifo);
}

TEST(AppRuntimeSeed, OnlyLowerCaseJsonIsCopiedAndAppsJsonIsNeverReplaced) {
    TempDir dir;
    writeFile(dir / "shipped/stations/a.json", station(1));
    writeFile(dir / "shipped/stations/b.JSON", station(1));
    writeFile(dir / "shipped/stations/c.txt", station(1));
    writeFile(dir / "shipped/apps.json", R"({"buckets": {}})");
    // Neither "deep" nor "stations" exists yet, so seeding has to create the parent folders as
    // well.
    fs::path stations = dir / "user/deep/stations";
    fs::path apps = dir / "user/apps.json";
    AppRuntime::seedUserConfig(dir / "shipped", stations, apps);
    EXPECT_TRUE(fs::exists(stations / "a.json"));
    EXPECT_FALSE(fs::exists(stations / "b.JSON"));
    EXPECT_FALSE(fs::exists(stations / "c.txt"));
    EXPECT_EQ(readFile(apps), R"({"buckets": {}})");

    // Both sides change: the user's file gets its own text and the shipped one new content. If
    // seeding copied over the user's file, "mine" would be gone.
    writeFile(apps, "mine");
    writeFile(dir / "shipped/apps.json", R"({"newer": true})");
    AppRuntime::seedUserConfig(dir / "shipped", stations, apps);
    EXPECT_EQ(readFile(apps), "mine");

    // A missing apps.json is copied again on the next start.
    fs::remove(apps);
    AppRuntime::seedUserConfig(dir / "shipped", stations, apps);
    // The copy is made from what is shipped now, so the newer text arrives and not the one seeded
    // first.
    EXPECT_EQ(readFile(apps), R"({"newer": true})");
}

TEST(AppRuntimeSeed, FailuresNameTheUserFileAndLeaveItAsItWas) {
    TempDir dir;
    // No shipped stations folder at all: nothing to do, nothing fails.
    writeFile(dir / "blocker", "a file where a folder should be");
    // A folder cannot be made below a regular file, so creating blocker/stations would fail. The
    // empty result shows that without shipped stations it is not reported as a failure.
    EXPECT_TRUE(AppRuntime::seedUserConfig(dir / "nothing", dir / "blocker/stations", dir / "apps.json").empty());
    EXPECT_FALSE(fs::exists(dir / "apps.json"));

    // A stations folder that cannot be made is named in the error.
    writeFile(dir / "shipped/stations/s.json", station(1));
    // The same blocked path, but now there is a station to ship, so the folder is needed and the
    // failure comes back in the result. The check on failures has to stop the test when it is
    // empty, because front() of an empty vector is undefined.
    std::vector<Error> failures = AppRuntime::seedUserConfig(dir / "shipped", dir / "blocker/stations", dir / "apps.json");
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.front().description().find((dir / "blocker/stations").string()), std::string::npos)
        << failures.front().description();
}

// A copy that never completed (an older build on a full disk left the shipped files empty)
// is no user's edit: the next start writes it again, and keeps no backup of it.
TEST(AppRuntimeSeed, EmptyOrZeroFilledFilesAreCopiedAgain) {
    // Each text is written both as a station and as apps.json, so one rule is checked on two
    // files: no bytes, or zero bytes only, means never written, while a single newline already
    // makes the file the user's. The zero-filled text is built from a count because a string
    // literal would end at its first zero.
    const struct {
        const char* name;
        std::string user;
        bool replaced;
    } cases[] = {
        {"empty", "", true},
        {"zero bytes only", std::string(4096, '\0'), true},
        {"a blank line is the user's", "\n", false},
        {"a half-finished edit is the user's", "{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "shipped/stations/jazz.json", station(1));
        writeFile(dir / "shipped/apps.json", R"({"buckets": {}})");
        writeFile(dir / "user/stations/jazz.json", c.user);
        writeFile(dir / "user/apps.json", c.user);
        // Refilling such a file is ordinary work and must not show up among the failures.
        EXPECT_TRUE(AppRuntime::seedUserConfig(dir / "shipped", dir / "user/stations", dir / "user/apps.json").empty());
        EXPECT_EQ(readFile(dir / "user/stations/jazz.json"), c.replaced ? station(1) : c.user);
        EXPECT_EQ(readFile(dir / "user/apps.json"), c.replaced ? R"({"buckets": {}})" : c.user);
        // No backup in either outcome: a kept file was not replaced, and a refilled one held
        // nothing to keep.
        EXPECT_FALSE(fs::exists(dir / "user/stations/jazz.json.bak"));
    }
}
