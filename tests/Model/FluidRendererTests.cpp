// The synthesiser behind the composer: instruments chosen at a channel's first note, the
// pages they were read from given back, the voices of a channel faded below hearing ended,
// released voices ended 60 dB down, the chorus resting while nothing sends to it, and the
// room fed by each channel at its own send level.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "COrvaneMLX/Kernels/Composer/FluidRenderer.h"
#include "COrvaneMLX/Kernels/Composer/Instruments.h"
#include "COrvaneMLX/Runtime/Safetensors.h"
#include "Support/TestSupport.h"

namespace orvane::mlx::composer {
namespace {

constexpr int blockFrames = 1920;

// The SoundFont the exported small model carries, mapped once for every test.
std::span<const std::uint8_t> soundFont() {
    static const SafetensorsFile file = load_safetensors(test::binaryDir() / "models/mrt2_small/mrt2_small.mlxfn");
    const Array& font = file.tensors.at("soundfont");
    return {font.data<std::uint8_t>(), font.size()};
}

MidiEvent note(int channel, int pitch, int offset = 0) {
    return {offset, MidiEvent::Type::noteOn, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(pitch), 100};
}
MidiEvent release(int channel, int pitch, int offset = 0) {
    return {offset, MidiEvent::Type::noteOff, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(pitch), 0};
}
MidiEvent control(int channel, int controller, int value, int offset = 0) {
    return {offset, MidiEvent::Type::control, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(controller),
            static_cast<std::uint8_t>(value)};
}
MidiEvent expression(int channel, int value, int offset = 0) { return control(channel, 11, value, offset); }

// Renders `blocks` blocks, the events in the first; returns the left channel.
std::vector<float> play(FluidRenderer& renderer, std::initializer_list<MidiEvent> events, int blocks = 1) {
    std::vector<float> out;
    std::vector<float> left(blockFrames), right(blockFrames);
    MidiEventList list;
    for (const MidiEvent& e : events) list.add(e);
    for (int b = 0; b < blocks; ++b) {
        renderer.render(list, left, right);
        out.insert(out.end(), left.begin(), left.end());
        list.clear();
    }
    return out;
}

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

TEST(FluidRenderer, AChannelGetsItsInstrumentAtItsFirstNoteAndSoundsAtOnce) {
    const int piano = channel::piano;
    const int organ = channel::organ;
    FluidRenderer renderer(soundFont(), 64, 0xFFFF & ~(1 << organ));
    EXPECT_EQ(renderer.channelsWithInstrument(), 0) << "no instrument before any note";

    std::vector<float> first = play(renderer, {expression(piano, 127), note(piano, 60), expression(organ, 127),
                                               note(organ, 64)}, 5);
    EXPECT_EQ(renderer.channelsWithInstrument(), 1) << "a channel the composer does not use stays empty";
    EXPECT_EQ(renderer.instrument(piano), std::pair(channelSetups[piano].bank, channelSetups[piano].program));
    EXPECT_FALSE(renderer.instrument(organ).has_value());
    EXPECT_EQ(renderer.activeVoices() > 0, true);

    // The first note sounds from its first 10 ms as loudly as the same note played later,
    // once the instrument was long in place.
    play(renderer, {release(piano, 60)}, 300);
    std::vector<float> later = play(renderer, {note(piano, 60)}, 5);
    const double early = rms(first, 0, 480), settled = rms(later, 0, 480);
    EXPECT_GT(early, 1e-3);
    EXPECT_NEAR(early / settled, 1.0, 0.1) << early << " against " << settled;

    renderer.reset();
    EXPECT_EQ(renderer.channelsWithInstrument(), 0) << "a reset starts without instruments again";
    play(renderer, {expression(piano, 127), note(piano, 60)});
    EXPECT_EQ(renderer.instrument(piano), std::pair(channelSetups[piano].bank, channelSetups[piano].program));
}

// Resident kilobytes of this process's mapping that holds `address` (from /proc/self/smaps).
long residentKilobytesOfMapping(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (line.find(':') > line.find(' ') && head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return -1;
}

TEST(FluidRenderer, ThePagesAnInstrumentIsReadFromAreGivenBackOnceLoaded) {
    // A copy of the model of this test's own, written out, so no other process maps its
    // pages (the system keeps shared pages where they are) and none of them is dirty.
    test::TempDir dir;
    const std::filesystem::path copy = dir / "model.mlxfn";
    std::filesystem::copy_file(test::binaryDir() / "models/mrt2_small/mrt2_small.mlxfn", copy);
    {
        const int fd = ::open(copy.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    const SafetensorsFile file = load_safetensors(copy);
    const Array& font = file.tensors.at("soundfont");
    FluidRenderer renderer({font.data<std::uint8_t>(), font.size()}, 64);
    const long afterLoad = residentKilobytesOfMapping(font.data<std::uint8_t>());
    ASSERT_GE(afterLoad, 0) << "the model file is mapped";

    // Each instrument's samples are read when its channel first plays: several megabytes for
    // these three, which the synthesiser copies and the mapping need not hold as well.
    std::vector<float> sound = play(renderer, {expression(channel::piano, 127), note(channel::piano, 60),
                                               expression(channel::strings, 127), note(channel::strings, 55),
                                               expression(channel::pad, 127), note(channel::pad, 48)}, 5);
    EXPECT_EQ(renderer.channelsWithInstrument(), 3);
    EXPECT_GT(rms(sound, 0, sound.size()), 1e-3) << "the instruments sound from their copies";
    const long afterNotes = residentKilobytesOfMapping(font.data<std::uint8_t>());
    EXPECT_LT(afterNotes - afterLoad, 1024) << afterLoad << " kB resident after the font's load, " << afterNotes
                                            << " kB after three instruments";
}

TEST(FluidRenderer, AChannelFadedBelowHearingEndsItsVoices) {
    struct Case {
        const char* name;
        int from, to;  // expression before and after the note
        bool voicesEnd;
    };
    const int pad = channel::pad;  // a long release: the voice would ring for seconds
    const int threshold = FluidRenderer::inaudibleExpression;
    for (const Case& c : {Case{"faded below hearing", 100, threshold - 1, true},
                          Case{"quiet but heard", 100, threshold, false},
                          Case{"rising from silence", 0, 100, false},
                          Case{"staying silent", 0, 0, false}}) {
        SCOPED_TRACE(c.name);
        FluidRenderer renderer(soundFont(), 64);
        play(renderer, {expression(pad, c.from), note(pad, 60), release(pad, 60, blockFrames - 1)}, 2);
        ASSERT_GT(renderer.activeVoices(), 0);
        play(renderer, {expression(pad, c.to)});
        EXPECT_EQ(renderer.activeVoices() == 0, c.voicesEnd) << renderer.activeVoices() << " voices";
    }
}

double decibels(double amplitude) { return 20.0 * std::log10(std::max(amplitude, 1e-12)); }

// A released note ends once it lies 60 dB below its loudest, well before FluidSynth's own
// end near −90 dB; what is cut away is never louder than that.
TEST(FluidRenderer, AReleasedVoiceEndsSixtyDecibelsDown) {
    // A pad, strings, and a brushed ride cymbal (a 19 s release).
    for (const int channel : {channel::pad, channel::strings, channel::brushKit}) {
        SCOPED_TRACE(channel);
        FluidRenderer renderer(soundFont(), 64);
        // Dry, so that what is heard after the voice is not the room's tail.
        std::vector<float> out = play(renderer, {expression(channel, 127), control(channel, 91, 0), control(channel, 93, 0),
                                                 note(channel, channel == channel::brushKit ? 51 : 60)}, 25);
        ASSERT_GT(renderer.activeVoices(), 0);
        std::vector<float> tail = play(renderer, {release(channel, channel == channel::brushKit ? 51 : 60)}, 1);
        int blocks = 1;
        for (; renderer.activeVoices() > 0 && blocks < 2000; ++blocks) {
            const std::vector<float> more = play(renderer, {}, 1);
            tail.insert(tail.end(), more.begin(), more.end());
        }
        ASSERT_EQ(renderer.activeVoices(), 0) << "still sounding after 80 s";
        double peak = 0;
        for (std::size_t b = 0; b + blockFrames <= out.size(); b += blockFrames) peak = std::max(peak, rms(out, b, b + blockFrames));
        // The last 40 ms before the voice ended, against the note at its loudest.
        const double last = rms(tail, tail.size() - 2 * blockFrames, tail.size() - blockFrames);
        const double below = decibels(peak) - decibels(last);
        EXPECT_GE(below, ReleasedVoiceCuller::fallDb - 3) << "ended while still heard";
        EXPECT_LE(below, 80.0) << "rang on below hearing (" << blocks * 40 << " ms of release)";
    }
}

TEST(FluidRenderer, TheChorusRestsWhileNothingSendsToIt) {
    const int piano = channel::piano;          // no chorus
    const int organ = channel::organ;          // a rotating speaker's shimmer
    ASSERT_EQ(channelSetups[piano].chorus, 0);
    ASSERT_GT(channelSetups[organ].chorus, 0);
    FluidRenderer renderer(soundFont(), 64);
    play(renderer, {expression(piano, 127), note(piano, 60)}, 10);
    EXPECT_FALSE(renderer.chorusActive()) << "only a channel without chorus sounds";

    play(renderer, {expression(organ, 127), note(organ, 64, 100)});
    EXPECT_TRUE(renderer.chorusActive()) << "a note that sends to it wakes it at once";
    play(renderer, {release(organ, 64)}, 10);
    EXPECT_TRUE(renderer.chorusActive()) << "its release still sends to it";
    for (int b = 0; b < 1000 && renderer.chorusActive(); ++b) play(renderer, {});
    EXPECT_FALSE(renderer.chorusActive()) << "the organ died away";

    // And what it does is heard: the organ with its chorus and without.
    const auto organNote = [&](int chorus) {
        FluidRenderer alone(soundFont(), 64);
        return play(alone, {control(organ, 91, 0), control(organ, 93, chorus), expression(organ, 127), note(organ, 64)}, 10);
    };
    const std::vector<float> dry = organNote(0), wet = organNote(channelSetups[organ].chorus);
    double direct = 0, chorus = 0;
    for (std::size_t i = 0; i < dry.size(); ++i) {
        direct += double(dry[i]) * dry[i];
        chorus += (double(wet[i]) - dry[i]) * (double(wet[i]) - dry[i]);
    }
    EXPECT_GT(chorus, direct * 1e-3) << "the chorus never reached the mix";

    // A send raised on a sounding channel wakes it too.
    play(renderer, {control(piano, 93, 40)});
    EXPECT_TRUE(renderer.chorusActive());
}

// A ride cymbal played on every beat: its old strokes let go once it has been struck again
// often enough, rather than ringing on by the dozen under the new ones.
TEST(FluidRenderer, ADrumStruckAgainLetsItsOldStrokesGo) {
    FluidRenderer renderer(soundFont(), 64);
    play(renderer, {expression(channel::brushKit, 127), note(channel::brushKit, 51), release(channel::brushKit, 51, 960)});
    const int perStroke = renderer.activeVoices();
    ASSERT_GT(perStroke, 0);
    int most = 0;
    for (int stroke = 1; stroke < 16; ++stroke) {
        play(renderer, {}, 5);  // a stroke every 240 ms
        play(renderer, {note(channel::brushKit, 51), release(channel::brushKit, 51, 960)});
        most = std::max(most, renderer.activeVoices());
    }
    // The strokes kept, the newest, and one fading out.
    EXPECT_LE(most, (ReleasedVoiceCuller::restrikesHeard + 2) * perStroke) << perStroke << " voices a stroke";
    // A stroke on its own rings much longer than those strokes took: they did not end by
    // themselves.
    FluidRenderer alone(soundFont(), 64);
    play(alone, {expression(channel::brushKit, 127), note(channel::brushKit, 51), release(channel::brushKit, 51, 960)});
    int blocks = 1;
    for (; alone.activeVoices() > 0 && blocks < 2000; ++blocks) play(alone, {});
    EXPECT_GT(blocks * 40, 2 * 240 * (ReleasedVoiceCuller::restrikesHeard + 1)) << "a lone stroke rings " << blocks * 40 << " ms";
}

// One piano note and its tail with the given reverb sends on the piano and the guitar (the
// guitar plays nothing).
std::vector<float> pianoNote(int pianoSend, int guitarSend) {
    FluidRenderer renderer(soundFont(), 64);
    return play(renderer,
                {control(channel::piano, 91, pianoSend), control(channel::guitar, 91, guitarSend),
                 expression(channel::piano, 127), note(channel::piano, 72), release(channel::piano, 72, 4800)},
                40);
}

double energyOfDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum;
}

TEST(FluidRenderer, EachChannelSendsToTheRoomAtItsOwnLevel) {
    const std::vector<float> dry = pianoNote(0, 0);
    double direct = 0;
    for (float v : dry) direct += double(v) * v;
    ASSERT_GT(direct, 0.0);

    EXPECT_EQ(energyOfDifference(pianoNote(0, 127), dry), 0.0) << "another channel's send reached the piano";
    const double full = energyOfDifference(pianoNote(127, 0), dry);
    const double half = energyOfDifference(pianoNote(64, 0), dry);
    const double belowDirect = 10 * std::log10(direct / full);
    EXPECT_GT(belowDirect, 6.0) << "a full send drowns the note";
    EXPECT_LT(belowDirect, 30.0) << "a full send is not heard";
    EXPECT_NEAR(10 * std::log10(full / half), 20 * std::log10(127.0 / 64.0), 0.3) << "the send does not follow its level";
}

}  // namespace
}  // namespace orvane::mlx::composer
