// orvane condition / mic / bench audio: the audio output path from the command line.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "Audio/AudioActivityMonitor.h"
#include "Audio/AudioConditioner.h"
#include "Audio/AudioOutputEngine.h"
#include "Cli/CommandRegistry.h"
#include "OrvaneBase/RegularFile.h"
#include "Shell/Error.h"

namespace orvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
// Two interleaved float channels, 8 bytes a frame.
constexpr std::size_t kBytesPerFrame = 2 * sizeof(float);

std::ifstream openInput(const fs::path& path) {
    std::size_t size = 0;
    openRegularFile(path, &size);  // refuses a FIFO or device before the stream could wait on it
    // Checked before any output is opened, so a damaged input does not cost the user an existing
    // output file. An empty file passes, as 0 is a multiple of 8.
    if (size % kBytesPerFrame != 0) {
        usageError("The input “" + path.string() + "” ends in a partial stereo frame (its size is not a multiple of 8 bytes)");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error::fromErrno(errno, path.string());
    return in;
}

// Streams the input through one conditioner, chunk by chunk. The arguments and the input are
// checked before the output is opened, because opening it truncates it.
int runCondition(const std::vector<std::string>& words) {
    Arguments args(words);
    const double pace = parseDouble(args.requireOption("--pace"), "--pace");
    const long long chunkFrames = args.intOption("--chunk-frames").value_or(48'000);
    const double sampleRate = args.doubleOption("--sample-rate").value_or(48'000.0);
    args.rejectUnknown();
    if (args.positional().size() != 2) usageError("Expected an input and an output file");
    // Bounds the buffer allocated below: 100000000 frames of 8 bytes are 800 MB. The lower bound
    // matters too, since an empty buffer would read nothing and end the loop at once.
    if (chunkFrames < 1 || chunkFrames > 100'000'000) usageError("--chunk-frames must be between 1 and 100000000");
    if (sampleRate <= 0) usageError("--sample-rate must be positive");
    const fs::path inPath = args.positional()[0];
    const fs::path outPath = args.positional()[1];
    std::error_code ec;
    // Truncating the output would empty the input if both name the same file, also through a link
    // or another spelling of the path. The error code keeps an output that does not exist yet from
    // throwing.
    if (fs::equivalent(inPath, outPath, ec)) usageError("The output must not be the input file");

    std::ifstream in = openInput(inPath);
    requireReplaceableOutput(outPath.string(), "The output");
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    if (!out) throw Error::fromErrno(errno, outPath.string());

    // One conditioner serves the whole file, since its state has to carry over from chunk to
    // chunk.
    AudioConditioner conditioner;
    std::vector<float> chunk(static_cast<std::size_t>(chunkFrames) * 2);
    long long chunks = 0;
    // A short last read sets the stream's fail state but still delivers data, so that chunk is
    // processed before the loop ends. With 48000 frames a chunk, a file of 100000 frames takes
    // three rounds: 48000, 48000 and 4000.
    while (in) {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * sizeof(float)));
        const auto floats = static_cast<std::size_t>(in.gcount()) / sizeof(float);
        // When the file length is an exact multiple of the chunk, the last full read does not yet
        // see the end, and one more read returns nothing.
        if (floats == 0) break;
        std::span<float> samples(chunk.data(), floats);
        conditioner.processInPlace(samples, sampleRate, pace);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(floats * sizeof(float)));
        ++chunks;
    }
    // Reaching the end sets eof and fail but not bad, so this singles out a real read error.
    if (in.bad()) throw Error::fromErrno(EIO, inPath.string());
    // Closing flushes what is still buffered, so a full disk may show only here. The stream has to
    // be tested after the close, and success printed after that.
    out.close();
    if (!out) throw Error(ErrorDomain::fileSystem, EIO, "The file “" + outPath.string() + "” couldn’t be written");
    printJson({{"gain_db", conditioner.gainDB()}, {"chunks", chunks}});
    return 0;
}

int runMic(const std::vector<std::string>& words) {
    Arguments args(words);
    // No accessor has been called, so any option at all is refused.
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("mic takes no arguments");
    printJson({{"active", AudioActivityMonitor::isAnyMicrophoneActive()}});
    return 0;
}

using Clock = std::chrono::steady_clock;

