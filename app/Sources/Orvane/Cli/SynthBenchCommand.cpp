// orvane bench synth: the synthesis the engine runs per second of audio against bare
// FluidSynth with its stock settings, both playing the very messages the composer sent to its
// synthesiser, on the same SoundFont at the same sample rate, on one core.
#include <fluidsynth.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <span>
#include <vector>

#include "COrvaneMLX/Kernels/Composer/FluidRenderer.h"
#include "COrvaneMLX/Kernels/Composer/Instruments.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "Cli/CommandRegistry.h"
#include "Cli/ModelFiles.h"
#include "Cli/OneCore.h"
#include "Harmony/HarmonicConductor.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"

namespace orvane::cli {
namespace {

using mlx::composer::FluidRenderer;
using mlx::composer::MidiEvent;
using mlx::composer::MidiEventList;

constexpr int framesPerStep = 1920;  // 40 ms at 48 kHz
constexpr int rounds = 3;            // each side replayed this often, the cheapest run kept

struct Block {
    std::vector<MidiEvent> events;
    int frames = 0;
};

// What the engine's synthesiser was given: its messages block by block, and how it was made.
struct Recording {
    std::vector<Block> blocks;
    std::span<const std::uint8_t> fontInModel;  // valid while the engine lives
    std::vector<std::uint8_t> soundFont;
    int polyphony = 0;
    int channels = 0;
};

void record(const FluidRenderer& renderer, const MidiEventList& events, int frames, void* context) {
    auto& recording = *static_cast<Recording*>(context);
    recording.fontInModel = renderer.soundFont();
    recording.polyphony = renderer.polyphony();
    recording.channels = renderer.channels();
    recording.blocks.push_back({std::vector<MidiEvent>(events.begin(), events.end()), frames});
}

// The engine for `steps` frames of 40 ms; returns its thread's CPU milliseconds (composing,
// synthesis and the audio chain after it) and records what its synthesiser played.
double runEngine(const ModelFiles& files, long long steps, Recording& recording) {
    char err[512] = {};
    orvane_mlx_engine* engine = orvane_mlx_create(files.mlxfn.c_str(), files.state.c_str(), 5, err, sizeof err);
    if (engine == nullptr) throw Error("Model", 1, std::string("Failed to load MLX model: ") + err);
    std::array<std::int32_t, 12> tokens;
    tokens.fill(-1);
    for (int i = 0; i < 6; ++i) tokens[static_cast<std::size_t>(i)] = 17 * (i + 1);
    HarmonicConductor conductor(0);
    std::vector<float> out(framesPerStep * 2);
    FluidRenderer::setEventTap(record, &recording);
    double cpuMs = 0;
    for (long long i = 0; i < steps; ++i) {
        FrameGuidance g = conductor.nextFrame("warm-analog", 0.5, 0.5);
        const double cpu = threadCpuMs();
        const int rc = orvane_mlx_generate_frame(engine, tokens.data(), 6, g.notes.data(), 0, 0.94f, 26, 3.8f,
                                                 g.noteStrength, 3.5f, out.data(), err, sizeof err);
        cpuMs += threadCpuMs() - cpu;
        if (rc != 0) {
            FluidRenderer::setEventTap(nullptr, nullptr);
            orvane_mlx_destroy(engine);
            throw Error("Model", 2, std::string("Generation failed: ") + err);
        }
    }
    FluidRenderer::setEventTap(nullptr, nullptr);
    recording.soundFont.assign(recording.fontInModel.begin(), recording.fontInModel.end());
    recording.fontInModel = {};
    orvane_mlx_destroy(engine);
    if (recording.soundFont.empty()) throw Error("Model", 4, "The model played no synthesiser");
    return cpuMs;
}

// A replay times the minute twice on one synthesiser: the first pass (`coldMs`) pays for
// selecting instruments and reading their samples, which the engine does once a session
// and the bare player before its clock starts; the second (`cpuMs`) is the steady cost of
// a second of audio, with the tails the first pass left ringing.
struct Replay {
    double cpuMs = 1e300;
    double coldMs = 1e300;
    double meanVoices = 0;
    int peakVoices = 0;

