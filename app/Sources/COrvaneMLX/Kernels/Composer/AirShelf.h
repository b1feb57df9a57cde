#pragma once

#include <cmath>
#include <span>

namespace orvane::mlx::composer {

// A gentle lift of everything above about 5 kHz: the General MIDI samples are dull up
// there, and a bright style wants some air over its instruments. `amount` 0 leaves the
// sound alone, 1 adds the high band once more (about +6 dB far above the corner).
class AirShelf {
public:
    void reset() { *this = AirShelf(); }
    void process(std::span<float> samples, float amount) {
        const float step = (amount - amount_) / static_cast<float>(samples.size() ? samples.size() : 1);
        for (float& v : samples) {
            amount_ += step;
            const float high = pole * (high_ + v - in_);  // one-pole high-pass
            in_ = v;
            high_ = high;
            v += amount_ * high;
        }
        amount_ = amount;
    }

private:
    static constexpr float pole = 0.52f;  // exp(−2π × 5 kHz / 48 kHz)
    float in_ = 0, high_ = 0, amount_ = 0;
};

}  // namespace orvane::mlx::composer
