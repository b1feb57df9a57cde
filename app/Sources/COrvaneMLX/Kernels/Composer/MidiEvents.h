#pragma once

#include <array>
#include <cstdint>

namespace orvane::mlx::composer {

// One timed MIDI message inside a 40 ms block.
struct MidiEvent {
    enum class Type : std::uint8_t { noteOn, noteOff, control };
    std::int32_t offset = 0;  // sample frame inside the block
    Type type = Type::noteOn;
    std::uint8_t channel = 0;
    std::uint8_t data1 = 0;  // pitch or controller
    std::uint8_t data2 = 0;  // velocity or value
    std::uint8_t line = 0;   // a note's part in the music (the composer's note role), for figures only
};

// The messages of one block, in a fixed buffer (full: further messages are dropped).
class MidiEventList {
public:
    static constexpr std::size_t capacity = 512;

    void clear() { count_ = 0; }
    void add(MidiEvent e) {
        if (count_ < capacity) events_[count_++] = e;
    }
    // Time order; at equal times note-offs first, so a repeated pitch restarts cleanly.
    // Otherwise the order of adding stays. An insertion sort in place: a block holds a few
    // messages, mostly in order already, and std::stable_sort would take a heap buffer.
    void sort() {
        for (std::size_t i = 1; i < count_; ++i) {
            const MidiEvent e = events_[i];
            std::size_t j = i;
            for (; j > 0 && before(e, events_[j - 1]); --j) events_[j] = events_[j - 1];
            events_[j] = e;
        }
    }
    const MidiEvent* begin() const { return events_.data(); }
    const MidiEvent* end() const { return events_.data() + count_; }
    std::size_t size() const { return count_; }

private:
    static bool before(const MidiEvent& a, const MidiEvent& b) {
        if (a.offset != b.offset) return a.offset < b.offset;
        return a.type == MidiEvent::Type::noteOff && b.type != MidiEvent::Type::noteOff;
    }

    std::array<MidiEvent, capacity> events_{};
    std::size_t count_ = 0;
};

}  // namespace orvane::mlx::composer
