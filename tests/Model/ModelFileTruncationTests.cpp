// A model file truncated or copied over while a session uses it (an update, a second
// download): what the session still reads afterwards fails cleanly instead of ending the
// process with SIGBUS.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>

#include "COrvaneMLX/Kernels/Composer/FluidRenderer.h"
#include "COrvaneMLX/Runtime/Safetensors.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const fs::path exportedMlxfn = test::binaryDir() / "models/mrt2_small/mrt2_small.mlxfn";
const fs::path exportedState = test::binaryDir() / "models/mrt2_small/mrt2_small_state.safetensors";

TEST(ModelFileTruncation, ASoundFontTruncatedUnderItsMappingFailsTheSynthesiserCleanly) {
    ASSERT_TRUE(fs::exists(exportedMlxfn)) << "the build exports the reference models";
    test::TempDir dir;
    const fs::path copy = dir / "model.mlxfn";
    fs::copy_file(exportedMlxfn, copy);
    const mlx::SafetensorsFile file = mlx::load_safetensors(copy);
    const mlx::Array& font = file.tensors.at("soundfont");
    const std::span<const std::uint8_t> bytes(font.data<std::uint8_t>(), font.size());
    { mlx::composer::FluidRenderer whole(bytes, 16); }  // reads fine while the file is whole

    ASSERT_EQ(::truncate(copy.c_str(), 1 << 20), 0);
    EXPECT_THROW(mlx::composer::FluidRenderer(bytes, 16), std::runtime_error);
    // The small weights were read into memory at load and stay readable.
    const mlx::Array& style = file.tensors.at("style_table");
    float sum = 0;
    for (std::size_t i = 0; i < style.size(); ++i) sum += style.data<float>()[i];
    EXPECT_TRUE(std::isfinite(sum));
}

TEST(ModelFileTruncation, LoadingATruncatedCopyIsAnError) {
    ASSERT_TRUE(fs::exists(exportedMlxfn)) << "the build exports the reference models";
    test::TempDir dir;
    fs::copy_file(exportedMlxfn, dir / "model.mlxfn");
    fs::copy_file(exportedState, dir / "state.safetensors");
    for (const fs::path& victim : {dir / "model.mlxfn", dir / "state.safetensors"}) {
        SCOPED_TRACE(victim.filename().string());
        const auto size = fs::file_size(victim);
        fs::resize_file(victim, size / 2);
        char error[512] = {};
        orvane_mlx_engine* engine = orvane_mlx_create((dir / "model.mlxfn").c_str(), (dir / "state.safetensors").c_str(),
                                                      1, error, sizeof error);
        EXPECT_EQ(engine, nullptr);
        EXPECT_NE(std::string(error).find("Invalid safetensors file"), std::string::npos) << error;
        orvane_mlx_destroy(engine);
        fs::copy_file(victim.filename() == "model.mlxfn" ? exportedMlxfn : exportedState, victim,
                      fs::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace orvane
