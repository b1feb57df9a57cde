#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace orvane::mlx::composer {

// The room every instrument plays into: one mono send in, a stereo answer out, added to the
// mix. Eight delay lines feed each other through a Hadamard matrix, each losing as much per
// pass as a decay of `decaySeconds` (to −60 dB) asks, and more in the highs (a one-pole
// low-pass in each loop: a room absorbs the top first). Two all-passes ahead of the lines
// thicken the first echoes. The whole network runs at half the sample rate: a room's tail
// holds little above 10 kHz, and half the rate halves its cost. Pairs of input samples are
// averaged on the way in and the output is interpolated linearly on the way out.
//
// Threads: the renderer's (the real-time generation thread). Every line is allocated when
// the reverb is made; `process` never allocates. It flushes denormal numbers to zero while
// it runs, so a tail dying away into silence costs no more than a loud one.
class Reverb {
public:
    static constexpr int lineCount = 8;
    static constexpr float defaultDecaySeconds = 1.6f;

    explicit Reverb(double sampleRate);

    // The time the tail takes to fall 60 dB at low and middle frequencies (clamped to
    // 0.2…6 s). Takes effect from the next processed sample.
    void setDecay(float seconds);
    float decay() const { return decaySeconds_; }
    // Stereo spread of the answer: 0 the same in both channels, 1 as wide as the lines give.
    void setWidth(float width);
    // Silences the tail.
    void reset();
    // Adds the room's answer to `send` into `left` and `right` (all of one length).
    void process(std::span<const float> send, std::span<float> left, std::span<float> right);

private:
    struct AllPass {
        std::vector<float> line;
        std::size_t at = 0;
        float run(float x);
    };

    // One step of the network at the half rate: `in` enters, the stereo answer leaves.
    void step(float in, float& outLeft, float& outRight);

    double halfRate_;
    float decaySeconds_ = 0;  // none until the constructor sets the default
    float width_ = 0.7f;
    // The eight lines share one ring, a row per step holding what each line was given then
    // (one store a step); line i reads the row written `length_[i]` steps ago.
    std::vector<float> ring_;
    std::size_t rowMask_ = 0;
    std::size_t now_ = 0;
    std::array<std::size_t, lineCount> length_{};
    std::array<float, lineCount> scaledLoss_{};  // gain per pass through each line, over √8
    std::array<float, lineCount> lowpass_{}; // each loop's low-pass state
    std::array<AllPass, 2> diffusers_;
    float damping_ = 0.2f;   // the loops' low-pass pole
    // Rate conversion: the first sample of an incoming pair, whether one is waiting, and
    // the last two outputs at the half rate (interpolated between for the full rate).
    float pendingIn_ = 0;
    bool pending_ = false;
    float lastLeft_ = 0, lastRight_ = 0, prevLeft_ = 0, prevRight_ = 0;
};

}  // namespace orvane::mlx::composer
