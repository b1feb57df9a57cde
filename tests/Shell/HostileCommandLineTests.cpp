// What a clumsy user or a hostile file can hand the command-line tool: a FIFO where a file
// belongs, folders that do not exist, numbers beyond any meaning. Every case ends at once
// with a clear error (a FIFO once hung the reader forever).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Shell/Json.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using json::Json;
using test::runOrvane;
using test::TempDir;

// One refused command line. domain must equal the error's domain exactly and also decides the
// expected exit status, while says only has to occur somewhere in the description.
struct Failure {
    std::vector<std::string> args;
    const char* domain;
    const char* says;  // part of the description
};

// Runs each case through runOrvane with the extra environment and reads the output as one JSON
// document with an "error" object, so anything else printed beside it would break the parse. The
// EXPECT checks let the remaining cases run after one fails, and the trace holds the arguments of
// the case at fault.
void expectFailures(const std::vector<Failure>& cases, const std::vector<std::string>& env = {}) {
    for (const Failure& c : cases) {
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        SCOPED_TRACE(words);
        auto result = runOrvane(c.args, env);
        // The domain is wrapped in std::string because == on two const char* would compare
        // addresses, not text.
        EXPECT_EQ(result.status, std::string(c.domain) == "Usage" ? 2 : 1) << result.out;  // usage errors exit 2
        Json error = json::parse(result.out).at("error");
        EXPECT_EQ(error.at("domain"), c.domain) << error;
        EXPECT_NE(error.at("description").get<std::string>().find(c.says), std::string::npos) << error;
    }
}

TEST(HostileCommandLine, EveryReaderRefusesAFifo) {
    TempDir dir;
    const std::string fifo = (dir / "pipe").string();
    // Nothing ever opens the other end of this pipe, so a plain blocking open for reading would
    // wait forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    expectFailures({
        {{"station", "show", fifo}, "FileSystem", "named pipe"},
        {{"station", "eval", fifo}, "FileSystem", "named pipe"},
        {{"model", "inspect", fifo}, "FileSystem", "named pipe"},
        {{"classify", "org.gnome.Terminal", "--apps", fifo}, "FileSystem", "named pipe"},
        {{"tokenize", "--embedding", fifo}, "FileSystem", "named pipe"},
        {{"tokenize", "--rvq", fifo, "--embedding", fifo}, "FileSystem", "named pipe"},
        {{"condition", "--pace", "0.5", fifo, (dir / "out.raw").string()}, "FileSystem", "named pipe"},
    });
    // Nor does a FIFO as the output wait for a reader.
    test::writeFile(dir / "in.raw", std::string(16, '\0'));
    // The input is a real file of 16 bytes, which leaves the output as the only thing to refuse.
    // The domain is Usage here, so this case exits with 2 where the reading cases exit with 1.
    expectFailures({{{"condition", "--pace", "0.5", (dir / "in.raw").string(), fifo}, "Usage", "regular file"}});
}

TEST(HostileCommandLine, TheStationsFolderSkipsWhatIsNotAFileAndMustExist) {
    TempDir dir;
    // One real station stands beside a FIFO and a folder that also carry .json names, so a listing
    // that went by the name alone would trip over them.
    fs::copy_file(test::sourceDir() / "config/stations/jazz.json", dir / "jazz.json");
    ASSERT_EQ(::mkfifo((dir / "ambient.json").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.json");
    auto listed = runOrvane({"stations", dir.path().string()});
    ASSERT_EQ(listed.status, 0) << listed.out;
    Json list = json::parse(listed.out);
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(list[0]["id"], "jazz");

    expectFailures({{{"stations", (dir / "missing").string()}, "FileSystem", "does not exist"},
                    {{"stations", (dir / "jazz.json").string()}, "FileSystem", "not a folder"}});
}

TEST(HostileCommandLine, NumbersBeyondTheMeaningfulRangeAreUsageErrors) {
    const fs::path models = test::binaryDir() / "models/mrt2_small";
    // The model's two files go at the end of the play and render arguments. The lambda takes its
    // list by value, so each case gets its own copy.
    const std::vector<std::string> model = {"--mlxfn", (models / "mrt2_small.mlxfn").string(), "--state",
                                            (models / "mrt2_small_state.safetensors").string()};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), model.begin(), model.end());
        return args;
    };
    TempDir dir;
    const std::string station = (test::sourceDir() / "config/stations/jazz.json").string();
    // The values sit at the edges of number types: 9223372036854775807 is the largest signed
    // 64-bit integer, 9223372036 seconds is the last whole second whose nanoseconds still fit in
    // one, and 1e308 is finite as a double although two of them add up to infinity.
    expectFailures(
        {
            {{"bench", "bridge", "--steps", "9223372036854775807"}, "Usage", "--steps must be between 1 and"},
            {with({"play", "--seconds", "9223372036"}), "Usage", "--seconds must be between 1 and"},
            {with({"render", "--station", "jazz", "--seconds", "3", "--out", (dir / "x.wav").string(), "--manual",
                   "focus=1e308,airy=1e308"}),
             "Usage", "--manual"},
            {with({"render", "--station", "jazz", "--seconds", "3", "--out", (dir / "x.wav").string(), "--vector",
                   "energy=7"}),
             "Usage", "--vector energy"},
            {{"mix", "--buckets", "focus=1e308"}, "Usage", "--buckets focus"},
            {{"station", "eval", station, "--vector", "focus=-3"}, "Usage", "--vector focus"},
        },
        {"ORVANE_AUDIO_SINK=null"});
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
    // The empty folder also rules out a leftover under some other name, such as a partly written
    // temporary file.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a refused render left a file";
}

}  // namespace
}  // namespace orvane
