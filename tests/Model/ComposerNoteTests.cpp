// The composer's own notes under the real conductor, station styles decoded through the
// exported model's style table: chord changes on bar lines, motifs that come back, chords
// with dynamics, and an arrangement that does not repeat with the conductor's cycle.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "COrvaneMLX/Kernels/Composer/Composer.h"
#include "COrvaneMLX/Kernels/Composer/StyleTable.h"
#include "COrvaneMLX/Runtime/Safetensors.h"
#include "Engine/MusicCoCaRVQ.h"
#include "Engine/StationEmbeddingStore.h"
#include "Harmony/HarmonicConductor.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

using namespace mlx::composer;

struct StyleAssets {
    mlx::SafetensorsFile model = mlx::load_safetensors(test::binaryDir() / "models/mrt2_small/mrt2_small.mlxfn");
    const mlx::Array& tableArray = model.tensors.at("style_table");
    StyleTable table{{tableArray.data<float>(), tableArray.size()}};
    MusicCoCaRVQ rvq = MusicCoCaRVQ::load(test::sourceDir() / "app/Resources/assets/musiccoca_rvq6.f16");
    StationEmbeddingStore store = StationEmbeddingStore::load(test::sourceDir() / "app/Resources/assets/station_embeddings.json");
};

const StyleAssets& assets() {
    static const StyleAssets a;
    return a;
}

struct NoteOn {
    int frame, offset, channel, pitch, velocity;
    NoteTable::Role role;
    int scaleMask;  // the scale the conductor asked for
};

struct ChordSpan {
    int startFrame;
    int tones;  // the conductor's chord tones, a bit per pitch class
    int scaleMask;
    int halfBarsPerChord = 0;  // the composer's bar lock once the chord began
};

struct BarLine {
    int sample;  // absolute sample of the line
    bool whole;  // a bar line, not a half-bar line
};

// What the composer played over `frames` frames of one station's anchor at a fixed pace.
struct Performance {
    std::vector<NoteOn> notes;
    std::vector<ChordSpan> chords;
    std::vector<BarLine> barLines;  // each bar and half-bar line
};

Performance perform(const std::string& station, const std::string& anchor, double pace, int frames,
                    Variant variant = Variant::small) {
    const StyleAssets& a = assets();
    const auto style = a.rvq.tokenize(a.store.anchors(station)->at(anchor)[0]);
    HarmonicConductor conductor(0);
    Composer composer(variant);
    ComposerState state;
    MidiEventList events;
    std::vector<std::int32_t> slots(141, 6);
    for (int i = 0; i < 6; ++i) slots[static_cast<std::size_t>(i)] = style[static_cast<std::size_t>(i)] + 7;
    Performance out;
    int lastTones = 0;
    for (int f = 0; f < frames; ++f) {
        FrameGuidance g = conductor.nextFrame(station, pace, 0.5);
        int tones = 0;
        for (int p = 0; p < 128; ++p) {
            const std::int32_t code = g.notes[static_cast<std::size_t>(p)];
            slots[static_cast<std::size_t>(12 + p)] = code >= 0 ? code + 7 : 6;
            if (code >= 2) tones |= 1 << (p % 12);
        }
        FrameConditioning c;
        c.full = TokenFrame::decode(slots, a.table);
        const bool chordStarts = tones && tones != lastTones;
        if (chordStarts) out.chords.push_back({f, tones, c.full.scaleMask});
        if (tones) lastTones = tones;
        c.temperature = 0.94f;
        c.topK = 26;
        c.cfgNotes = g.noteStrength;
        events.clear();
        const int ticksBefore = state.clock.tick;
        composer.step(c, state, events);
        if (chordStarts) out.chords.back().halfBarsPerChord = state.clock.halfBarsPerChord;
        if (state.clock.barLineOffset >= 0) {
            // The line is the last sixteenth on the half-bar grid among this block's ticks (or
            // the previous block's last one, which a chord change just after it takes over).
            int line = state.clock.tick - 1;
            while (line > ticksBefore - 1 && line % 8 != 0) --line;
            out.barLines.push_back({f * Composer::blockFrames + state.clock.barLineOffset, line % 16 == 0});
        }
        for (const MidiEvent& e : events) {
            if (e.type != MidiEvent::Type::noteOn) continue;
            // The part the composer played the note in (a melody note on a key of the ringing
            // chord leaves the key the chord's in its table).
            const auto role = static_cast<NoteTable::Role>(e.line);
            out.notes.push_back({f, e.offset, e.channel, e.data1, e.data2, role, c.full.scaleMask});
        }
    }
    return out;
}

