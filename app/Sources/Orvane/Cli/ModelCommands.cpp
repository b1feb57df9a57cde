// orvane model export / model render / bench model: the reference music model's files, a
// rendering of a station through the inference bridge, and the model's speed and memory.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "COrvaneMLX/Kernels/Composer/ComposerExporter.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "Audio/WavFileSink.h"
#include "Cli/CommandRegistry.h"
#include "Engine/SamplingParameters.h"
#include "Engine/MusicCoCaRVQ.h"
#include "Engine/StationEmbeddingStore.h"
#include "Harmony/HarmonicConductor.h"
#include "Models/ModelManifest.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"
#include "Stations/StationSpec.h"

namespace orvane::cli {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using orvane::mlx::composer::ComposerExporter;

constexpr int frameSamples = 1920;

struct ModelFiles {
    std::filesystem::path function;
    std::filesystem::path state;
    std::string model = "base";  // which sampling adjustments the session applies
};

// --model small|base (from the models folder) or --mlxfn P --state P.
ModelFiles modelFiles(const Arguments& args) {
    auto model = args.option("--model");
    auto function = args.option("--mlxfn");
    auto state = args.option("--state");
    if (model && (function || state)) usageError("Give either --model or --mlxfn and --state");
    if (model) {
        std::string raw = ComposerExporter::rawName(*model);
        std::filesystem::path dir = AppRuntime::resolve().modelsRoot / raw;
        return {dir / (raw + ".mlxfn"), dir / (raw + "_state.safetensors"), *model};
    }
    if (!function || !state) usageError("Give --model small|base, or --mlxfn and --state");
    bool small = function->find("small") != std::string::npos;
    return {*function, *state, small ? "small" : "base"};
}

struct Engine {
    orvane_mlx_engine* handle = nullptr;
    ~Engine() { orvane_mlx_destroy(handle); }
};

orvane_mlx_engine* createEngine(const ModelFiles& files, int warmup) {
    char err[512] = {};
    orvane_mlx_engine* e = orvane_mlx_create(files.function.c_str(), files.state.c_str(), warmup, err, sizeof err);
    if (!e) throw Error("Model", 1, std::string("Failed to load MLX model: ") + err);
    return e;
}

// The manifest a hub serves beside the two files, so downloads can be checked; written
// beside them and renamed into place whole.
std::filesystem::path writeHubManifest(const ComposerExporter::Result& files) {
    const ModelManifest manifest = ModelManifest::describe({{files.functionFile.filename().string(), files.functionFile},
                                                            {files.stateFile.filename().string(), files.stateFile}});
    const std::filesystem::path path = files.functionFile.parent_path() / ModelManifest::fileName;
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << manifest.toJson();
        out.close();
        if (!out) throw Error(ErrorDomain::fileSystem, EIO, "The file “" + partial.string() + "” couldn’t be written");
    }
    std::filesystem::rename(partial, path);
    return path;
}

int runModelExport(const std::vector<std::string>& words) {
    Arguments args(words, {"--hub-layout"});
    ComposerExporter::Options options;
    options.model = args.requireOption("--model");
    options.outDir = args.requireOption("--out");
    options.hubLayout = args.flag("--hub-layout");
    options.soundFont = args.option("--soundfont").value_or(ComposerExporter::defaultSoundFont);
    auto codebook = args.option("--codebook");
    args.rejectUnknown();
    options.codebook = codebook ? std::filesystem::path(*codebook) : AppRuntime::resolve().rvqURL;
    ComposerExporter::Result r = ComposerExporter::write(options);
    json result = {{"model", ComposerExporter::rawName(options.model)},
                   {"mlxfn", r.functionFile.string()},
                   {"mlxfn_bytes", std::filesystem::file_size(r.functionFile)},
                   {"state", r.stateFile.string()},
                   {"state_bytes", std::filesystem::file_size(r.stateFile)}};
    if (options.hubLayout) result["manifest"] = writeHubManifest(r).string();
    printJson(result);
    return 0;
}

