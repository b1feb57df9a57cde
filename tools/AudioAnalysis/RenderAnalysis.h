#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::tools {

// Figures on a rendered stereo WAV (48 kHz, 32-bit float): sample health, silence, clicks,
// how much of the tonal energy lies in the conductor's scale, onsets, pulse, level over
// time, low end, stereo image and a spectral profile for telling renders apart.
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
    // Share of tonal energy in the conductor's scale; without key information, in the
    // diatonic scale that fits each 10 s best (the conductor only asks for diatonic modes).
    double inScaleShare = -1;
    bool inScaleFromKey = false;
    double drumOnsetsPerMinute = 0;  // broadband transients above 5 kHz
    double onsetsPerSecond = 0;      // every note or hit onset (spectral flux peaks)
    double pulseClarity = 0;         // 0 none … 1 a strict beat
    double rmsDb = 0;
    double settledDb = 0;       // level from 30 s on (the whole file when shorter)
    double firstSecondsDb = 0;  // level of the first 5 s
    double windowRangeDb = 0;   // spread of the level over 20 s windows after the first 20 s
    double lowShareDb = 0;      // energy 20–120 Hz against all from 20 Hz
    double airShareDb = 0;      // energy above 5 kHz against all from 20 Hz
    double correlation = 0;     // left against right
    double monoLossDb = 0;      // level lost when folded to mono
    std::vector<double> secondsDb;  // level of each second
    std::array<double, 24> profileDb{};

    // `scalesPerSecond`: the scale mask of each second (empty: the best-fitting scale).
    static RenderAnalysis analyse(const Stereo& audio, const std::vector<int>& scalesPerSecond);
};

}  // namespace orvane::tools