double elapsedMicros(Clock::time_point since) {
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

// Takes a copy because it sorts. The values must not be empty. For an even count the median is the
// upper of the two middle values: of 40 values, index 20.
json summary(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    double total = 0;
    for (double v : values) total += v;
    return {{"mean", total / static_cast<double>(values.size())},
            {"median", values[values.size() / 2]},
            {"best", values.front()},
            {"worst", values.back()}};
}

std::vector<float> noise(std::size_t floats, float amplitude) {
    // The fixed seed gives the same samples on each run, which keeps timings comparable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(floats);
    for (float& v : out) v = dist(rng);
    return out;
}

// Conditioning one second of loud noise (so the clipper works too), per call in ms.
json benchConditioner() {
    AudioConditioner conditioner;
    const std::vector<float> source = noise(96'000, 1.2f);
    std::vector<float> chunk;
    std::vector<double> ms;
    for (int i = 0; i < 40; ++i) {
        // processInPlace overwrites its input, so each round starts from a fresh copy of the loud
        // source. The copy is made before the clock starts.
        chunk = source;
        const auto t = Clock::now();
        conditioner.processInPlace(chunk, 48'000, 0.5);
        ms.push_back(elapsedMicros(t) / 1000.0);
    }
    return summary(ms);
}

// One render callback of 512 frames with a constant gain (volume 0.8) and while gliding
// (the duck toggled every 8 calls, so the gain never settles), per call in µs.
json benchRender(bool glide) {
    AudioOutputEngine engine(20.0, 0.12f);
    engine.setVolume(0.8f);
    const std::vector<float> second = noise(96'000, 0.5f);
    std::vector<float> left(512), right(512);
    float* buffers[2] = {left.data(), right.data()};
    std::vector<double> us;
    for (int batch = 0; batch < 20; ++batch) {
        // 18 writes of 48000 stereo frames queue 864000, and the calls below ask for 1600 * 512 =
        // 819200, so rendering does not run dry within a batch.
        for (int s = 0; s < 18; ++s) engine.ring().write(second);
        const auto t = Clock::now();
        constexpr int kCalls = 1'600;  // 17 s of audio, less than the ring holds
        for (int i = 0; i < kCalls; ++i) {
            // Ducks at calls 0, 16, 32 and so on, and releases at 8, 24, 40.
            if (glide && i % 8 == 0) engine.setDucked(i % 16 == 0);
            engine.render(buffers, 2, 512);
        }
        // One call is too short to time well, so each sample is the mean of a batch. The worst
        // value is thus the slowest batch and not the slowest single call.
        us.push_back(elapsedMicros(t) / kCalls);
        // Drops the 44800 frames left over, so that they do not pile up from batch to batch.
        engine.ring().reset();
    }
    return summary(us);
}

json benchMicProbe() {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        const auto t = Clock::now();
        (void)AudioActivityMonitor::isAnyMicrophoneActive();
        ms.push_back(elapsedMicros(t) / 1000.0);
    }
    return summary(ms);
}

int runBenchAudio(const std::vector<std::string>& words) {
    Arguments args(words);
    args.rejectUnknown();
    // The targets are printed beside the results for the reader; nothing compares them, and the
    // exit code is 0 however slow the run was.
    printJson({{"conditioner_1s_ms", benchConditioner()},
               {"render_512_constant_gain_us", benchRender(false)},
               {"render_512_gliding_us", benchRender(true)},
               {"mic_probe_ms", benchMicProbe()},
               {"targets", {{"conditioner_1s_ms", 1.0}, {"render_512_us", 20.0}, {"mic_probe_ms", 100.0}}}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

// The tag only names the file-local variable whose initialiser registers the command, so it must
// be unique within the file. The braces fill Command's fields in order: name, usage, summary and
// run.
ORVANE_COMMAND(condition, {"condition", "--pace P [--chunk-frames N] [--sample-rate SR] IN OUT",
                           "Condition raw float32 interleaved stereo audio in chunks (state carried).",
                           orvane::cli::runCondition})
ORVANE_COMMAND(mic, {"mic", "", "Whether any microphone is in use.", orvane::cli::runMic})
ORVANE_COMMAND(benchAudio, {"bench audio", "", "Time the conditioner, the render callback and the microphone probe.",
                            orvane::cli::runBenchAudio})
