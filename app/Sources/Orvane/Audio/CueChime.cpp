/*
 * Synthesises a mono chime by adding decaying sine partials for two strikes, scaling the mix to a
 * fixed peak and fading its end. The first request pays for the whole rendering, allocations
 * included; later ones get a reference to the same vector, which lives until the process ends.
 */
#include "Audio/CueChime.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Audio/StereoRingBuffer.h"

namespace orvane {

namespace {

struct Strike {
    double onset;  // seconds
    double pitch;  // Hz
};

std::vector<float> render() {
    constexpr double rate = StereoRingBuffer::kSampleRate;
    const auto frames = static_cast<std::size_t>(CueChime::seconds * rate);
    std::vector<double> mix(frames, 0.0);
    // A5 then E6; partials of a soft bell (ratio, level, decay time in seconds).
    const Strike strikes[] = {{0.0, 880.0}, {0.18, 1318.5}};
    const double partials[][3] = {{1.0, 1.0, 0.55}, {2.0, 0.25, 0.3}, {2.76, 0.1, 0.18}};
    for (const Strike& strike : strikes) {
        for (const auto& [ratio, level, decay] : partials) {
            const double w = 2.0 * std::numbers::pi * strike.pitch * ratio / rate;
            // At 48 kHz the second strike begins at frame 8,640 (0.18 s) and adds to the first,
            // which is still ringing.
            for (auto i = static_cast<std::size_t>(strike.onset * rate); i < frames; ++i) {
                const double t = static_cast<double>(i) / rate - strike.onset;
                const double attack = std::min(1.0, t / 0.006);
                mix[i] += level * attack * std::exp(-t / decay) * std::sin(w * static_cast<double>(i));
            }
        }
    }
    double top = 0.0;
    for (double v : mix) top = std::max(top, std::fabs(v));
    std::vector<float> out(frames);
    // The last 200 ms taper what is left of the decay (below -35 dB) to nothing.
    const auto tail = static_cast<std::size_t>(0.2 * rate);
    for (std::size_t i = 0; i < frames; ++i) {
        // With 115,200 frames the ramp starts at frame 105,600 with factor 1 and falls to 1/9,600
        // on the last sample, so the cue ends without a click.
        const double taper = i + tail < frames ? 1.0 : static_cast<double>(frames - i) / static_cast<double>(tail);
        out[i] = static_cast<float>(mix[i] / top * CueChime::peak * taper);
    }
    return out;
}

}  // namespace

const std::vector<float>& CueChime::samples() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const std::vector<float> chime = render();
    return chime;
}

}  // namespace orvane