TEST(ComposerNotes, ChordChangesLandOnBarLines) {
    struct Case {
        const char* station;
        const char* anchor;
        double pace;
    };
    for (const Case& c : {Case{"warm-analog", "evening", 0.5}, Case{"jazz", "energy", 0.7}, Case{"classical", "late_night", 0.3},
                          Case{"ambient", "late_night", 0.5}, Case{"lofi-hiphop", "energy", 0.9}}) {
        SCOPED_TRACE(std::string(c.station) + " at pace " + std::to_string(c.pace));
        Performance p = perform(c.station, c.anchor, c.pace, 25 * 150);
        int onBar = 0, counted = 0;
        // The first two changes teach the composer the chord length.
        for (std::size_t i = 2; i < p.chords.size(); ++i) {
            const int change = p.chords[i].startFrame * Composer::blockFrames;
            ++counted;
            // Within 10 ms of a bar line; of a half-bar line only where a chord lasts half a bar.
            const bool halfBarsCount = p.chords[i].halfBarsPerChord % 2 == 1;
            onBar += std::any_of(p.barLines.begin(), p.barLines.end(), [&](const BarLine& b) {
                return (b.whole || halfBarsCount) && std::abs(b.sample - change) <= 480;
            });
        }
        ASSERT_GT(counted, 20);
        EXPECT_GE(static_cast<double>(onBar) / counted, 0.9) << onBar << " of " << counted << " changes on a bar line";
    }
}

// Share of three-interval patterns of a melody that already occurred in the 48 before.
double recurrence(const std::vector<int>& intervals) {
    int repeats = 0, total = 0;
    for (std::size_t i = 3; i < intervals.size(); ++i) {
        const auto pattern = std::make_tuple(intervals[i - 3], intervals[i - 2], intervals[i - 1]);
        ++total;
        for (std::size_t j = i > 51 ? i - 48 : 3; j < i; ++j) {
            if (std::make_tuple(intervals[j - 3], intervals[j - 2], intervals[j - 1]) == pattern) {
                ++repeats;
                break;
            }
        }
    }
    return total ? static_cast<double>(repeats) / total : 0;
}

TEST(ComposerNotes, MotifsComeBackFarMoreThanChance) {
    for (const auto& [station, anchor] : std::vector<std::pair<std::string, std::string>>{
             {"warm-analog", "evening"}, {"jazz", "energy"}, {"acoustic", "energy"}}) {
        SCOPED_TRACE(station);
        Performance p = perform(station, anchor, 0.5, 25 * 240);
        // The melody in scale tones: a motif moved to another chord keeps its steps.
        std::vector<int> melody;
        for (const NoteOn& n : p.notes) {
            if (n.role != NoteTable::melody) continue;
            int steps = 0;
            for (int q = 0; q < n.pitch; ++q) steps += (n.scaleMask >> (q % 12)) & 1;
            melody.push_back(steps);
        }
        ASSERT_GT(melody.size(), 150u);
        std::vector<int> intervals;
        for (std::size_t i = 1; i < melody.size(); ++i) intervals.push_back(melody[i] - melody[i - 1]);
        const double real = recurrence(intervals);
        double shuffled = 0;
        std::mt19937 shuffle(7);
        for (int run = 0; run < 5; ++run) {
            std::vector<int> s = intervals;
            std::shuffle(s.begin(), s.end(), shuffle);
            shuffled += recurrence(s) / 5;
        }
        // Drawn note by note, a melody's patterns recur as often as its shuffled intervals do.
        EXPECT_GT(real, 1.6 * shuffled) << "patterns recur at " << real << ", shuffled at " << shuffled;
    }
}

