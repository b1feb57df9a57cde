#pragma once

#include <cmath>
#include <cstdint>

#include "COrvaneMLX/Kernels/Composer/ComposerState.h"

namespace orvane::mlx::composer {

// xoshiro128** over the random words of the model state, so that a restored state replays
// the same music.
class ComposerRandom {
public:
    explicit ComposerRandom(RandomState& state) : s_(state.words) {}

    std::uint32_t next() {
        std::uint32_t result = rotl(s_[1] * 5u, 7) * 9u;
        std::uint32_t t = s_[1] << 9;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 11);
        return result;
    }
    float uniform() { return static_cast<float>(next() >> 8) * 0x1.0p-24f; }  // [0, 1)
    bool chance(float p) { return uniform() < p; }
    int between(int lo, int hi) { return lo + static_cast<int>(uniform() * static_cast<float>(hi - lo + 1)); }

private:
    static std::uint32_t rotl(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
    std::array<std::uint32_t, 4>& s_;
};

}  // namespace orvane::mlx::composer
