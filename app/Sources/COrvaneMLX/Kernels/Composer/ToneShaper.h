#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace orvane::mlx::composer {

// The mix's master tone. The General MIDI samples of one station sit heavy in the low mids
// and dull on top, another's cymbals and steel strings glare: no fixed EQ suits them all.
// So the shaper measures the music's long-term balance in nine bands (below 50 Hz, octaves
// from 80 Hz to 1.3 kHz, around 2.8 and 6.4 kHz, above 10 kHz) and moves a shelf or peak
// filter in each toward the balance of traditional songs played on the same instruments
// (`wantedShareDb`: each band's share of the energy, as its meter measures it). The gains
// follow the last several seconds and move by hundredths of a decibel a block (a few
// times that in a stream's first seconds, so it starts near its balance), never with the
// notes: a slowly settling tilt, not a compressor. A band is lifted at most `maxLiftDb`
// (cut at most `maxCutDb`): where an arrangement has nothing to lift, the shaper does not
// dig up noise.
class ToneShaper {
public:
    static constexpr std::size_t bands = 9;
    // The outer bands are shelves at these corners, the others octave-wide peaks. The 160
    // and 320 Hz shares lean 2 and 5 dB toward the bass: chord voicings pile up between
    // 250 and 500 Hz, which octave-wide meters spread over both bands; the lowest share sits
    // half a dB under the songs', where kick drums and bass lines overshoot the corner. The
    // top band's meter is twice as steep as its shelf: keys and strings in the middle
    // register are 10 dB brighter around 2–5 kHz than the songs, and through a gentle
    // high-pass their skirt reads as air, so the shaper would cut the little there is. Brushes
    // glare from 5 to 12 kHz and ensemble strings around 2 kHz: those bands may cut further.
    static constexpr std::array<float, bands> centreHz{50, 80, 160, 320, 640, 1280, 2800, 6400, 10000};
    static constexpr std::array<float, bands> wantedShareDb{-14.6f, -6.3f, -2.0f, -9.5f, -8.4f,
                                                            -12.4f, -17.9f, -25.3f, -33.2f};
    static constexpr std::array<float, bands> maxLiftDb{12, 9, 9, 9, 9, 9, 9, 9, 18};
    static constexpr std::array<float, bands> maxCutDb{9, 9, 9, 9, 9, 9, 12, 12, 14};

    void reset() { *this = ToneShaper(); }
    void process(std::span<float> left, std::span<float> right);

    float gainDb(std::size_t band) const { return gain_[band]; }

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
    // A filter of the EQ itself in direct form I: the only dependence from one sample to
    // the next is one multiply-add on the last output, so the cascade runs at twice the
    // speed of the form above.
    struct Section {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        std::array<float, 2> x1{}, x2{}, y1{}, y2{};  // per channel
    };
    static constexpr std::size_t group = 3;  // bands filtered in one pass
    static_assert(bands % group == 0);
    static void runGroup(Section* sections, float* left, float* right, std::size_t frames);
    void measure(std::span<const float> left, std::span<const float> right);
    void steer();
    void design(std::size_t band);

    std::array<Section, bands> eq_;
    std::array<Biquad, bands> meters_;  // band-passes on the incoming mix (channel 0 only)
    Biquad topMeterSteep_;              // the top band's high-pass once more: 24 dB an octave
    std::array<float, bands> gain_{};   // dB
    std::array<float, bands> power_{};  // smoothed band powers
    float allPower_ = -1;               // smoothed power of the whole mix (−1: nothing measured yet)
    unsigned blocks_ = 0;
    std::size_t sinceMeasured_ = 0;     // frames since the last measured block
    bool designed_ = false;
};

}  // namespace orvane::mlx::composer
