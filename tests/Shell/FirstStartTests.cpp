// The first start of an installed build writes the user's stations and apps.json. On a full
// disk it must say so and leave nothing half-written; once space is freed the next start
// finishes the job. The files it creates take the user's umask.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "Shell/Json.h"
#include "Support/Subprocess.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using json::Json;
using test::TempDir;

// An installed layout: bin/orvane and the programs it starts (lib/orvane/) beside
// share/orvane/config (the shipped stations).
struct InstalledLayout {
    TempDir root;
    fs::path orvane = root / "bin/orvane";
    fs::path data = root / "data";

    InstalledLayout() {
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib/orvane");
        fs::create_directories(root / "share/orvane");
        fs::copy_file(test::binaryDir() / "orvane", orvane);
        for (const char* program : {"orvane-cli", "orvane-tray"}) {
            fs::copy_file(test::binaryDir() / "lib/orvane" / program, root / "lib/orvane" / program);
        }
        fs::create_directory_symlink(test::sourceDir() / "config", root / "share/orvane/config");
        fs::create_directories(data);
    }

    std::vector<std::string> environment() const {
        return {"HOME=" + root.path().string(), "XDG_DATA_HOME=" + data.string(),
                "XDG_CONFIG_HOME=" + (root / "config").string(), "MAGENTA_HOME="};
    }
};

std::size_t shippedStationCount() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(test::sourceDir() / "config/stations")) n += e.path().extension() == ".json";
    return n;
}

// Mounting needs a user and mount namespace of the test's own (no privileges needed where
// the kernel allows unprivileged user namespaces).
bool canMountPrivately() {
    return test::programOnPath("unshare") &&
           test::runCommand({"env", "-u", "ORVANE_ROOT", "unshare", "--user", "--map-root-user", "--mount", "true"}).status == 0;
}

TEST(FirstStart, AFullDiskIsReportedAndTheNextStartCompletesTheSeeding) {
    if (!canMountPrivately()) GTEST_SKIP() << "no private mount namespace here";
    InstalledLayout layout;
    const fs::path out = layout.root / "out";
    fs::create_directories(out);
    // Inside a namespace of its own: a 16 KiB tmpfs as the data folder, a first start, then
    // the same file system grown to 4 MiB (space freed) and a second start.
    const fs::path script = layout.root / "first-start.sh";
    test::writeFile(script, R"(set -u
mount -t tmpfs -o size=16k tmpfs "$XDG_DATA_HOME" || exit 90
"$ORVANE" paths --json > "$OUT/first.json"; echo $? > "$OUT/first.status"
find "$XDG_DATA_HOME" -type f -printf '%s %f\n' > "$OUT/first.files"
mount -o remount,size=4m "$XDG_DATA_HOME" || exit 91
"$ORVANE" paths --json > "$OUT/second.json"; echo $? > "$OUT/second.status"
"$ORVANE" stations --json > "$OUT/stations.json"
find "$XDG_DATA_HOME" -type f -printf '%s %f\n' > "$OUT/second.files"
)");
    std::vector<std::string> env = layout.environment();
    env.push_back("ORVANE=" + layout.orvane.string());
    env.push_back("OUT=" + out.string());
    test::CommandResult ran = test::runCommand({"env", "-u", "ORVANE_ROOT", "unshare", "--user", "--map-root-user", "--mount", "sh", script.string()}, env);
    ASSERT_EQ(ran.status, 0) << ran.out;

    // The first start fails, naming a file of the user's, and leaves no empty file behind.
    EXPECT_EQ(test::readFile(out / "first.status"), "1\n");
    const Json error = json::parse(test::readFile(out / "first.json")).at("error");
    const std::string description = error.at("description").get<std::string>();
    EXPECT_NE(description.find("No space left on device"), std::string::npos) << description;
    EXPECT_NE(description.find((layout.data / "Orvane").string()), std::string::npos) << description;
    EXPECT_EQ(description.find("/proc/"), std::string::npos) << description;
    std::ifstream first(out / "first.files");
    std::string line;
    while (std::getline(first, line)) EXPECT_NE(line.rfind("0 ", 0), 0u) << "an empty file was left: " << line;

    // With space, the next start writes what is missing and every station lists.
    EXPECT_EQ(test::readFile(out / "second.status"), "0\n") << test::readFile(out / "second.json");
    EXPECT_EQ(json::parse(test::readFile(out / "stations.json")).size(), shippedStationCount());
    EXPECT_NE(test::readFile(out / "second.files").find(" apps.json\n"), std::string::npos);
}

// A render that fills the disk fails naming the output the user asked for (it is written
// through an unnamed file, once reported by its /proc link) and leaves nothing behind.
TEST(FirstStart, ARenderOnAFullDiskNamesItsOutput) {
    if (!canMountPrivately()) GTEST_SKIP() << "no private mount namespace here";
    const fs::path models = test::binaryDir() / "models/mrt2_small";
    ASSERT_TRUE(fs::exists(models / "mrt2_small.mlxfn")) << "the build exported no small model (the build exports both models)";
    TempDir dir;
    const fs::path full = dir / "full";
    fs::create_directories(full);
    const std::string script = "mount -t tmpfs -o size=64k tmpfs \"$FULL\" || exit 90\n"
                               "\"$ORVANE\" render --station warm-analog --seconds 2 --out \"$FULL/take.wav\" --mlxfn \"$MODELS/"
                               "mrt2_small.mlxfn\" --state \"$MODELS/mrt2_small_state.safetensors\" --json\n"
                               "echo \"status $?\"; ls -A \"$FULL\"\n";
    const test::CommandResult ran = test::runCommand(
        {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script},
        {"FULL=" + full.string(), "ORVANE=" + test::binaryDir().string() + "/orvane", "MODELS=" + models.string(),
         "ORVANE_ROOT=" + test::sourceDir().string()});
    ASSERT_NE(ran.out.find("status 1\n"), std::string::npos) << ran.out;
    const Json error = json::parse(ran.out.substr(0, ran.out.find("status 1\n"))).at("error");
    const std::string description = error.at("description").get<std::string>();
    EXPECT_NE(description.find((full / "take.wav").string()), std::string::npos) << description;
    EXPECT_EQ(description.find("/proc/"), std::string::npos) << description;
    EXPECT_EQ(ran.out.substr(ran.out.find("status 1\n") + 9), "") << "left behind: " << ran.out;
}

TEST(FirstStart, SeededFilesTakeTheUmasksMode) {
    for (const mode_t mask : {mode_t{077}, mode_t{022}}) {
        SCOPED_TRACE(mask);
        InstalledLayout layout;
        char command[64];
        std::snprintf(command, sizeof command, "umask %03o && exec \"$0\" paths", static_cast<unsigned>(mask));
        ASSERT_EQ(test::runCommand({"env", "-u", "ORVANE_ROOT", "sh", "-c", command, layout.orvane.string()}, layout.environment()).status, 0);
        const fs::path folder = layout.data / "Orvane";
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (!e.is_regular_file()) continue;
            ++files;
            EXPECT_EQ(static_cast<mode_t>(fs::status(e.path()).permissions()), 0666 & ~mask) << e.path();
        }
        EXPECT_EQ(files, shippedStationCount() + 1);  // the stations and apps.json
    }
}

}  // namespace
}  // namespace orvane
