#pragma once

#include <array>
#include <span>

namespace orvane::mlx::composer {

// The mix's master tone. The General MIDI samples of one station sit heavy in the low mids
// and dull on top, another's cymbals and steel strings glare: a fixed EQ cannot suit both.
// So a broad dip takes the box out of 200–500 Hz, and two shelves (bass below 120 Hz, top
// above 5 kHz) follow how much of the music's energy lies in their bands over the last
// several seconds, lifting or lowering it toward a balanced share. The shelves move by
// fractions of a decibel a block, never with the notes: a tilt, not a compressor.
class ToneShaper {
public:
    static constexpr float lowShareDb = -8.0f;    // wanted share of the energy below 120 Hz
    static constexpr float highShareDb = -24.0f;  // wanted share above 4 kHz

    void reset() { *this = ToneShaper(); }
    void process(std::span<float> left, std::span<float> right);

    float lowGainDb() const { return lowGain_; }
    float highGainDb() const { return highGain_; }

private:
    struct Biquad {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        std::array<float, 2> z1{}, z2{};  // per channel (transposed direct form II)
        float run(float x, std::size_t ch) {
            const float y = b0 * x + z1[ch];
            z1[ch] = b1 * x - a1 * y + z2[ch];
            z2[ch] = b2 * x - a2 * y;
            return y;
        }
    };
    void measure(std::span<const float> left, std::span<const float> right);
    void design();

    std::array<Biquad, 3> stages_;
    bool designed_ = false;
    float lowGain_ = 4.0f, highGain_ = 3.0f;  // dB, where a stream starts
    // Band meters on the incoming mix: two one-pole low-passes at 120 Hz, two high-passes
    // at 4 kHz, and the smoothed powers (−1: nothing measured yet).
    float lowA_ = 0, lowB_ = 0, highIn_ = 0, highA_ = 0, highB_ = 0, highOut_ = 0;
    float lowPower_ = -1, highPower_ = 0, allPower_ = 0;
};

}  // namespace orvane::mlx::composer
