#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace orvane {

// One 40 ms frame's harmony guidance for the music model.
struct FrameGuidance {
    // Codes per MIDI pitch 0…127 (the values of HarmonicConductor::NoteCode).
    static constexpr std::size_t pitchCount = 128;

    std::array<std::int32_t, pitchCount> notes{};
    float noteStrength = 0;   // lower bound of the note-guidance weight
    float styleCeiling = 0;   // upper bound of the style-guidance weight
    std::string summary;      // tonic and mode, e.g. "E♭ Dorian"
    double chordSeconds = 0;  // length of the current chord
};

}  // namespace orvane
