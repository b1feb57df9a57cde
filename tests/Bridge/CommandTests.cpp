/*
 * Runs orvane commands and checks the exit status and the JSON they print. Two tests inspect
 * safetensors files, written into a temporary folder or deliberately absent, and one times the
 * bridge. Each passes its arguments to runOrvane and parses the captured output, so errors must be
 * valid JSON too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "COrvaneMLX/Runtime/Safetensors.h"
#include "Support/TestSupport.h"

namespace orvane::test {
namespace {

using nlohmann::json;

TEST(ModelInspect, ListsMetadataAndTensors) {
    TempDir dir;
    mlx::save_safetensors(dir / "s.safetensors",
                          {{"state_0", mlx::Array::zeros({1, 4}, mlx::Dtype::Int32)},
                           {"state_1", mlx::Array::zeros({}, mlx::Dtype::Float16)}},
                          {{"output_tokens", "true"}});
    CommandResult r = runOrvane({"model", "inspect", (dir / "s.safetensors").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    // Comparing parsed JSON ignores key order and spacing. The scalar state_1 must still report a
    // shape, as an empty array.
    EXPECT_EQ(json::parse(r.out), json::parse(R"({"metadata":{"output_tokens":"true"},
        "tensors":{"state_0":{"dtype":"I32","shape":[1,4]},"state_1":{"dtype":"F16","shape":[]}}})"));
}

TEST(ModelInspect, ReportsBadFilesAndUsage) {
    TempDir dir;
    // The first eight bytes give the header length, little-endian 4; the four that follow are JSON
    // cut short. The explicit size of 12 keeps the zero bytes, where a plain C string would end.
    writeFile(dir / "bad.safetensors", std::string("\x04\x00\x00\x00\x00\x00\x00\x00{\"a\"", 12));
    struct Case {
        std::vector<std::string> args;
        const char* domain;
        const char* says;
    };
    const Case cases[] = {
        {{"model", "inspect", (dir / "bad.safetensors").string()}, "Safetensors", "the header is not JSON"},
        {{"model", "inspect", (dir / "none.safetensors").string()}, "FileSystem", "couldn’t be read"},
        {{"model", "inspect"}, "Usage", "Expected one safetensors file"},
    };
    for (const Case& c : cases) {
        CommandResult r = runOrvane(c.args);
        // Usage errors exit with 2, the two file errors with 1.
        EXPECT_EQ(r.status, std::string(c.domain) == "Usage" ? 2 : 1);
        const json error = json::parse(r.out).at("error");
        EXPECT_EQ(error.at("domain"), c.domain);
        EXPECT_NE(error.at("description").get<std::string>().find(c.says), std::string::npos) << r.out;
    }
}

TEST(BenchBridge, PrintsThePerStepCost) {
    CommandResult r = runOrvane({"bench", "bridge", "--steps", "50"});
    ASSERT_EQ(r.status, 0) << r.out;
    const json result = json::parse(r.out);
    EXPECT_EQ(result.at("steps"), 50);
    EXPECT_GT(result.at("mean_step_us").get<double>(), 0.0);
}

}  // namespace
}  // namespace orvane::test
