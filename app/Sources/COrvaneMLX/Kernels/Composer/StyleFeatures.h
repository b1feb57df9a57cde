#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orvane::mlx::composer {

// The interpretable style features the composer plays from. Instrument features weigh how
// present a family is (0 absent … 1 leading); the others are positions on a scale whose
// neutral point is 0.5 (tempo, density, register, brightness) or 0 (swing, textures).
enum class Feature : std::size_t {
    piano,
    electricPiano,
    pad,
    strings,
    guitar,
    organ,
    bells,
    choir,
    bass,
    drums,
    tempo,
    density,
    registerHeight,
    brightness,
    swing,
    brushes,  // drum style: 0 sticks, 1 brushes
    vinyl,
    rain,
};

inline constexpr std::size_t featureCount = 18;

using StyleVector = std::array<float, featureCount>;

constexpr std::size_t index(Feature f) { return static_cast<std::size_t>(f); }

// The snake-case name of each feature, as the asset tool and the diagnostics print it.
std::string_view featureName(Feature f);

// The style of "no information": no instrument, every scale at its middle.
StyleVector neutralStyle();

// How long the room rings for a style (the reverb's decay to −60 dB at low and middle
// frequencies): a drummed or busy style plays in a small room (1.3 s), a slow drumless one
// led by pads (or strings, less so) in a larger one, up to 2.3 s.
float roomDecaySeconds(const StyleVector& style);

}  // namespace orvane::mlx::composer