    void keepCheaper(const Replay& other) {
        if (other.cpuMs < cpuMs) {
            const double cold = std::min(coldMs, other.coldMs);
            *this = other;
            coldMs = cold;
        } else {
            coldMs = std::min(coldMs, other.coldMs);
        }
    }
};

// Counts the voices sounding after each block.
class VoiceCount {
public:
    void add(int voices) {
        sum_ += voices;
        ++blocks_;
        peak_ = std::max(peak_, voices);
    }
    void into(Replay& r) const {
        r.meanVoices = blocks_ == 0 ? 0.0 : sum_ / static_cast<double>(blocks_);
        r.peakVoices = peak_;
    }

private:
    double sum_ = 0;
    long long blocks_ = 0;
    int peak_ = 0;
};

// FluidSynth as it comes (only the sample rate set), loading the SoundFont from a file, every
// channel's instrument selected up front as a player of the messages would. `dry`: reverb and
// chorus off, to show what the two cost.
Replay runBareFluidSynth(const std::filesystem::path& soundFont, const Recording& recording, bool dry = false) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", FluidRenderer::sampleRate);
    if (dry) {
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
    }
    fluid_synth_t* synth = new_fluid_synth(settings);
    const int font = fluid_synth_sfload(synth, soundFont.c_str(), 1);
    if (font == FLUID_FAILED) {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        throw Error("Model", 3, "FluidSynth could not load the model's SoundFont");
    }
    for (const auto& c : mlx::composer::channelSetups) {
        if (((recording.channels >> c.channel) & 1) == 0) continue;
        fluid_synth_set_channel_type(synth, c.channel, c.drums ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
        fluid_synth_program_select(synth, c.channel, font, c.bank, c.program);
    }
    std::vector<float> left(framesPerStep), right(framesPerStep);
    const auto apply = [synth](const MidiEvent& e) {
        if (e.type == MidiEvent::Type::noteOn) fluid_synth_noteon(synth, e.channel, e.data1, std::max<int>(1, e.data2));
        if (e.type == MidiEvent::Type::noteOff) fluid_synth_noteoff(synth, e.channel, e.data1);
        if (e.type == MidiEvent::Type::control) fluid_synth_cc(synth, e.channel, e.data1, e.data2);
    };
    Replay result;
    for (int pass = 0; pass < 2; ++pass) {
        VoiceCount voices;
        const double cpu = threadCpuMs();
        for (const Block& b : recording.blocks) {
            int done = 0;
            auto next = b.events.begin();
            while (done < b.frames) {
                for (; next != b.events.end() && next->offset <= done; ++next) apply(*next);
                const int until = next == b.events.end() ? b.frames : std::clamp(next->offset, done + 1, b.frames);
                fluid_synth_write_float(synth, until - done, left.data(), done, 1, right.data(), done, 1);
                done = until;
            }
            for (; next != b.events.end(); ++next) apply(*next);
            voices.add(fluid_synth_get_active_voice_count(synth));
        }
        (pass == 0 ? result.coldMs : result.cpuMs) = threadCpuMs() - cpu;
        voices.into(result);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return result;
}

// The engine's renderer, made as the engine makes it, given the same blocks.
Replay runEngineRenderer(const Recording& recording) {
    FluidRenderer renderer(recording.soundFont, recording.polyphony, recording.channels);
    MidiEventList list;
    std::vector<float> left(framesPerStep), right(framesPerStep);
    Replay result;
    for (int pass = 0; pass < 2; ++pass) {
        VoiceCount voices;
        const double cpu = threadCpuMs();
        for (const Block& b : recording.blocks) {
            list.clear();
            for (const MidiEvent& e : b.events) list.add(e);
            renderer.render(list, std::span(left).first(static_cast<std::size_t>(b.frames)),
                            std::span(right).first(static_cast<std::size_t>(b.frames)));
            voices.add(renderer.activeVoices());
        }
        (pass == 0 ? result.coldMs : result.cpuMs) = threadCpuMs() - cpu;
        voices.into(result);
    }
    return result;
}

// The model's SoundFont in a file of its own for the stock file loader; removed with the object.
class SoundFontFile {
public:
    explicit SoundFontFile(const std::vector<std::uint8_t>& bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX.sf2").string();
        const int fd = mkstemps(pattern.data(), 4);
        if (fd < 0) throw Error("FileSystem", 5, "Could not create a temporary file for the SoundFont");
        path_ = pattern;
        const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        if (!written) throw Error("FileSystem", 5, "Could not write the SoundFont to " + path_.string());
    }
    ~SoundFontFile() { std::filesystem::remove(path_); }
    SoundFontFile(const SoundFontFile&) = delete;
    SoundFontFile& operator=(const SoundFontFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

int runBenchSynth(const std::vector<std::string>& words) {
    Arguments args(words);
    ModelFiles files = modelFiles(args, AppRuntime::resolve());
    const long long seconds = args.intOption("--seconds").value_or(60);
    args.rejectUnknown();
    if (seconds < 1 || seconds > 3600) usageError("--seconds must lie in 1…3600");
    const int cpu = pinToOneCore();

    Recording recording;
    const long long steps = seconds * 25;
    recording.blocks.reserve(static_cast<std::size_t>(steps + 16));
    const double engineMs = runEngine(files, steps, recording);
    const SoundFontFile fontFile(recording.soundFont);
    Replay bare, ours, dry;
    for (int round = 0; round < rounds; ++round) {
        bare.keepCheaper(runBareFluidSynth(fontFile.path(), recording));
        ours.keepCheaper(runEngineRenderer(recording));
        dry.keepCheaper(runBareFluidSynth(fontFile.path(), recording, true));
    }
    std::size_t notes = 0;
    for (const Block& b : recording.blocks) {
        for (const MidiEvent& e : b.events) notes += e.type == MidiEvent::Type::noteOn;
    }
    const auto perSecond = [seconds](double ms) { return ms / static_cast<double>(seconds); };
    printJson({{"model", files.mlxfn.filename().string()},
               {"cpu", cpu},
               {"seconds", seconds},
               {"notes", notes},
               {"polyphony", recording.polyphony},
               {"engine_ms_per_second", perSecond(ours.cpuMs)},
               {"bare_ms_per_second", perSecond(bare.cpuMs)},
               {"ratio", ours.cpuMs / bare.cpuMs},
               {"target_ratio", 0.75},
               {"engine_voices_mean", ours.meanVoices},
               {"engine_voices_peak", ours.peakVoices},
               {"bare_voices_mean", bare.meanVoices},
               {"bare_voices_peak", bare.peakVoices},
               {"bare_dry_ms_per_second", perSecond(dry.cpuMs)},
               {"engine_first_pass_ms_per_second", perSecond(ours.coldMs)},
               {"bare_first_pass_ms_per_second", perSecond(bare.coldMs)},
               {"first_pass_ratio", ours.coldMs / bare.coldMs},
               {"engine_step_ms_per_second", perSecond(engineMs)},
               {"engine_step_ratio", engineMs / bare.cpuMs}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(benchSynth,
               {"bench synth", "[--model small|base] [--mlxfn P --state P] [--seconds N]",
                "The engine's synthesis per second of audio against bare FluidSynth playing the same notes, on one core.",
                orvane::cli::runBenchSynth})
