/*
 * Tests importing step functions, the helpers that look up weights and settings, and how often
 * compiled functions are traced. The import tests write good, mislabelled and damaged files into a
 * temporary folder and compare the text of the thrown Error. The compile test works on a cache
 * shared through compile_cache(), where entries are addressed by function id.
 */
#include <gtest/gtest.h>

#include "COrvaneMLX/Runtime/CompileCache.h"
#include "COrvaneMLX/Runtime/ImportedFunction.h"
#include "COrvaneMLX/Runtime/KernelWeights.h"
#include "ContractKernel.h"
#include "Orvane/Shell/Error.h"
#include "Support/TestSupport.h"

namespace orvane::mlx {
namespace {

using test::TempDir;

// Returns "(imported)" when nothing is thrown, a text that matches none of the expected messages.
std::string importError(const std::filesystem::path& path) {
    try {
        import_function(path);
    } catch (const Error& e) {
        return e.description();
    }
    return "(imported)";
}

TEST(StepFunction, ImportsTheKernelItNames) {
    TempDir dir;
    save_function(dir / "f.mlxfn", test::ContractKernel::name, {{"audio", "I16"}}, {{"w", Array::full(1, {2}, Dtype::UInt8)}});
    // A function file is itself a safetensors file, so the plain loader can show the metadata
    // save_function adds to the caller's settings.
    SafetensorsFile raw = load_safetensors(dir / "f.mlxfn");
    EXPECT_EQ(raw.metadata.at("format"), "orvane-stepfn");
    EXPECT_EQ(raw.metadata.at("format_version"), "1");
    EXPECT_EQ(raw.metadata.at("kernel"), "test.contract");

    ImportedFunction fn = import_function(dir / "f.mlxfn");
    EXPECT_EQ(fn.kernelName(), "test.contract");
    EXPECT_EQ(fn.metadata().at("audio"), "I16");
}

TEST(StepFunction, FilesThisBuildCannotRunSaySo) {
    TempDir dir;
    test::writeFile(dir / "export.mlxfn", std::string("\x10\x00\x00\x00\x00\x00\x00\x00mlx!", 12) + std::string(40, '\x7f'));
    test::writeFile(dir / "tiny.mlxfn", "x");
    save_safetensors(dir / "plain.safetensors", {{"state_0", Array::full(0, {1}, Dtype::Int32)}});
    // Correct apart from the version, so the message has to be about the version and not about a
    // foreign format.
    save_safetensors(dir / "v2.mlxfn", {}, {{"format", "orvane-stepfn"}, {"format_version", "2"}, {"kernel", "test.contract"}});
    save_safetensors(dir / "nokernel.mlxfn", {}, {{"format", "orvane-stepfn"}, {"format_version", "1"}});
    save_function(dir / "unknown.mlxfn", "orvane.composer.v9", {}, {});
    save_function(dir / "weightless.mlxfn", test::ContractKernel::name, {{"needs_weight", "table"}}, {});
    std::string damaged = test::readFile(dir / "weightless.mlxfn");
    // This file holds no tensors, so the 3 bytes come off the header, whose announced length now
    // reaches past the end. Unlike tiny.mlxfn, it has to be reported as damaged and not as
    // foreign.
    damaged.resize(damaged.size() - 3);
    test::writeFile(dir / "damaged.mlxfn", damaged);

    const std::string foreign = "this build runs Orvane step functions, not MLX exports";
    const std::pair<const char*, std::string> cases[] = {
        {"export.mlxfn", foreign},
        {"tiny.mlxfn", foreign},
        {"plain.safetensors", foreign},
        {"v2.mlxfn", "has format version “2”; this build reads version 1"},
        {"nokernel.mlxfn", "names no kernel"},
        {"unknown.mlxfn", "needs the kernel “orvane.composer.v9”, which this build does not have"},
        {"weightless.mlxfn", "(kernel “test.contract”): the weight “table” is missing"},
        {"damaged.mlxfn", "Invalid safetensors file"},
    };
    for (const auto& [name, says] : cases) {
        const std::string message = importError(dir / name);
        EXPECT_NE(message.find(says), std::string::npos) << name << ": " << message;
        EXPECT_NE(message.find(name), std::string::npos) << "names the file: " << message;
    }
}

TEST(StepFunction, WeightHelpersCheckTypeAndShape) {
    const TensorMap weights{{"t", Array::zeros({2, 3}, Dtype::Float32)}};
    EXPECT_EQ(requireWeight(weights, "t", Dtype::Float32, {2, 3}).size(), 6u);
    auto message = [&](auto&& call) {
        try {
            call();
        } catch (const Error& e) {
            return e.description();
        }
        return std::string("(passed)");
    };
    // Without a shape argument only the type is compared.
    EXPECT_EQ(message([&] { requireWeight(weights, "t", Dtype::Int16); }), "the weight “t” is F32, expected I16");
    // Both shapes hold 6 elements, so comparing element counts would not be enough.
    EXPECT_EQ(message([&] { requireWeight(weights, "t", Dtype::Float32, {3, 2}); }),
              "the weight “t” has shape [2, 3], expected [3, 2]");
    EXPECT_EQ(message([&] { requireSetting({}, "tempo"); }), "the setting “tempo” is missing");
}

TEST(CompileCache, TracesOncePerInputSignature) {
    int calls = 0;
    // The id is the cache key; the erase calls at the end let a repeated run in the same process
    // count from zero again.
    const std::uintptr_t id = 0xC0FFEE;
    ArrayFunction compiled = compile([&](const std::vector<Array>& in) { ++calls; return in; }, id);
    compiled({Array::zeros({1}, Dtype::Float32)});
    compiled({Array::zeros({1}, Dtype::Float32)});
    EXPECT_EQ(compile_cache()->traces(id), 1u);
    compiled({Array::zeros({2}, Dtype::Float32)});
    compiled({Array::zeros({2}, Dtype::Int32)});
    EXPECT_EQ(compile_cache()->traces(id), 3u);
    // Four calls but three traces: Float32 {1}, used twice, Float32 {2} and Int32 {2}. The
    // function body itself runs on each call, repeated signature or not.
    EXPECT_EQ(calls, 4);

    // The last argument leaves the shape out of the signature, so {1} and {5} share one trace.
    ArrayFunction shapeless = compile([](const std::vector<Array>& in) { return in; }, id + 1, true);
    shapeless({Array::zeros({1}, Dtype::Float32)});
    shapeless({Array::zeros({5}, Dtype::Float32)});
    EXPECT_EQ(compile_cache()->traces(id + 1), 1u);

    compile_erase(id);
    compile_erase(*compile_cache(), id + 1);
    EXPECT_FALSE(compile_cache()->contains(id));
    EXPECT_FALSE(compile_cache()->contains(id + 1));
    EXPECT_EQ(compiled({}).size(), 0u) << "a compiled function outlives its cache entry";
}

}  // namespace
}  // namespace orvane::mlx
