#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::tools {

// Figures on a rendered stereo WAV (48 kHz, 32-bit float): sample health, silence, clicks,
// how much of the tonal energy lies in the conductor's scale, drum onsets, pulse and a
// coarse spectral profile for telling renders apart.
struct RenderAnalysis {
    struct Stereo {
        std::vector<float> left, right;
        double sampleRate = 48000;
    };
    static Stereo readWav(const std::filesystem::path& path);

    // Pitch classes of the scale named by a conductor summary ("E♭ Dorian"); 0 if unknown.
    static int scaleMask(const std::string& summary);

    int nonFinite = 0;
    double peak = 0;
    int overFullScale = 0;
    double longestSilenceSeconds = 0;
    int clicks = 0;
    double inScaleShare = -1;       // −1 without key information
    double drumOnsetsPerMinute = 0;
    double pulseClarity = 0;        // 0 none … 1 a strict beat
    double rmsDb = 0;
    std::array<double, 24> profileDb{};

    // `scalesPerSecond`: the scale mask of each second (empty: no key figure).
    static RenderAnalysis analyse(const Stereo& audio, const std::vector<int>& scalesPerSecond);
};

}  // namespace orvane::tools
