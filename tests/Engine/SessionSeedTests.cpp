// Every session starts from fresh randomness, and --seed repeats one stream exactly: rendered
// by the real composer through `orvane model render` at a fixed hour.
#include <gtest/gtest.h>

#include <set>

#include "Support/TestSupport.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

struct Renderer {
    TempDir dir;
    fs::path mlxfn = binaryDir() / "models/mrt2_small/mrt2_small.mlxfn";
    fs::path state = binaryDir() / "models/mrt2_small/mrt2_small_state.safetensors";
    int count = 0;

    bool present() const { return fs::is_regular_file(mlxfn) && fs::is_regular_file(state); }
    // The audio of four seconds of warm-analog at 14:05, with `extra` arguments.
    std::string render(const std::vector<std::string>& extra) {
        const fs::path out = dir / ("take" + std::to_string(count++) + ".wav");
        std::vector<std::string> args{"model", "render", "--station", "warm-analog", "--seconds", "4", "--at", "14:05",
                                      "--out", out.string(), "--mlxfn", mlxfn.string(), "--state", state.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        CommandResult r = runOrvane(args, {"ORVANE_ROOT=" + sourceDir().string(), "MAGENTA_HOME=" + (dir / "home").string()});
        EXPECT_EQ(r.status, 0) << r.out;
        // From the audio on: the header's PEAK chunk carries the second the file was written.
        const std::string bytes = readFile(out);
        const auto data = bytes.find("data");
        return data == std::string::npos ? bytes : bytes.substr(data);
    }
};

TEST(SessionSeed, EverySessionIsAFreshStreamAndASeedRepeatsOne) {
    Renderer r;
    ASSERT_TRUE(r.present()) << "the build exported no reference model (the build exports both models)";
    std::set<std::string> fresh;
    for (int i = 0; i < 4; ++i) fresh.insert(r.render({}));
    EXPECT_EQ(fresh.size(), 4u) << "sessions without a seed repeat each other";

    const std::string seeded = r.render({"--seed", "12345"});
    EXPECT_EQ(r.render({"--seed", "12345"}), seeded) << "the same seed gave another stream";
    EXPECT_NE(r.render({"--seed", "12346"}), seeded) << "neighbouring seeds gave the same stream";
    EXPECT_EQ(fresh.count(seeded), 0u);
}

TEST(SessionSeed, ASeedMustBeAWholeNumber) {
    Renderer r;
    for (const char* bad : {"-1", "1.5", "x", "18446744073709551616"}) {
        SCOPED_TRACE(bad);
        CommandResult c = runOrvane({"render", "--station", "warm-analog", "--seconds", "1", "--out",
                                     (r.dir / "x.wav").string(), "--seed", bad},
                                    {"ORVANE_ROOT=" + sourceDir().string(), "MAGENTA_HOME=" + (r.dir / "home").string()});
        EXPECT_NE(c.status, 0);
        EXPECT_NE(c.out.find("--seed must be a whole number"), std::string::npos) << c.out;
        EXPECT_FALSE(fs::exists(r.dir / "x.wav"));
    }
}

}  // namespace
}  // namespace orvane::test
