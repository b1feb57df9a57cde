// orvane model export / model render / bench model: the reference music model's files, a
// rendering of a station through the inference bridge, and the model's speed and memory.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "COrvaneMLX/Kernels/Composer/ComposerExporter.h"
#include "COrvaneMLX/Kernels/Composer/FluidRenderer.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "Audio/WavFileSink.h"
#include "Cli/CommandRegistry.h"
#include "Cli/ModelFiles.h"
#include "Cli/OneCore.h"
#include "Engine/NativeAudioEngine.h"
#include "Engine/OfflineRender.h"
#include "Harmony/HarmonicConductor.h"
#include "Models/ModelManifest.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"
#include "Shell/StagedFile.h"
#include "Stations/StationSpec.h"

namespace orvane::cli {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using orvane::mlx::composer::ComposerExporter;

// Samples per channel in one model frame. At 48 kHz 1920 samples last 40 ms, so 25 frames make a
// second, and the 40 ms step budget printed by the benchmark rests on this length.
constexpr int frameSamples = 1920;

// Owns the C handle from createEngine, so the model is released on every way out of the benchmark,
// including the throw after a failed step.
struct Engine {
    orvane_mlx_engine* handle = nullptr;
    ~Engine() { orvane_mlx_destroy(handle); }
};

// Loads the two files through the C interface and hands the caller a raw handle to destroy. A null
// result becomes an exception carrying the text left in err, so callers never see null. The buffer
// starts zeroed and is a valid, empty string even if nothing was written to it.
orvane_mlx_engine* createEngine(const ModelFiles& files, int warmup) {
    char err[512] = {};
    orvane_mlx_engine* e = orvane_mlx_create(files.mlxfn.c_str(), files.state.c_str(), warmup, err, sizeof err);
    if (!e) throw Error("Model", 1, std::string("Failed to load MLX model: ") + err);
    return e;
}

// The manifest a hub serves beside the two files, so downloads can be checked; written
// beside them and renamed into place whole.
std::filesystem::path writeHubManifest(const ComposerExporter::Result& files) {
    // Each entry pairs a bare file name with the full path of the same file.
    const ModelManifest manifest = ModelManifest::describe({{files.functionFile.filename().string(), files.functionFile},
                                                            {files.stateFile.filename().string(), files.stateFile}});
    // The folder is taken from the function file alone, so the exporter has to place both files in
    // one directory.
    const std::filesystem::path path = files.functionFile.parent_path() / ModelManifest::fileName;
    StagedFile::writeWhole(path, manifest.toJson());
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
    // The installation's codebook is looked up only when --codebook is absent, so an export with
    // its own codebook does not need the runtime resolved.
    options.codebook = codebook ? std::filesystem::path(*codebook) : AppRuntime::resolve().rvqURL;
    // The sizes below are read back from disk, so they describe what was really written; file_size
    // throws if either file is missing.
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

// Every note the synthesiser is handed, one "seconds channel pitch velocity line" line each
// (line: 1 harmony, 2 melody, 3 comping, 4 bass, 5 drums, 6 counter-melody), for
// figures of melody, form and onsets. The clock counts the frames rendered, warm-up
// included (a few frames before the stream's first second).
class NoteLog {
public:
    // The file is opened before the tap is set: a throw here skips the destructor, and a tap set
    // earlier would keep pointing at a dead object. The tap is static and holds this one address,
    // so only one log can be active at a time and the object must not move.
    explicit NoteLog(const std::filesystem::path& path) : out_(path) {
        if (!out_) throw Error("FileSystem", 1, "Cannot write the note log " + path.string());
        mlx::composer::FluidRenderer::setEventTap(&NoteLog::record, this);
    }
    // Runs before the members are destroyed, so the tap is gone by the time the stream closes.
    ~NoteLog() { mlx::composer::FluidRenderer::setEventTap(nullptr, nullptr); }
    NoteLog(const NoteLog&) = delete;
    NoteLog& operator=(const NoteLog&) = delete;

private:
    // Called once per rendered block, with the log passed back as the context. Event offsets count
    // from the start of the block, so the frames of earlier blocks are added: with 48000 frames
    // behind it, offset 480 at a rate of 48000 is logged as 1.0100.
    static void record(const mlx::composer::FluidRenderer&, const mlx::composer::MidiEventList& events, int frames,
                       void* context) {
        auto& log = *static_cast<NoteLog*>(context);
        for (const mlx::composer::MidiEvent& e : events) {
            // In MIDI a note-on with velocity 0 means note-off, so it is not a note played.
            if (e.type != mlx::composer::MidiEvent::Type::noteOn || e.data2 == 0) continue;
            const double at = static_cast<double>(log.frames_ + e.offset) / mlx::composer::FluidRenderer::sampleRate;
            char line[64];
            std::snprintf(line, sizeof line, "%.4f %d %d %d %d\n", at, e.channel, e.data1, e.data2, e.line);
            log.out_ << line;
        }
        // Added after the loop, because the events above are relative to the block's start, and
        // also for blocks without notes, or silence would drop out of the clock.
        log.frames_ += frames;
    }

    std::ofstream out_;
    long long frames_ = 0;
};

// The engine's own session into a WAV file: the same per-second code as playback, paced by
// the file sink, with the station evaluated at --at (or now) and one {"t","summary"} line
// per generated second.
int runModelRender(const std::vector<std::string>& words) {
    Arguments args(words, {"--no-harmony", "--drumless"});
    const AppRuntime runtime = AppRuntime::resolve();
    const ModelFiles files = modelFiles(args, runtime);
    std::string stationID = args.requireOption("--station");
    double seconds = args.doubleOption("--seconds").value_or(60);
    std::filesystem::path outPath = args.requireOption("--out");
    bool harmony = !args.flag("--no-harmony");
    bool drumless = args.flag("--drumless");
    auto weightsText = args.option("--weights");
    auto at = args.option("--at");
    auto seedText = args.option("--seed");
    auto notesPath = args.option("--notes");
    const std::optional<std::uint64_t> seed = seedText ? std::optional(parseSeed(*seedText)) : std::nullopt;
    args.rejectUnknown();
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(seconds > 0 && seconds <= 3600)) usageError("--seconds must lie in (0, 3600]");
    // Declared before the engine and therefore destroyed after it, so the tap's target outlives
    // whatever the engine still renders while shutting down.
    std::optional<NoteLog> notes;
    if (notesPath) notes.emplace(*notesPath);
    auto stationFile = StationSpec::fileForStationID(runtime.stationsDir, stationID);
    if (!stationFile || !std::filesystem::exists(*stationFile)) usageError("No station “" + stationID + "”");
    // The engine generates whole seconds, so a fraction rounds up: 2.5 gives 3 chunks. The same
    // count sets the generation limit and the length of the offline run.
    const auto chunks = static_cast<std::uint64_t>(std::ceil(seconds));

    NativeAudioEngine engine(runtime.stationsDir, runtime.rvqURL, runtime.embeddingsURL, stationID, files.model,
                             std::make_unique<WavFileSink>(outPath, WavFileSink::Pacing::waitForAudio));
    // The time is read once, before the start, so the station is weighed for a single moment
    // however long the render takes.
    engine.setClockMinutes(at ? parseClockMinutes(*at) : StationSpec::localMinutes(std::chrono::system_clock::now()));
    if (weightsText) engine.setManualWeights(parseKeyValuesWithin(*weightsText, "--weights", 0, maxWeight));
    if (!harmony) engine.setHarmonicGuideEnabled(false);
    if (drumless) engine.setParameterOverrides({{"drumless", 1.0}});
    engine.setGenerationLimit(chunks);
    engine.setSeed(seed);
    engine.setChunkObserver(
        [](std::uint64_t chunk, const std::string& summary) { printJson({{"t", chunk}, {"summary", summary}}); });
    engine.start(files.model, files.mlxfn, files.state);

    // The callback only paces the polling. Returning true would end the run early, as the render
    // command does on a stop signal; here it runs to the limit.
    OfflineRender::run(engine, chunks, [](std::uint64_t) {
        std::this_thread::sleep_for(OfflineRender::pollInterval);
        return false;
    });
    return 0;
}

// Reads the process's resident memory from Linux's /proc. The value follows the six characters of
// "VmRSS:", and atol skips the padding and stops at the unit: "VmRSS:   204800 kB" gives 204800,
// printed as 200 MB. Without such a line the result is -1.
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
    ModelFiles files = modelFiles(args, AppRuntime::resolve());
    long long steps = args.intOption("--steps").value_or(1500);
    args.rejectUnknown();
    // At least one step is needed, since the mean divides by the number of times and the
    // percentiles index into them. The default of 1500 steps equals one minute of music.
    if (steps < 1 || steps > 1000000) usageError("--steps must lie in 1…1000000");

