// Measures a rendered WAV: orvane-analyze FILE.wav [RENDER_LOG.jsonl]
// The log is what `orvane model render` prints (one {"t","summary"} line per second); with
// it the share of tonal energy is measured in the conductor's scale, without it in the
// best-fitting diatonic scale of each 10 s. Prints one JSON line.
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "RenderAnalysis.h"

// Reads the optional log first, then the WAV, and prints only once the figures are complete, so a
// failed measurement leaves standard output empty. Exits with 2 for a wrong argument count, 1 for
// an exception and 0 otherwise; messages go to standard error.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: orvane-analyze FILE.wav [RENDER_LOG.jsonl]\n");
        return 2;
    }
    try {
        std::vector<int> scales;
        if (argc == 3) {
            std::ifstream log(argv[2]);
            std::string line;
            while (std::getline(log, line)) {
                // With exceptions switched off a broken line gives a discarded value, which fails
                // the object test and is skipped like any other line without a summary.
                auto j = nlohmann::json::parse(line, nullptr, false);
                if (j.is_object() && j.contains("summary") && j["summary"].is_string()) {
                    // The position in the vector is the second it stands for, so an unknown scale
                    // still has to be added, as 0, to keep later entries in step. If no summary is
                    // found the vector stays empty and the analysis falls back on the best-fitting
                    // scale.
                    scales.push_back(orvane::tools::RenderAnalysis::scaleMask(j["summary"].get<std::string>()));
                }
            }
        }
        auto audio = orvane::tools::RenderAnalysis::readWav(argv[1]);
        auto r = orvane::tools::RenderAnalysis::analyse(audio, scales);
        // The keys are the tool's output format and are spelled apart from the field names, so
        // renaming a field does not change them.
        nlohmann::json out = {{"seconds", static_cast<double>(audio.left.size()) / audio.sampleRate},
                              {"non_finite", r.nonFinite},
                              {"peak", r.peak},
                              {"over_full_scale", r.overFullScale},
                              {"rms_db", r.rmsDb},
                              {"longest_silence_s", r.longestSilenceSeconds},
                              {"clicks", r.clicks},
                              {"in_scale_share", r.inScaleShare},
                              {"in_scale_from_key", r.inScaleFromKey},
                              {"settled_db", r.settledDb},
                              {"first_5s_db", r.firstSecondsDb},
                              {"range_20s_db", r.windowRangeDb},
                              {"low_share_db", r.lowShareDb},
                              {"air_share_db", r.airShareDb},
                              {"correlation", r.correlation},
                              {"mono_loss_db", r.monoLossDb},
                              {"onsets_per_s", r.onsetsPerSecond},
                              {"drum_onsets_per_min", r.drumOnsetsPerMinute},
                              {"pulse_clarity", r.pulseClarity},
                              {"profile_db", r.profileDb},
                              {"seconds_db", r.secondsDb}};
        // Called without an indent, dump writes no line breaks, which keeps the result on one
        // line.
        std::printf("%s\n", out.dump().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-analyze: %s\n", e.what());
        return 1;
    }
    return 0;
}
