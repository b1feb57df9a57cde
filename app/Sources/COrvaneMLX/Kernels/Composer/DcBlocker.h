#pragma once

namespace orvane::mlx::composer {

// A one-pole high-pass at about 8 Hz: some SoundFont samples carry an offset that, pitched
// down and held (a pad's low root), would otherwise sit in the output as a constant level.
class DcBlocker {
public:
    void reset() { *this = DcBlocker(); }
    // The next output sample for input `v`.
    float next(float v) {
        const float out = v - in_ + pole * out_;
        in_ = v;
        out_ = out;
        return out;
    }

private:
    static constexpr float pole = 0.999f;  // 1 − 2π × 8 Hz / 48 kHz
    float in_ = 0, out_ = 0;
};

}  // namespace orvane::mlx::composer
