// orvane render / play: the generation engine from the command line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include "Audio/WavFileSink.h"
#include "Cli/CommandRegistry.h"
#include "Cli/ModelFiles.h"
#include "Cli/StatusLine.h"
#include "Engine/NativeAudioEngine.h"
#include "Engine/OfflineRender.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"
#include "Shell/StagedFile.h"
#include "Shell/StopSignals.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* defaultStation = "warm-analog";
constexpr std::chrono::milliseconds pollInterval{20};
constexpr std::chrono::seconds stopWait{10};

// Ends generation and waits for the output to stop (a file sink then has its header).
void stopAndWait(NativeAudioEngine& engine) {
    engine.stop();
    engine.waitUntilStopped(stopWait);
}

// The station a command names: --station, or (where `positional` allows) one bare word.
std::string stationArgument(const Arguments& args, const AppRuntime& runtime, bool required, bool positional) {
    std::optional<std::string> id = args.option("--station");
    const auto& words = args.positional();
    if (!positional && !words.empty()) usageError("Unexpected argument \u201c" + words[0] + "\u201d");
    if (words.size() > 1) usageError("Expected one station, not \u201c" + words[1] + "\u201d as well");
    if (!words.empty()) {
        if (id) usageError("Give the station once: \u201c" + words[0] + "\u201d or --station " + *id);
        id = words[0];
    }
    if (!id && required) usageError("Missing option --station");
    std::string station = id.value_or(defaultStation);
    auto file = StationSpec::fileForStationID(runtime.stationsDir, station);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) {
        throw Error(ErrorDomain::fileSystem, ENOENT,
                    StationSpec::unknownStationMessage(station, StationSpec::listStations(runtime.stationsDir)));
    }
    return station;
}

std::unique_ptr<NativeAudioEngine> makeEngine(const AppRuntime& runtime, const std::string& station,
                                              MoodModelID model, std::unique_ptr<AudioSink> sink) {
    return std::make_unique<NativeAudioEngine>(runtime.stationsDir, runtime.rvqURL, runtime.embeddingsURL, station,
                                               model, std::move(sink));
}

// A day: the files have no length limit of their own (WAV turns RF64 past 4 GB), but a
// render longer than this (33 GB of WAV) is more likely a slip of the keyboard.
constexpr long long maxRenderSeconds = 86'400;

// Refuses an output that would overwrite one of the render's inputs, or that is not a file
// one can replace (a folder, a FIFO, a device).
void checkRenderOutput(const fs::path& out, const std::vector<fs::path>& inputs) {
    requireReplaceableOutput(out.string(), "--out");
    std::error_code ec;
    for (const fs::path& input : inputs) {
        if (fs::equivalent(out, input, ec)) usageError("--out must not be one of the render's inputs: " + out.string());
    }
}