TEST(ComposerNotes, SustainedChordsBreathe) {
    Performance p = perform("ambient", "late_night", 0.5, 25 * 180);
    std::vector<double> velocities;
    for (const NoteOn& n : p.notes) {
        if (n.role == NoteTable::harmony && n.channel == channel::pad && n.pitch >= 48) velocities.push_back(n.velocity);
    }
    ASSERT_GT(velocities.size(), 60u);
    double mean = 0, square = 0;
    for (double v : velocities) mean += v / static_cast<double>(velocities.size());
    for (double v : velocities) square += (v - mean) * (v - mean) / static_cast<double>(velocities.size());
    EXPECT_GE(std::sqrt(square), 4.0) << "sustained chords at one velocity";
}

// Where the style names a choir it sings its own part over the pad, in the register where
// voices carry and not softer than the pad, rather than doubling the pad's notes, which
// swallow it.
TEST(ComposerNotes, TheChoirSingsAboveThePad) {
    Performance p = perform("ambient", "evening", 0.5, 25 * 120);
    std::vector<int> choir, pad;
    double choirVelocity = 0, padVelocity = 0;
    for (const NoteOn& n : p.notes) {
        if (n.role != NoteTable::harmony) continue;
        if (n.channel == channel::choir) {
            choir.push_back(n.pitch);
            choirVelocity += n.velocity;
        }
        if (n.channel == channel::pad && n.pitch >= 48) {  // the chord, not the low foundation
            pad.push_back(n.pitch);
            padVelocity += n.velocity;
        }
    }
    ASSERT_GT(choir.size(), 30u) << "the choir is silent";
    ASSERT_GT(pad.size(), 30u);
    auto median = [](std::vector<int> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    EXPECT_GE(*std::min_element(choir.begin(), choir.end()), 60);
    EXPECT_GE(median(choir), median(pad) + 4);
    EXPECT_GE(choirVelocity / static_cast<double>(choir.size()), padVelocity / static_cast<double>(pad.size()));
}

// Every chord's notes as (channel, pitch), for comparing chords with the same tones.
std::vector<std::set<std::pair<int, int>>> notesPerChord(const Performance& p) {
    std::vector<std::set<std::pair<int, int>>> sets(p.chords.size());
    std::size_t chord = 0;
    for (const NoteOn& n : p.notes) {
        while (chord + 1 < p.chords.size() && p.chords[chord + 1].startFrame <= n.frame) ++chord;
        if (n.role != NoteTable::drums) sets[chord].insert({n.channel, n.pitch});
    }
    return sets;
}

double jaccard(const std::set<std::pair<int, int>>& a, const std::set<std::pair<int, int>>& b) {
    std::size_t both = 0;
    for (const auto& x : a) both += b.count(x);
    const std::size_t either = a.size() + b.size() - both;
    return either ? static_cast<double>(both) / static_cast<double>(either) : 1.0;
}

TEST(ComposerNotes, TheArrangementDoesNotRepeatWithTheConductorsCycle) {
    Performance p = perform("warm-analog", "evening", 0.5, 25 * 60 * 32);
    // The conductor's cycle: the shortest period of its chord sequence.
    std::size_t period = 0;
    for (std::size_t lag = 8; lag < p.chords.size() / 2 && !period; ++lag) {
        bool repeats = true;
        for (std::size_t i = 0; i + lag < p.chords.size() && repeats; ++i) repeats = p.chords[i].tones == p.chords[i + lag].tones;
        if (repeats) period = lag;
    }
    ASSERT_GT(period, 0u) << "the conductor's chords never repeat";
    const auto sets = notesPerChord(p);
    // Chords with the same tones in the same key a cycle apart against the same chords at
    // other distances.
    double atCycle = 0, elsewhere = 0;
    int nCycle = 0, nElsewhere = 0;
    for (std::size_t i = 0; i + 1 < p.chords.size(); ++i) {
        for (std::size_t j = i + 1; j + 1 < p.chords.size(); ++j) {
            if (p.chords[i].tones != p.chords[j].tones || p.chords[i].scaleMask != p.chords[j].scaleMask) continue;
            const double s = jaccard(sets[i], sets[j]);
            if ((j - i) % period == 0) {
                atCycle += s;
                ++nCycle;
            } else {
                elsewhere += s;
                ++nElsewhere;
            }
        }
    }
    ASSERT_GT(nCycle, 10);
    ASSERT_GT(nElsewhere, 10);
    EXPECT_LE(atCycle / nCycle, elsewhere / nElsewhere + 0.03)
        << "a cycle of " << period << " chords: " << atCycle / nCycle << " alike against " << elsewhere / nElsewhere;
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A stream's first chord (a session's start, a new station's) is struck at the style's own
// strength: it follows no rest of the band's, so the softer entry after a thin stretch does
// not hold it down, and the new station is heard at once.
TEST(ComposerNotes, AStreamStartsAtTheStylesOwnStrength) {
    for (const auto& [station, anchor] : std::vector<std::pair<std::string, std::string>>{
             {"lofi-hiphop", "focus"}, {"jazz", "focus"}, {"classical", "late_night"}}) {
        SCOPED_TRACE(station + "/" + anchor);
        Performance p = perform(station, anchor, 0.5, 2);
        int loudest = 0;
        for (const NoteOn& n : p.notes) {
            if (n.frame == 0 && n.role != NoteTable::drums) loudest = std::max(loudest, n.velocity);
        }
        EXPECT_GE(loudest, 60) << "the first chord enters as if out of a rest";
    }
}

// A station switch as the composer hears it: the style tokens jump from one station's
// anchor to another's. The old station's voices must stop at once (nothing of it is left
// sounding) and the new one's first notes follow at once, in the chord still sounding.
TEST(ComposerNotes, AStationSwitchIsTheNewStationAtOnce) {
    const StyleAssets& a = assets();
    auto slotsOf = [&](const std::string& station) {
        const auto* stored = a.store.anchors(station);
        EXPECT_NE(stored, nullptr) << station << " has no stored anchors";
        if (!stored) return std::vector<std::int32_t>(141, 6);
        const auto& anchors = *stored;
        const auto style = a.rvq.tokenize(anchors.begin()->second[0]);
        std::vector<std::int32_t> slots(141, 6);
        for (int i = 0; i < 6; ++i) slots[static_cast<std::size_t>(i)] = style[static_cast<std::size_t>(i)] + 7;
        return slots;
    };
    constexpr int switchFrame = 25 * 40;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"warm-analog", "acoustic"},
                                                                                   {"lofi-hiphop", "jazz"},
                                                                                   {"ambient", "jazz"},
                                                                                   {"jazz", "classical"},
                                                                                   {"classical", "lofi-hiphop"}}) {
        SCOPED_TRACE(from + " to " + to);
        HarmonicConductor conductor(0);
        Composer composer(Variant::small);
        ComposerState state;
        MidiEventList events;
        int soundsOff = 0, switchesBefore = 0, firstNewNote = -1;
        const std::vector<std::int32_t> fromSlots = slotsOf(from), toSlots = slotsOf(to);
        for (int f = 0; f < switchFrame + 50; ++f) {
            const std::string& station = f < switchFrame ? from : to;
            std::vector<std::int32_t> slots = f < switchFrame ? fromSlots : toSlots;
            FrameGuidance g = conductor.nextFrame(station, 0.5, 0.5);
            for (int p = 0; p < 128; ++p) {
                const std::int32_t code = g.notes[static_cast<std::size_t>(p)];
                slots[static_cast<std::size_t>(12 + p)] = code >= 0 ? code + 7 : 6;
            }
            FrameConditioning c;
            c.full = TokenFrame::decode(slots, a.table);
            c.temperature = 0.94f;
            c.topK = 26;
            c.cfgNotes = g.noteStrength;
            events.clear();
            composer.step(c, state, events);
            int cuts = 0;
            for (const MidiEvent& e : events) {
                if (e.type == MidiEvent::Type::control && e.data1 == 120) ++cuts;
                if (e.type == MidiEvent::Type::noteOn && f >= switchFrame && firstNewNote < 0) firstNewNote = f - switchFrame;
            }
            if (f < switchFrame) switchesBefore += cuts > 0;
            if (f == switchFrame) soundsOff = cuts;
            if (f == switchFrame) {
                for (const NoteTable::Note& n : state.notes.notes) {
                    EXPECT_TRUE(n.role == NoteTable::free || n.remaining >= 0) << "a note of the old station holds on";
                }
            }
        }
        std::printf("%s to %s: first new note after %d ms\n", from.c_str(), to.c_str(), firstNewNote * 40);
        EXPECT_EQ(switchesBefore, 0) << "a steady station was taken for a switch";
        EXPECT_EQ(soundsOff, 16) << "the old station's voices and tails ring on";
        EXPECT_GE(firstNewNote, 0);
        // The engine plays 0.75 s of the old stream before the new: the composer has no more
        // than a few frames if the listener is to hear the new station within a second.
        EXPECT_LT(firstNewNote, 6) << "the new station's first notes come too late";
    }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Share of the melody's six-note figures (as five intervals) that were heard before, at