int runModelRender(const std::vector<std::string>& words) {
    Arguments args(words, {"--no-harmony", "--drumless"});
    ModelFiles files = modelFiles(args);
    std::string stationID = args.requireOption("--station");
    double seconds = args.doubleOption("--seconds").value_or(60);
    std::filesystem::path outPath = args.requireOption("--out");
    bool harmony = !args.flag("--no-harmony");
    bool forceDrumless = args.flag("--drumless");
    auto weightsText = args.option("--weights");
    auto at = args.option("--at");
    args.rejectUnknown();
    if (!(seconds > 0 && seconds <= 3600)) usageError("--seconds must lie in (0, 3600]");

    AppRuntime runtime = AppRuntime::resolve();
    auto stationFile = StationSpec::fileForStationID(runtime.stationsDir, stationID);
    if (!stationFile || !std::filesystem::exists(*stationFile)) usageError("No station “" + stationID + "”");
    StationSpec spec = StationSpec::load(*stationFile);
    std::map<std::string, double> vector;
    for (const std::string& d : spec.dimensions) vector[d] = 0.5;
    double minutes = at ? parseClockMinutes(*at) : StationSpec::localMinutes(std::chrono::system_clock::now());
    StationSpec::Blend blend = spec.evaluateAtMinutes(vector, minutes);
    std::map<std::string, double> weights = weightsText ? parseKeyValuesWithin(*weightsText, "--weights", 0, maxWeight) : blend.weights;
    std::map<std::string, double> params = spec.defaults;
    for (const auto& [k, v] : weightsText ? spec.blendParams(weights) : blend.params) params[k] = v;
    SamplingParameters sampling = SamplingParameters::from(SamplingParameters::effective(params), files.model == "small");
    if (forceDrumless) sampling.drumless = true;
    const double driftPeriod = params.count("drift_period_seconds") ? params.at("drift_period_seconds") : 180.0;

    MusicCoCaRVQ rvq = MusicCoCaRVQ::load(runtime.rvqURL);
    StationEmbeddingStore store = StationEmbeddingStore::load(runtime.embeddingsURL);
    Engine engine{createEngine(files, 5)};
    HarmonicConductor conductor;
    const double pace = HarmonicConductor::pace(weights, std::nullopt, false);

    const int totalFrames = static_cast<int>(std::ceil(seconds * 25));
    std::vector<float> audio(static_cast<std::size_t>(totalFrames) * frameSamples * 2);
    MusicCoCaRVQ::Tokens tokens{};
    double phase = 0;
    char err[512] = {};
    for (int second = 0; second * 25 < totalFrames; ++second) {
        if (second % 4 == 0) {
            auto embeddings = store.embeddingsFor(spec.stationID, weights,
                                                  driftPeriod > 0 ? std::optional<double>(phase) : std::nullopt);
            tokens = rvq.tokenize(MusicCoCaRVQ::blend(weights, embeddings));
        }
        if (driftPeriod > 0) phase = std::fmod(phase + 1.0 / driftPeriod, 1.0);
        std::string summary;
        for (int k = 0; k < 25 && second * 25 + k < totalFrames; ++k) {
            FrameGuidance g = conductor.nextFrame(spec.stationID, pace, 0.5);
            summary = g.summary;
            float* out = audio.data() + static_cast<std::size_t>(second * 25 + k) * frameSamples * 2;
            const auto guidance = harmony ? sampling.guided(g.noteStrength, g.styleCeiling) : sampling.unguided();
            int rc = orvane_mlx_generate_frame(engine.handle, tokens.data(), sampling.maskedTailLevels,
                                               harmony ? g.notes.data() : nullptr, sampling.drumless ? 1 : 0,
                                               sampling.temperature, sampling.topK, guidance.style, guidance.notes,
                                               guidance.drums, out, err, sizeof err);
            if (rc != 0) throw Error("Model", 2, std::string("Generation failed: ") + err);
        }
        printJson({{"t", second}, {"summary", summary}});
    }
    WavFileSink::writeFile(outPath, audio);
    return 0;
}

// CPU time of the calling thread, in milliseconds: what a step costs whatever else runs.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

int runBenchModel(const std::vector<std::string>& words) {
    Arguments args(words);
    ModelFiles files = modelFiles(args);
    long long steps = args.intOption("--steps").value_or(1500);
    args.rejectUnknown();
    if (steps < 1 || steps > 1000000) usageError("--steps must lie in 1…1000000");

    auto t0 = Clock::now();
    Engine engine{createEngine(files, 5)};
    double loadSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    std::array<std::int32_t, 12> tokens;
    tokens.fill(-1);
    for (int i = 0; i < 6; ++i) tokens[static_cast<std::size_t>(i)] = 17 * (i + 1);
    HarmonicConductor conductor(0);
    std::vector<float> out(frameSamples * 2);
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(steps));
    char err[512] = {};
    double cpuMs = 0;
    for (long long i = 0; i < steps; ++i) {
        FrameGuidance g = conductor.nextFrame("warm-analog", 0.5, 0.5);
        const double cpu = threadCpuMs();
        auto t = Clock::now();
        int rc = orvane_mlx_generate_frame(engine.handle, tokens.data(), 6, g.notes.data(), 0, 0.94f, 26, 3.8f,
                                           g.noteStrength, 3.5f, out.data(), err, sizeof err);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        cpuMs += threadCpuMs() - cpu;
        if (rc != 0) throw Error("Model", 2, std::string("Generation failed: ") + err);
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double totalMs = 0;
    for (double t : times) totalMs += t;
    const double meanMs = totalMs / static_cast<double>(times.size());
    const double cpuPerStepMs = cpuMs / static_cast<double>(times.size());
    printJson({{"model", files.function.filename().string()},
               {"steps", steps},
               {"load_and_warmup_seconds", loadSeconds},
               {"mean_step_ms", meanMs},
               {"median_step_ms", sorted[sorted.size() / 2]},
               {"p99_step_ms", sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)]},
               {"worst_step_ms", sorted.back()},
               {"step_budget_ms", 40.0},
               // What playing costs: the share of one core that 25 steps a second take, from
               // the thread's CPU time (a busy machine stretches the wall-clock times).
               {"cpu_ms_per_step", cpuPerStepMs},
               {"core_percent_while_playing", cpuPerStepMs / 40.0 * 100.0},
               {"resident_mb", static_cast<double>(residentKilobytes()) / 1024.0}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(modelExport, {"model export", "--model small|base --out DIR [--hub-layout] [--soundfont SF2] [--codebook F16]",
                             "Write the reference music model's two files.", orvane::cli::runModelExport})
ORVANE_COMMAND(modelRender,
               {"model render",
                "(--model small|base | --mlxfn P --state P) --station ID --seconds N --out FILE.wav [--no-harmony] "
                "[--drumless] [--weights a=w,…] [--at HH:MM]",
                "Render a station through the inference bridge into a 48 kHz stereo WAV.", orvane::cli::runModelRender})
ORVANE_COMMAND(benchModel, {"bench model", "(--model small|base | --mlxfn P --state P) [--steps N]",
                            "Time the model's load, warm-up and steps, and its resident memory.",
                            orvane::cli::runBenchModel})