int runRender(const std::vector<std::string>& words) {
    Arguments args(words, {"--no-harmony"});
    const AppRuntime runtime = AppRuntime::resolve();
    runtime.requireSeeded();
    const std::string station = stationArgument(args, runtime, true, false);
    const long long seconds =
        requireWithin(parseInt(args.requireOption("--seconds"), "--seconds"), 1, maxRenderSeconds, "--seconds");
    const fs::path out = args.requireOption("--out");
    auto vector = args.option("--vector");
    auto manual = args.option("--manual");
    const bool noHarmony = args.flag("--no-harmony");
    auto at = args.option("--at");
    const auto seedText = args.option("--seed");
    const std::optional<std::uint64_t> seed = seedText ? std::optional(parseSeed(*seedText)) : std::nullopt;
    const ModelFiles files = modelFiles(args, runtime);
    args.rejectUnknown();
    checkRenderOutput(out, {files.mlxfn, files.state, runtime.rvqURL, runtime.embeddingsURL,
                            *StationSpec::fileForStationID(runtime.stationsDir, station)});

    // The audio goes to a file without a name beside the output; it replaces the output only
    // once it is whole, so a failed render leaves an existing file as it was.
    StagedFile partial(fs::absolute(out).parent_path(), fs::absolute(out));
    StopSignals::descriptor();  // before the engine's threads, which inherit the block
    auto sink = std::make_unique<WavFileSink>(partial.readablePath(), WavFileSink::Pacing::waitForAudio,
                                              WavFileSink::containerFor(out), partial.path());
    const WavFileSink& wav = *sink;  // owned by the engine from here on
    auto engine = makeEngine(runtime, station, files.model, std::move(sink));
    if (vector) {
        engine->setVector(engine->currentSpec().vectorWithNeutralDefaults(parseKeyValuesWithin(*vector, "--vector", 0, 1)));
    }
    if (manual) engine->setManualWeights(parseKeyValuesWithin(*manual, "--manual", 0, maxWeight));
    if (noHarmony) engine->setHarmonicGuideEnabled(false);
    // A fixed time of day makes two renders of the same mood weigh their anchors alike.
    if (at) engine->setClockMinutes(parseClockMinutes(*at));
    engine->setGenerationLimit(static_cast<std::uint64_t>(seconds));
    engine->setSeed(seed);
    engine->start(files.model, files.mlxfn, files.state);

    const bool showProgress = isatty(STDERR_FILENO) != 0;
    std::uint64_t shown = 0;
    const OfflineRender::Result rendered =
        OfflineRender::run(*engine, static_cast<std::uint64_t>(seconds), [&](std::uint64_t chunks) {
            if (showProgress && chunks >= shown + 10) {
                shown = chunks;
                std::fprintf(stderr, "rendered %llu of %lld s\n", static_cast<unsigned long long>(chunks), seconds);
            }
            // Ctrl+C, SIGTERM or SIGHUP: the file ends with what was rendered so far, and stays valid.
            return StopSignals::wait(OfflineRender::pollInterval) != 0;
        });
    const bool interrupted = rendered.interrupted;
    const EngineStatus& status = rendered.status;
    const NativeAudioEngine::GenerationStats& stats = rendered.stats;
    partial.finish();
    partial.moveTo(out);

    if (interrupted) {
        printJson({{"interrupted", true},
                   {"seconds", static_cast<double>(wav.framesWritten()) / 48'000.0},
                   {"chunks", stats.chunks},
                   {"status", status.toKeyValues()}});
        return 130;  // the shell's convention for a command ended by Ctrl+C
    }
    printJson({{"seconds", seconds},
               {"seed", engine->sessionSeed()},
               {"chunks", stats.chunks},
               {"mean_chunk_ms", stats.chunks ? stats.totalChunkMs / static_cast<double>(stats.chunks) : 0.0},
               {"max_chunk_ms", stats.maxChunkMs},
               {"underrun_frames", status.underrunFrames},
               {"status", status.toKeyValues()}});
    return 0;
}

int runPlay(const std::vector<std::string>& words) {
    Arguments args(words);
    const AppRuntime runtime = AppRuntime::resolve();
    runtime.requireSeeded();
    const std::string station = stationArgument(args, runtime, false, true);
    const ModelFiles files = modelFiles(args, runtime);
    const std::optional<long long> seconds = args.intOption("--seconds");
    if (seconds) requireWithin(*seconds, 1, maxPlaySeconds, "--seconds");
    args.rejectUnknown();

    StopSignals::descriptor();  // before the engine's threads, which inherit the block
    auto engine = makeEngine(runtime, station, files.model, nullptr);
    engine->start(files.model, files.mlxfn, files.state);
    // Only a failed output start counts here: a session may also fail on its own later.
    // Silence into nowhere is not playing: the null sink is used only when asked for.
    while (engine->isSessionActive() && !engine->output().isRunning()) std::this_thread::sleep_for(pollInterval);
    if (!engine->output().isRunning()) {
        std::string error = engine->snapshot().error.value_or("the output did not start");
        stopAndWait(*engine);
        throw Error(ErrorDomain::audioOutputEngine, 1,
                    "No sound server answered (" + error +
                        "). Start PulseAudio or PipeWire, or set ORVANE_AUDIO_SINK=null to play into the null sink.");
    }
    std::fprintf(stderr, "Playing %s through the %s sink; Ctrl+C stops.\n", station.c_str(),
                 engine->output().sinkName().c_str());

    bool failed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds.value_or(0));
    while (StopSignals::wait(std::chrono::seconds(1)) == 0) {
        std::fprintf(stderr, "%s\n", engineStatusLine(*engine).c_str());
        if (!engine->isSessionActive()) {
            failed = true;
            break;
        }
        if (seconds && std::chrono::steady_clock::now() >= deadline) break;
    }
    EngineStatus status = engine->snapshot();
    engine->fadeOutAndStop(stopWait);
    if (failed && status.error) throw Error("NativeAudioEngine", 1, *status.error);
    printJson({{"stopped", true}, {"status", status.toKeyValues()}});
    return failed ? 1 : 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(render, {"render",
                        "--station ID --seconds N --out FILE [--model small|base] [--mlxfn P --state P] "
                        "[--vector k=v,…] [--manual a=w,…] [--no-harmony] [--seed N] [--at HH:MM[:SS]]",
                        "Render N seconds of a station through the engine into a WAV file (FLAC for FILE.flac), as fast as the "
                        "model allows (a fresh stream each time; --seed N repeats one, and the printed \u201cseed\u201d "
                        "names it).",
                        orvane::cli::runRender})
ORVANE_COMMAND(play, {"play", "[ID | --station ID] [--model small|base] [--mlxfn P --state P] [--seconds N]",
                      "Play a station (default warm-analog) through the sound server until interrupted (or for N "
                      "seconds); ORVANE_AUDIO_SINK=null plays into the null sink.",
                      orvane::cli::runPlay})
