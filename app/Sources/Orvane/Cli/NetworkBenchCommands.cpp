// orvane bench opus: what the Icecast output's encoder costs per second of music.
#include <time.h>

#include <cmath>
#include <random>
#include <vector>

#include "Audio/OggOpusEncoder.h"
#include "Cli/Arguments.h"
#include "Cli/CommandRegistry.h"
#include "Cli/OneCore.h"

namespace orvane::cli {
namespace {

// A stand-in for music that keeps the encoder busy: three detuned partials and a little noise.
std::vector<float> testSignal(std::size_t frames) {
    // Interleaved stereo: frame i fills samples 2 * i and 2 * i + 1, so the vector holds twice as
    // many floats as frames.
    std::vector<float> samples(2 * frames);
    // A fixed seed gives the same noise on every run, so two measurements encode identical input.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 48'000.0;
        const double tone = 0.2 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 331 * t) +
                            0.05 * std::sin(2 * M_PI * 1'760 * t * (1 + 0.001 * std::sin(t)));
        samples[2 * i] = float(tone) + noise(random);
        samples[2 * i + 1] = float(0.9 * tone) + noise(random);
    }
    return samples;
}

int runBenchOpus(const std::vector<std::string>& words) {
    Arguments args(words);
    // The whole signal is held in memory: at 3600 s that is 345.6 million floats, about 1.4 GB.
    const long long seconds = requireWithin(args.intOption("--seconds").value_or(60), 1, 3600, "--seconds");
    args.rejectUnknown();
    const std::vector<float> signal = testSignal(std::size_t(seconds) * 48'000);
    std::size_t bytes = 0;
    OggOpusEncoder encoder(96'000, [&](std::span<const unsigned char> page) {
        bytes += page.size();
        return true;
    });
    // The clock starts once the signal exists, so that only the encoder's work on this thread is
    // charged; startStream counts too.
    const double started = threadCpuMs() / 1e3;
    encoder.startStream("bench");
    const std::size_t frame = 2 * OggOpusEncoder::kFrameSamples;
    // Steps by whole stereo frames of 2 * kFrameSamples floats; a shorter remainder at the end is
    // left out.
    for (std::size_t at = 0; at + frame <= signal.size(); at += frame) encoder.encode({signal.data() + at, frame});
    const double cpu = threadCpuMs() / 1e3 - started;
    // With 60 s of music and 0.3 s of CPU time this prints 5 ms per second and 0.5 percent of a
    // core.
    printJson({{"seconds", seconds},
               {"cpu_ms_per_second", 1000.0 * cpu / double(seconds)},
               {"percent_of_a_core", 100.0 * cpu / double(seconds)},
               {"kbit_per_second", 8.0 * double(bytes) / 1000.0 / double(seconds)},
               {"target_percent", 1.0}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(benchOpus, {"bench opus", "[--seconds N]",
                           "CPU the Icecast output's Ogg Opus encoder spends per second of music (target: at most 1 % "
                           "of a core), on one thread.",
                           orvane::cli::runBenchOpus})
