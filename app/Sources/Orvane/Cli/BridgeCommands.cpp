// orvane model inspect / bench bridge: tensor files and the cost of the inference bridge itself.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "COrvaneMLX/Runtime/ImportedFunction.h"
#include "COrvaneMLX/Runtime/Safetensors.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "Cli/CommandRegistry.h"
#include "Shell/Error.h"

namespace orvane::cli {
namespace {

using nlohmann::json;
namespace mlx = orvane::mlx;

int runModelInspect(const std::vector<std::string>& words) {
    Arguments args(words);
    args.rejectUnknown();
    if (args.positional().size() != 1) usageError("Expected one safetensors file");
    const mlx::SafetensorsFile file = mlx::load_safetensors(args.positional()[0]);
    // Starting from an empty object prints {} for a file without metadata, where a default json
    // value would print null.
    json metadata = json::object();
    for (const auto& [key, value] : file.metadata) metadata[key] = value;
    json tensors = json::object();
    for (const auto& [name, array] : file.tensors) {
        tensors[name] = {{"dtype", mlx::dtypeName(array.dtype())}, {"shape", array.shape()}};
    }
    printJson({{"metadata", metadata}, {"tensors", tensors}});
    return 0;
}

// A step function that does nothing: silent audio and the state handed back, so that the
// bench measures the bridge alone (token encoding, input arrays, output copy, state swap).
class NullKernel : public mlx::Kernel {
public:
    std::vector<mlx::Array> step(const std::vector<mlx::Array>& inputs) override {
        std::vector<mlx::Array> outputs{silence_};
        // Hands the last input back as the new state. This relies on the state coming last among
        // the inputs and on there being a single state tensor, as the file written by
        // runBenchBridge has.
        outputs.push_back(inputs.back());
        return outputs;
    }

private:
    // Built once with the kernel, so that a step does not pay for creating it. Its 2 * 1920 values
    // match the 3840 floats of the bench's output buffer.
    mlx::Array silence_ = mlx::Array::zeros({2, 1920}, mlx::Dtype::Float32);
};

// Shared by the function file that the bench writes and the kernel registration at the end; the
// two must agree for the engine to find NullKernel.
constexpr const char* nullKernelName = "orvane.bench.null";

// A folder of its own under the temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why the pattern is a mutable string
        // and path_ is set only afterwards. If this throws, the destructor does not run, so there
        // is nothing to remove.
        if (::mkdtemp(pattern.data()) == nullptr) throw Error::fromErrno(errno, pattern);
        path_ = pattern;
    }
    ~ScratchDir() {
        // The error code overload keeps a failed removal from throwing out of a destructor, which
        // would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes a function file and a state file for the null kernel, loads them through the public C
// interface and times each generated frame, so the cost measured is that of the path a real model
// takes.
int runBenchBridge(const std::vector<std::string>& words) {
    Arguments args(words);
    const long long steps = args.intOption("--steps").value_or(20000);
    args.rejectUnknown();
    // Checked before the reserve below: at most 10000000 doubles, or 80 MB. The lower bound
    // guarantees at least one sample for the mean and the percentiles.
    requireWithin(steps, 1, 10'000'000, "--steps");

    // Declared before the engine is created, so the folder outlives it and is removed on every way
    // out, exceptions included.
    ScratchDir dir;
    const std::string function = (dir.path() / "null.mlxfn").string();
    const std::string state = (dir.path() / "null_state.safetensors").string();
    mlx::save_function(function, nullKernelName, {}, {});
    mlx::save_safetensors(state, {{"state_0", mlx::Array::zeros({64}, mlx::Dtype::Float32)}});

    char err[512] = {};
    orvane_mlx_engine* engine = orvane_mlx_create(function.c_str(), state.c_str(), 5, err, sizeof err);
    if (engine == nullptr) throw Error("Bench", 1, err);
    const std::int32_t style[12] = {1, 2, 3, 4, 5, 6, -1, -1, -1, -1, -1, -1};
    std::vector<std::int32_t> notes(128, 1);
    std::vector<float> out(3840);
    std::vector<double> micros;
    // Reserving up front keeps reallocations out of the loop.
    micros.reserve(static_cast<std::size_t>(steps));
    for (long long i = 0; i < steps; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t rc = orvane_mlx_generate_frame(engine, style, 6, notes.data(), 0, 1.1f, 40, 3.0f, 1.0f, 4.0f,
                                                          out.data(), err, sizeof err);
        // The end time is read while the argument is evaluated, so storing the sample is not part
        // of it.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (rc != 0) {
            // The engine is a raw handle with no owner object, so it has to be destroyed before
            // the throw. The message survives because err belongs to this function.
            orvane_mlx_destroy(engine);
            throw Error("Bench", 2, err);
        }
    }
    orvane_mlx_destroy(engine);

    double total = 0;
    for (double m : micros) total += m;
    std::sort(micros.begin(), micros.end());
    // Needs the sorted samples. It picks an existing sample by rounding the index down: with 20000
    // steps, 0.5 gives index 9999 and 0.99 gives 19799. A single step gives index 0 for both.
    auto percentile = [&](double p) { return micros[static_cast<std::size_t>(p * static_cast<double>(micros.size() - 1))]; };
    printJson({{"kernel", nullKernelName},
               {"steps", steps},
               {"mean_step_us", total / static_cast<double>(steps)},
               {"median_step_us", percentile(0.5)},
               {"p99_step_us", percentile(0.99)},
               {"frame_budget_us", 40000}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

// The factory ignores the metadata and tensors it is handed, as the null kernel has no weights to
// load.
ORVANE_REGISTER_KERNEL(benchNull, orvane::cli::nullKernelName,
                       [](const orvane::mlx::Metadata&, const orvane::mlx::TensorMap&) {
                           return std::make_unique<orvane::cli::NullKernel>();
                       })
ORVANE_COMMAND(modelInspect, {"model inspect", "FILE",
                              "Print the metadata and the tensors (dtype, shape) of a safetensors file.",
                              orvane::cli::runModelInspect})
ORVANE_COMMAND(benchBridge, {"bench bridge", "[--steps N]",
                             "Time the inference bridge's own per-step cost with a step function that does nothing.",
                             orvane::cli::runBenchBridge})
