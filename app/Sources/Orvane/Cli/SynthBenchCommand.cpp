// orvane bench synth: what the engine costs per second of audio against bare FluidSynth
// playing the very notes the engine played, and the engine's synthesiser settings alone on
// those notes.
#include <fluidsynth.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "COrvaneMLX/Kernels/Composer/FluidRenderer.h"
#include "COrvaneMLX/Kernels/Composer/Instruments.h"
#include "COrvaneMLX/orvane_mlx.h"
#include "Cli/CommandRegistry.h"
#include "Cli/ModelFiles.h"
#include "Harmony/HarmonicConductor.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"

namespace orvane::cli {
namespace {

using mlx::composer::FluidRenderer;
using mlx::composer::MidiEvent;
using mlx::composer::MidiEventList;

constexpr int framesPerStep = 1920;  // 40 ms at 48 kHz
constexpr const char* defaultSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Block {
    std::vector<MidiEvent> events;
    int frames = 0;
};

void record(const MidiEventList& events, int frames, void* context) {
    auto& blocks = *static_cast<std::vector<Block>*>(context);
    blocks.push_back({std::vector<MidiEvent>(events.begin(), events.end()), frames});
}

// The engine for `steps` frames of 40 ms; returns its thread's CPU milliseconds and the
// messages its synthesiser played.
double runEngine(const ModelFiles& files, long long steps, std::vector<Block>& blocks) {
    char err[512] = {};
    orvane_mlx_engine* engine = orvane_mlx_create(files.mlxfn.c_str(), files.state.c_str(), 5, err, sizeof err);
    if (engine == nullptr) throw Error("Model", 1, std::string("Failed to load MLX model: ") + err);
    std::array<std::int32_t, 12> tokens;
    tokens.fill(-1);
    for (int i = 0; i < 6; ++i) tokens[static_cast<std::size_t>(i)] = 17 * (i + 1);
    HarmonicConductor conductor(0);
    std::vector<float> out(framesPerStep * 2);
    FluidRenderer::setEventTap(record, &blocks);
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
    orvane_mlx_destroy(engine);
    return cpuMs;
}

// FluidSynth with its own defaults (but 48 kHz), the composer's instruments selected up
// front, replaying `blocks` sample by sample; returns the thread's CPU milliseconds.
double runBareFluidSynth(const std::string& soundFont, const std::vector<Block>& blocks) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", FluidRenderer::sampleRate);
    fluid_synth_t* synth = new_fluid_synth(settings);
    const int font = fluid_synth_sfload(synth, soundFont.c_str(), 1);
    if (font == FLUID_FAILED) {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        throw Error("Model", 3, "FluidSynth could not load the SoundFont " + soundFont);
    }
    for (const auto& c : mlx::composer::channelSetups) {
        fluid_synth_set_channel_type(synth, c.channel, c.drums ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
        fluid_synth_program_select(synth, c.channel, font, c.bank, c.program);
    }
    std::vector<float> left(framesPerStep), right(framesPerStep);
    const double cpu = threadCpuMs();
    for (const Block& b : blocks) {
        int done = 0;
        auto next = b.events.begin();
        while (done < b.frames) {
            for (; next != b.events.end() && next->offset <= done; ++next) {
                if (next->type == MidiEvent::Type::noteOn) fluid_synth_noteon(synth, next->channel, next->data1, next->data2);
                if (next->type == MidiEvent::Type::noteOff) fluid_synth_noteoff(synth, next->channel, next->data1);
                if (next->type == MidiEvent::Type::control) fluid_synth_cc(synth, next->channel, next->data1, next->data2);
            }
            const int until = next == b.events.end() ? b.frames : std::clamp(next->offset, done + 1, b.frames);
            fluid_synth_write_float(synth, until - done, left.data(), done, 1, right.data(), done, 1);
            done = until;
        }
    }
    const double cpuMs = threadCpuMs() - cpu;
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return cpuMs;
}

// The engine's own synthesiser settings (instruments at their first note, faded channels
// ended, one reverb and chorus) on the same messages: the synthesis alone.
double runEngineSynthesiser(const std::string& soundFont, const std::vector<Block>& blocks) {
    std::ifstream file(soundFont, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw Error("Model", 3, "Could not read the SoundFont " + soundFont);
    FluidRenderer renderer(bytes, 96);
    std::vector<float> left(framesPerStep), right(framesPerStep);
    MidiEventList list;
    const double cpu = threadCpuMs();
    for (const Block& b : blocks) {
        list.clear();
        for (const MidiEvent& e : b.events) list.add(e);
        renderer.render(list, std::span(left).first(static_cast<std::size_t>(b.frames)),
                        std::span(right).first(static_cast<std::size_t>(b.frames)));
    }
    return threadCpuMs() - cpu;
}

int runBenchSynth(const std::vector<std::string>& words) {
    Arguments args(words);
    ModelFiles files = modelFiles(args, AppRuntime::resolve());
    const long long seconds = args.intOption("--seconds").value_or(60);
    const std::string soundFont = args.option("--soundfont").value_or(defaultSoundFont);
    args.rejectUnknown();
    if (seconds < 1 || seconds > 3600) usageError("--seconds must lie in 1…3600");

    std::vector<Block> blocks;
    const long long steps = seconds * 25;
    blocks.reserve(static_cast<std::size_t>(steps + 16));
    const double engineMs = runEngine(files, steps, blocks);
    const double bareMs = runBareFluidSynth(soundFont, blocks);
    const double synthMs = runEngineSynthesiser(soundFont, blocks);
    std::size_t notes = 0;
    for (const Block& b : blocks) {
        for (const MidiEvent& e : b.events) notes += e.type == MidiEvent::Type::noteOn;
    }
    printJson({{"model", files.mlxfn.filename().string()},
               {"seconds", seconds},
               {"notes", notes},
               {"engine_ms_per_second", engineMs / static_cast<double>(seconds)},
               {"bare_ms_per_second", bareMs / static_cast<double>(seconds)},
               {"ratio", engineMs / bareMs},
               {"engine_synthesiser_ms_per_second", synthMs / static_cast<double>(seconds)},
               {"synthesiser_ratio", synthMs / bareMs},
               {"target_ratio", 0.75}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(benchSynth,
               {"bench synth", "[--model small|base] [--mlxfn P --state P] [--seconds N] [--soundfont SF2]",
                "The engine's CPU per second of audio against bare FluidSynth playing the same notes.",
                orvane::cli::runBenchSynth})