    auto t0 = Clock::now();
    Engine engine{createEngine(files, 5)};
    double loadSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    // The same tokens go into every step, 17, 34 and so on up to 102 in the first six places and
    // -1 in the rest, so runs are comparable.
    std::array<std::int32_t, 12> tokens;
    tokens.fill(-1);
    for (int i = 0; i < 6; ++i) tokens[static_cast<std::size_t>(i)] = 17 * (i + 1);
    HarmonicConductor conductor(0);
    // Room for one frame in two channels, reused by every step; the audio itself is discarded.
    std::vector<float> out(frameSamples * 2);
    std::vector<double> times;
    // Reserved up front because push_back sits between the two CPU readings, where a reallocation
    // would be charged to the model.
    times.reserve(static_cast<std::size_t>(steps));
    char err[512] = {};
    double cpuMs = 0;
    for (long long i = 0; i < steps; ++i) {
        // The guidance is computed before either clock is read, so its cost stays out of the
        // figures.
        FrameGuidance g = conductor.nextFrame("warm-analog", 0.5, 0.5);
        const double cpu = threadCpuMs();
        auto t = Clock::now();
        int rc = orvane_mlx_generate_frame(engine.handle, tokens.data(), 6, g.notes.data(), 0, 0.94f, 26, 3.8f,
                                           g.noteStrength, 3.5f, out.data(), err, sizeof err);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        cpuMs += threadCpuMs() - cpu;
        // Checked after the measuring, and one failed step ends the benchmark without printing
        // partial results.
        if (rc != 0) throw Error("Model", 2, std::string("Generation failed: ") + err);
    }
    // Sorted for the rank figures: with 1500 steps the median is entry 750 and the 99th percentile
    // entry 1485, which leaves 14 slower steps above it. Up to 100 steps, the 99th percentile is
    // simply the worst step.
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double totalMs = 0;
    for (double t : times) totalMs += t;
    const double meanMs = totalMs / static_cast<double>(times.size());
    const double cpuPerStepMs = cpuMs / static_cast<double>(times.size());
    // The core share sets CPU time against the 40 ms a frame lasts: 10 ms per step means 25
    // percent of one core.
    printJson({{"model", files.mlxfn.filename().string()},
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

// The usage text is written by hand, apart from the parsing in the handler, so an option added or
// renamed there has to be changed here as well.
ORVANE_COMMAND(modelExport, {"model export", "--model small|base --out DIR [--hub-layout] [--soundfont SF2] [--codebook F16]",
                             "Write the reference music model's two files.", orvane::cli::runModelExport})
ORVANE_COMMAND(modelRender,
               {"model render",
                "[--model small|base] [--mlxfn P --state P] --station ID --seconds N --out FILE.wav [--no-harmony] "
                "[--drumless] [--weights a=w,…] [--at HH:MM] [--seed N] [--notes FILE]",
                "Render a station through the engine's session (whole seconds) into a 48 kHz stereo WAV "
                "(--notes: the notes played, one line each).", orvane::cli::runModelRender})
ORVANE_COMMAND(benchModel, {"bench model", "[--model small|base] [--mlxfn P --state P] [--steps N]",
                            "Time the model's load, warm-up and steps, and its resident memory.",
                            orvane::cli::runBenchModel})