// any distance: a theme that returns shows up here, a line that only wanders does not.
double sixGramRecurrence(const Performance& p) {
    std::vector<int> pitches;
    for (const NoteOn& n : p.notes) {
        if (n.role == NoteTable::melody) pitches.push_back(n.pitch);
    }
    std::set<std::vector<int>> heard;
    int repeats = 0, total = 0;
    for (std::size_t i = 5; i < pitches.size(); ++i) {
        std::vector<int> figure;
        for (std::size_t j = i - 4; j <= i; ++j) figure.push_back(pitches[j] - pitches[j - 1]);
        ++total;
        repeats += heard.count(figure) > 0;
        heard.insert(figure);
    }
    return total ? static_cast<double>(repeats) / total : 0;
}

// Ten minutes of drummed stations: a theme that comes back, and drums that rest (ten
// seconds without a hit) in every five minutes.
TEST(ComposerNotes, TenMinutesHoldAReturningThemeAndDrumsThatBreathe) {
    for (const auto& [station, anchor] : std::vector<std::pair<std::string, std::string>>{
             {"lofi-hiphop", "energy"}, {"jazz", "energy"}, {"warm-analog", "energy"}}) {
        SCOPED_TRACE(station);
        const Performance p = perform(station, anchor, 0.6, 25 * 600);
        const double recurring = sixGramRecurrence(p);
        std::printf("%s: six-note figures heard before %.3f\n", station.c_str(), recurring);
        // Without a returning theme these stations stay at 0.066 to 0.074.
        EXPECT_GE(recurring, 0.08) << "no figure of the melody comes back";
        std::vector<int> drumFrames;
        for (const NoteOn& n : p.notes) {
            if (n.channel == channel::drumKit || n.channel == channel::brushKit) drumFrames.push_back(n.frame);
        }
        ASSERT_GT(drumFrames.size(), 100u) << "no drums to rest";
        for (int window = 0; window < 2; ++window) {
            const int from = window * 25 * 300, to = from + 25 * 300;
            int longest = 0, last = from;
            for (int f : drumFrames) {
                if (f < from || f >= to) continue;
                longest = std::max(longest, f - last);
                last = f;
            }
            longest = std::max(longest, to - last);
            EXPECT_GE(longest, 25 * 10) << "minutes " << window * 5 << " to " << window * 5 + 5 << " never rest";
        }
    }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The conductor's cycle in chords: the shortest lag at which its chord sequence repeats.
std::size_t conductorCycle(const Performance& p) {
    for (std::size_t lag = 8; lag < p.chords.size() / 2; ++lag) {
        bool repeats = true;
        for (std::size_t i = 0; i + lag < p.chords.size() && repeats; ++i) repeats = p.chords[i].tones == p.chords[i + lag].tones;
        if (repeats) return lag;
    }
    return 0;
}

// The chord voices and the bass over the same chord one conductor's cycle later: the
// conductor repeats its chords, the composer voices them anew (register, inversion, open or
// close, the bass's octave). Voiced on the conductor's octaves, 58 % of the bass's notes and
// most of the chord's came back a cycle later.
TEST(ComposerNotes, TheSameChordACycleLaterIsVoicedAnew) {
    const Performance p = perform("warm-analog", "evening", 0.5, 25 * 60 * 32);
    const std::size_t cycle = conductorCycle(p);
    ASSERT_GT(cycle, 0u) << "the conductor's chords never repeat";
    // Per chord: the harmony and bass notes struck in its first 200 ms (the voicing).
    std::vector<std::set<std::pair<int, int>>> voicings(p.chords.size());
    std::size_t chord = 0;
    for (const NoteOn& n : p.notes) {
        while (chord + 1 < p.chords.size() && p.chords[chord + 1].startFrame <= n.frame) ++chord;
        if ((n.role == NoteTable::harmony || n.role == NoteTable::bass) && n.frame - p.chords[chord].startFrame < 5) {
            voicings[chord].insert({n.channel, n.pitch});
        }
    }
    double again = 0;
    int counted = 0;
    // From the second cycle on: the opening section keeps the conductor's own voicing.
    for (std::size_t i = cycle; i + cycle < p.chords.size(); ++i) {
        if (voicings[i].empty()) continue;
        std::size_t same = 0;
        for (const auto& note : voicings[i]) same += voicings[i + cycle].count(note);
        again += static_cast<double>(same) / static_cast<double>(voicings[i].size());
        ++counted;
    }
    ASSERT_GT(counted, 20);
    std::printf("a cycle of %zu chords: %.2f of a chord's notes come back a cycle later\n", cycle, again / counted);
    EXPECT_LE(again / counted, 0.35) << "the arrangement repeats with the conductor's cycle";
}

// Drummed music rests (ten seconds without a drum) at least every 200 s or so, for as long
// as it plays, and so in every five minutes: a rest once waited for a section boundary,
// and two long sections let the drums play for over five minutes.
TEST(ComposerNotes, DrumsRestAtLeastEveryFewMinutesForAsLongAsTheyPlay) {
    struct Case {
        const char* station;
        double pace;
    };
    for (const Case& c : {Case{"warm-analog", 0.6}, Case{"lofi-hiphop", 0.6}, Case{"jazz", 0.4}, Case{"lofi-hiphop", 0.9},
                          Case{"jazz", 0.8}}) {
        SCOPED_TRACE(std::string(c.station) + " at pace " + std::to_string(c.pace));
        const Performance p = perform(c.station, "energy", c.pace, 25 * 60 * 45);
        std::vector<int> drumFrames;
        for (const NoteOn& n : p.notes) {
            if (n.channel == channel::drumKit || n.channel == channel::brushKit) drumFrames.push_back(n.frame);
        }
        ASSERT_GT(drumFrames.size(), 1000u) << "no drums to rest";
        drumFrames.push_back(25 * 60 * 45);
        // The longest stretch of drumming between two rests (gaps of ten seconds or more).
        int longest = 0, since = 0;
        for (std::size_t i = 1; i < drumFrames.size(); ++i) {
            if (drumFrames[i] - drumFrames[i - 1] >= 25 * 10) {
                longest = std::max(longest, drumFrames[i - 1] - since);
                since = drumFrames[i];
            }
        }
        std::printf("%s at pace %.1f: drums for at most %d s without a rest\n", c.station, c.pace, longest / 25);
        EXPECT_LE(longest, 25 * 240) << "the drums play on for " << longest / 25 << " s without a rest";
    }
}

// Calm music (a night anchor, a slow pace) still moves: a line and the chord broken into
// single notes, not a held chord changing every few seconds. The stations once played
// 0.3 to 0.9 onsets a second at dawn.
TEST(ComposerNotes, CalmMusicMovesRatherThanDrones) {
    for (const auto& [station, anchor] : std::vector<std::pair<std::string, std::string>>{
             {"warm-analog", "late_night"}, {"ambient", "late_night"}, {"classical", "late_night"}}) {
        SCOPED_TRACE(station);
        const Performance p = perform(station, anchor, 0.2, 25 * 240);
        std::set<int> onsets;  // 40 ms frames with a note starting
        int longestGap = 0, last = 25 * 20;
        for (const NoteOn& n : p.notes) {
            if (n.frame < 25 * 20 || n.role == NoteTable::drums) continue;  // past the first chord's settling
            onsets.insert(n.frame);
            longestGap = std::max(longestGap, n.frame - last);
            last = n.frame;
        }
        const double perSecond = static_cast<double>(onsets.size()) / 220.0;
        std::printf("%s: %.2f onsets a second, longest gap %.1f s\n", station.c_str(), perSecond, longestGap / 25.0);
        EXPECT_GE(perSecond, 1.2) << "a near-drone";
        EXPECT_LE(perSecond, 4.0) << "calm music that is busy";
    }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A swinging trio changes who leads: the piano, a chorus of the bass now and then, and the
// vibraphone the jazz station promises sitting in (it never played).
TEST(ComposerNotes, ASwingingTrioTradesTheLead) {
    const Performance p = perform("jazz", "energy", 0.6, 25 * 600);
    std::map<int, int> leadNotes;  // melody notes per channel
    for (const NoteOn& n : p.notes) {
        if (n.role == NoteTable::melody) ++leadNotes[n.channel];
    }
    std::printf("melody notes: piano %d, vibraphone %d, upright bass %d\n", leadNotes[channel::piano],
                leadNotes[channel::vibraphone], leadNotes[channel::uprightBass]);
    EXPECT_GT(leadNotes[channel::piano], 200);
    EXPECT_GT(leadNotes[channel::vibraphone], 50) << "the vibraphone never leads";
    EXPECT_GT(leadNotes[channel::uprightBass], 20) << "the bass never leads";
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Every station states a motif and brings it back within ten minutes, at a calm hour too:
// there the line is sparse, and with motifs of two or three notes, each period played once,
// four of these six stayed at 0.13 to 0.20 (0.27 to 0.47 now).
TEST(ComposerNotes, EveryStationBringsItsMotifBackAtAnyHour) {
    struct Case {
        const char* station;
        const char* anchor;
        double pace;
    };
    for (const Case& c : {Case{"classical", "focus", 0.5}, Case{"classical", "late_night", 0.2}, Case{"jazz", "late_night", 0.2},
                          Case{"lofi-hiphop", "late_night", 0.2}, Case{"warm-analog", "late_night", 0.2},
                          Case{"acoustic", "late_night", 0.2}}) {
        SCOPED_TRACE(std::string(c.station) + " " + c.anchor);
        const Performance p = perform(c.station, c.anchor, c.pace, 25 * 600);
        const double recurring = sixGramRecurrence(p);
        std::printf("%s %s: six-note figures heard before %.3f\n", c.station, c.anchor, recurring);
        EXPECT_GE(recurring, 0.2) << "the melody's figures do not come back";
    }
}

// The tones sounding over a chord, as pitch classes, with the lowest apart: what a chord
// sounds like in any register.
struct ChordSound {
    int classes = 0;  // a bit per pitch class
    int lowest = -1;  // the lowest pitch class
    bool operator==(const ChordSound&) const = default;
};

// The conductor repeats its chords; the composer's sound over them must not: over the same
// chord a cycle later it picks other colours (a sixth, a seventh, a ninth) and another bass
// tone (an inversion). Voiced only from the chord's own tones over its root, 36 % of the
// chords sounded the same tones over the same bass as a cycle before (17 % now).
TEST(ComposerNotes, TheSameChordACycleLaterSoundsOtherTones) {
    // With a bass, and without one, where a low note of the chord voice stands in for it.
    for (const auto& [station, anchor] : std::vector<std::pair<std::string, std::string>>{{"warm-analog", "evening"},
                                                                                          {"classical", "focus"}}) {
        SCOPED_TRACE(station);
        const Performance p = perform(station, anchor, 0.5, 25 * 60 * 32);
        const std::size_t cycle = conductorCycle(p);
        ASSERT_GT(cycle, 0u) << "the conductor's chords never repeat";
        std::vector<ChordSound> sounds(p.chords.size());
        std::vector<int> lowestPitch(p.chords.size(), 128);
        std::size_t chord = 0;
        for (const NoteOn& n : p.notes) {
            while (chord + 1 < p.chords.size() && p.chords[chord + 1].startFrame <= n.frame) ++chord;
            if (n.role != NoteTable::harmony && n.role != NoteTable::bass && n.role != NoteTable::comp) continue;
            sounds[chord].classes |= 1 << (n.pitch % 12);
            if (n.pitch < lowestPitch[chord]) {
                lowestPitch[chord] = n.pitch;
                sounds[chord].lowest = n.pitch % 12;
            }
        }
        int same = 0, counted = 0;
        // From the second cycle on: the opening section keeps the conductor's own voicing.
        for (std::size_t i = cycle; i + cycle + 1 < p.chords.size(); ++i) {
            if (sounds[i].lowest < 0 || sounds[i + cycle].lowest < 0) continue;
            ++counted;
            same += sounds[i] == sounds[i + cycle];
        }
        ASSERT_GT(counted, 100);
        const double share = static_cast<double>(same) / counted;
        std::printf("%s, a cycle of %zu chords: %.2f of the chords sound the same tones a cycle later\n", station.c_str(), cycle,
                    share);
        EXPECT_LE(share, 0.27) << "the chords sound as they did a cycle before";
    }
}

// What a station's description promises is what plays, over ten minutes of each anchor the
// promise rests on: acoustic's guitars with soft strings and a little piano (a guitar-led
// style used to leave the piano out altogether), jazz's trio with vibraphone and brushes.
TEST(ComposerNotes, AStationPlaysWhatItsDescriptionPromises) {
    struct Promise {
        const char* station;
        const char* anchor;
        const char* part;
        int channel;
    };
    const std::vector<Promise> promises{
        {"acoustic", "evening", "guitar", channel::guitar},      {"acoustic", "evening", "strings", channel::strings},
        {"acoustic", "evening", "piano", channel::piano},        {"acoustic", "late_night", "piano", channel::piano},
        {"jazz", "energy", "piano", channel::piano},             {"jazz", "energy", "vibraphone", channel::vibraphone},
        {"jazz", "energy", "upright bass", channel::uprightBass}, {"jazz", "energy", "brushes", channel::brushKit},
    };
    std::map<std::pair<std::string, std::string>, std::map<int, int>> played;  // notes per channel
    for (const Promise& promise : promises) {
        auto& notes = played[{promise.station, promise.anchor}];
        if (notes.empty()) {
            for (const NoteOn& n : perform(promise.station, promise.anchor, 0.5, 25 * 600).notes) ++notes[n.channel];
        }
        const int count = notes[promise.channel];
        std::printf("%s (%s): %d notes of %s\n", promise.station, promise.anchor, count, promise.part);
        EXPECT_GE(count, 20) << promise.station << " at its " << promise.anchor << " anchor plays no " << promise.part;
    }
    // Jazz's drums are brushed, even at its liveliest (it used to take up sticks there 96 % of
    // the time); sticks only drive a section that lifts.
    const auto& jazz = played[{"jazz", "energy"}];
    std::printf("jazz (energy): %d brushed and %d stick strokes\n", jazz.at(channel::brushKit), jazz.count(channel::drumKit) ? jazz.at(channel::drumKit) : 0);
    EXPECT_GT(jazz.at(channel::brushKit), 2 * (jazz.count(channel::drumKit) ? jazz.at(channel::drumKit) : 0)) << "jazz plays sticks";
}

}  // namespace
}  // namespace orvane
