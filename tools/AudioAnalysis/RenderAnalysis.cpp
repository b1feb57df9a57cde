/*
 * Turns a stereo render into one set of figures. readWav supplies the samples and scaleMask turns
 * key summaries into the per-second masks that analyse accepts. analyse first works on the samples
 * themselves, for health, silence, clicks, levels and stereo image, then folds them to mono and
 * makes two spectral passes. Long frames resolve pitch and tone balance; short frames, 10 ms
 * apart, yield series that are searched for hits, onsets and pulse. The order matters in that last
 * part, because the onset series is changed in place before the pulse is measured.
 */
#include "RenderAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include <sndfile.h>

#include <unsupported/Eigen/FFT>

namespace orvane::tools {

namespace {

// Sized by the left channel, so the right one must be at least as long. Content in opposite phase
// cancels here and is missing from all spectral figures.
std::vector<float> mono(const RenderAnalysis::Stereo& a) {
    std::vector<float> m(a.left.size());
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (a.left[i] + a.right[i]);
    return m;
}

// Calls `use(frame, magnitudes)` for each Hann-windowed frame of `x`.
template <typename Use>
void forEachSpectrum(const std::vector<float>& x, int size, int hop, Use&& use) {
    // Only whole frames are visited: a tail shorter than `size` is dropped, and input shorter than
    // one frame never reaches `use`. `hop` must be positive or the loop would not advance.
    Eigen::FFT<float> fft;
    const auto n = static_cast<std::size_t>(size);
    // `mag` holds the bins below half the sample rate and is overwritten for each frame, so a
    // callback must copy what it wants to keep.
    std::vector<float> window(n), frame(n), mag(n / 2);
    for (std::size_t i = 0; i < n; ++i) window[i] = 0.5f - 0.5f * std::cos(6.2831853f * static_cast<float>(i) / static_cast<float>(size));
    std::vector<std::complex<float>> bins;
    std::size_t index = 0;
    for (std::size_t start = 0; start + n <= x.size(); start += static_cast<std::size_t>(hop), ++index) {
        for (std::size_t i = 0; i < n; ++i) frame[i] = x[start + i] * window[i];
        fft.fwd(bins, frame);
        for (std::size_t i = 0; i < n / 2; ++i) mag[i] = std::abs(bins[i]);
        use(index, mag);
    }
}

// Takes power, not amplitude, hence the factor 10: a power of 0.25 is about −6 dB. The small
// offset turns zero into −200 dB instead of minus infinity.
double db(double power) { return 10 * std::log10(power + 1e-20); }

// Mean power of both channels over [from, to) samples.
double meanPower(const RenderAnalysis::Stereo& a, std::size_t from, std::size_t to) {
    // A range reaching past the end is shortened, and one that is empty after that yields 0.
    to = std::min(to, a.left.size());
    double e = 0;
    for (std::size_t i = from; i < to; ++i) e += 0.5 * (static_cast<double>(a.left[i]) * a.left[i] + static_cast<double>(a.right[i]) * a.right[i]);
    return to > from ? e / static_cast<double>(to - from) : 0;
}

// Bit n stands for pitch class n, with C as 0. Tonic 7 sets 7, 9, 11, 0, 2, 4 and 6. Natural
// minor, Dorian and Lydian use the notes of some major scale, so the twelve major masks cover them
// too.
int majorMask(int tonic) {
    int m = 0;
    for (int step : {0, 2, 4, 5, 7, 9, 11}) m |= 1 << ((tonic + step) % 12);
    return m;
}

// Level over time: each second, the first 5 s, from 30 s on, and the spread of 20 s windows
// (5 s apart) once the first 20 s are over.
void measureLevels(const RenderAnalysis::Stereo& audio, RenderAnalysis& r) {
    const auto second = static_cast<std::size_t>(audio.sampleRate);
    const std::size_t total = audio.left.size();
    for (std::size_t s = 0; s + second <= total; s += second) r.secondsDb.push_back(db(meanPower(audio, s, s + second)));
    r.firstSecondsDb = db(meanPower(audio, 0, 5 * second));
    // The opening is left out only when more than 40 s exist, so at least 10 s remain to measure;
    // a 35 s file is taken whole.
    r.settledDb = db(meanPower(audio, total > 40 * second ? 30 * second : 0, total));
    double low = 1e9, high = -1e9;
    // The first window needs seconds 20 to 39, so fewer than 40 full seconds leave `high` below
    // `low` and the range at 0. With 45 seconds there are two windows, from 20 and from 25.
    for (std::size_t s = 20; s + 20 <= r.secondsDb.size(); s += 5) {
        double e = 0;
        // Converts back to power before averaging, since a mean of decibel values would give quiet
        // seconds too much weight.
        for (std::size_t k = s; k < s + 20; ++k) e += std::pow(10.0, r.secondsDb[k] / 10);
        low = std::min(low, db(e / 20));
        high = std::max(high, db(e / 20));
    }
    r.windowRangeDb = high >= low ? high - low : 0;
}

void measureStereo(const RenderAnalysis::Stereo& audio, RenderAnalysis& r) {
    double ll = 0, rr = 0, lr = 0, mm = 0;
    for (std::size_t i = 0; i < audio.left.size(); ++i) {
        const double l = audio.left[i], x = audio.right[i];
        ll += l * l;
        rr += x * x;
        lr += l * x;
        mm += 0.25 * (l + x) * (l + x);
    }
    r.correlation = ll > 0 && rr > 0 ? lr / std::sqrt(ll * rr) : 0;
    // Identical channels lose 0 dB, equally loud uncorrelated ones about 3 dB, and opposite ones
    // nearly everything. The sums need no division by length because it cancels in the difference.
    r.monoLossDb = db(0.5 * (ll + rr)) - db(mm);
}

}  // namespace

RenderAnalysis::Stereo RenderAnalysis::readWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // With no handle to ask, passing null makes libsndfile report the error of the failed open.
    if (file == nullptr) throw std::runtime_error("not an audio file: " + path.string() + " (" + sf_strerror(nullptr) + ")");
    if (info.channels != 2) {
        sf_close(file);
        throw std::runtime_error("expected stereo: " + path.string());
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * 2);
    const sf_count_t frames = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    if (frames <= 0) throw std::runtime_error("no audio in " + path.string());
    Stereo s;
    s.sampleRate = info.samplerate;
    // Sized by the frames actually read, not by the header's count, so a short read adds no false
    // silence at the end.
    s.left.resize(static_cast<std::size_t>(frames));
    s.right.resize(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        s.left[i] = interleaved[2 * i];
        s.right[i] = interleaved[2 * i + 1];
    }
    return s;
}

int RenderAnalysis::scaleMask(const std::string& summary) {
    static const std::vector<std::pair<std::string, int>> names{
        {"D♭", 1}, {"E♭", 3}, {"G♭", 6}, {"A♭", 8}, {"B♭", 10}, {"C", 0}, {"D", 2}, {"E", 4}, {"F", 5}, {"G", 7}, {"A", 9}, {"B", 11}};
    static const std::map<std::string, std::array<int, 7>> modes{{"major", {0, 2, 4, 5, 7, 9, 11}},
                                                                 {"minor", {0, 2, 3, 5, 7, 8, 10}},
                                                                 {"Dorian", {0, 2, 3, 5, 7, 9, 10}},
                                                                 {"Lydian", {0, 2, 4, 6, 7, 9, 11}}};
    // The space after the name keeps "D" from matching "D♭ major", so the order of the list does
    // not matter. "E♭ Dorian" gives root 3 and the classes 3, 5, 6, 8, 10, 0 and 1. Sharps and
    // other modes yield 0, which analyse treats as an unknown key.
    for (const auto& [name, pc] : names) {
        if (summary.rfind(name + " ", 0) != 0) continue;
        std::string rest = summary.substr(name.size() + 1);
        rest = rest.substr(0, rest.find(' '));
        auto mode = modes.find(rest);
        if (mode == modes.end()) return 0;
        int mask = 0;
        for (int step : mode->second) mask |= 1 << ((pc + step) % 12);
        return mask;
    }
    return 0;
}

RenderAnalysis RenderAnalysis::analyse(const Stereo& audio, const std::vector<int>& scalesPerSecond) {
    RenderAnalysis r;
    const double rate = audio.sampleRate;
    double energy = 0;
    for (const auto* ch : {&audio.left, &audio.right}) {
        for (float v : *ch) {
            // Skipped values stay out of peak and energy but still count in the divisor of the RMS
            // below.
            if (!std::isfinite(v)) {
                ++r.nonFinite;
                continue;
            }
            r.peak = std::max(r.peak, static_cast<double>(std::fabs(v)));
            if (std::fabs(v) > 1.0f) ++r.overFullScale;
            energy += static_cast<double>(v) * v;
        }
    }
    r.rmsDb = db(energy / std::max<double>(1, 2.0 * static_cast<double>(audio.left.size())));

    // Silence: 50 ms windows below −60 dBFS in a row.
    const std::size_t win = static_cast<std::size_t>(rate * 0.05);
    double run = 0;
    // Windows lie end to end, so silence is measured in 50 ms steps: twenty quiet windows in a row
    // make 1 s, and one louder window starts the run again.
    for (std::size_t start = 0; start + win <= audio.left.size(); start += win) {
        double e = 0;
        for (std::size_t i = start; i < start + win; ++i) e += 0.5 * (audio.left[i] * audio.left[i] + audio.right[i] * audio.right[i]);
        bool quiet = 10 * std::log10(e / static_cast<double>(win) + 1e-20) < -60;
        run = quiet ? run + 0.05 : 0;
        r.longestSilenceSeconds = std::max(r.longestSilenceSeconds, run);
    }

    // Clicks: a sample step far larger than the steps around it.
    for (const auto* ch : {&audio.left, &audio.right}) {
        const auto& x = *ch;
        const std::size_t half = 240;
        std::vector<double> step(x.size(), 0);
        for (std::size_t i = 1; i < x.size(); ++i) step[i] = std::fabs(x[i] - x[i - 1]);
        // Entry k holds the sum of the first k steps, so the sum over any stretch is one
        // subtraction and the scan stays linear.
        std::vector<double> prefix(x.size() + 1, 0);
        for (std::size_t i = 0; i < x.size(); ++i) prefix[i + 1] = prefix[i] + step[i];
        for (std::size_t i = half; i + half < x.size(); ++i) {
            double mean = (prefix[i + half] - prefix[i - half]) / (2.0 * half);
            // The mean covers 480 steps, the tested one included. A lone step of 0.5 in silence
            // gives a mean near 0.001 and counts; in bright, loud music the neighbours raise the
            // mean and the same step passes.
            if (step[i] > 0.05 && step[i] > 10 * mean) {
                ++r.clicks;
                // Jumps past the neighbourhood so that one disturbance counts once per channel; a
                // click in both channels still counts twice.
                i += half;
            }
        }
    }

    measureLevels(audio, r);
    measureStereo(audio, r);
    std::vector<float> m = mono(audio);

    // Long frames (0.34 s, 2.9 Hz bins): tonal peaks 55 Hz – 2 kHz folded onto pitch classes,
    // the low end (20–120 Hz) and the air (above 5 kHz) against all from 20 Hz, and the profile in 24 log-spaced bands from 50 Hz to 16 kHz.
    const int longSize = 16384, longHop = 4800;
    const bool fromKey = !scalesPerSecond.empty();
    double inside = 0, tonal = 0, all = 0, low = 0, air = 0;
    std::array<double, 12> windowClasses{};
    std::size_t windowIndex = 0;
    auto closeWindow = [&] {
        // Tries all twelve major masks on the classes gathered so far, credits the best fit and
        // clears them for the next stretch. An empty stretch adds nothing to either sum.
        double best = 0, sum = 0;
        for (double v : windowClasses) sum += v;
        for (int t = 0; t < 12; ++t) {
            double in = 0;
            for (int pc = 0; pc < 12; ++pc) {
                if ((majorMask(t) >> pc) & 1) in += windowClasses[static_cast<std::size_t>(pc)];
            }
            best = std::max(best, in);
        }
        inside += best;
        tonal += sum;
        windowClasses = {};
    };
    std::array<double, 24> bands{};
    forEachSpectrum(m, longSize, longHop, [&](std::size_t f, const std::vector<float>& mag) {
        // Uses the second at the frame's centre: at 48 kHz frame 10 is centred on sample 56192 and
        // belongs to second 1.
        const std::size_t second = (f * longHop + longSize / 2) / static_cast<std::size_t>(rate);
        int mask = 0;
        if (fromKey) {
            // A frame without a known key is left out entirely, so it is also missing from the low
            // end, the air and the profile.
            if (second >= scalesPerSecond.size() || scalesPerSecond[second] == 0) return;
            mask = scalesPerSecond[second];
        } else if (second / 10 != windowIndex) {
            closeWindow();
            windowIndex = second / 10;
        }
        float floor = 0;
        for (float v : mag) floor = std::max(floor, v);
        floor *= 0.003f;  // −50 dB under the loudest peak
        for (std::size_t b = 1; b < mag.size(); ++b) {
            const double hz = static_cast<double>(b) * rate / longSize;
            const double e = static_cast<double>(mag[b]) * mag[b];
            if (hz < 20) continue;  // no loudspeaker plays an offset or infrasound
            all += e;
            if (hz < 120) low += e;
            if (hz >= 5000) air += e;
            if (hz >= 50 && hz < 16000) {
                // Equal ratios get equal widths: 1000 Hz gives 12.46 and lands in band 12. The
                // clamp below guards the top edge against rounding.
                auto band = static_cast<std::size_t>(24 * std::log(hz / 50) / std::log(16000.0 / 50));
                bands[std::min<std::size_t>(band, 23)] += e;
            }
            if (b < 2 || b + 2 >= mag.size() || hz < 55 || hz > 2000) continue;
            if (mag[b] < floor || mag[b] < mag[b - 1] || mag[b] < mag[b + 1] || mag[b] < mag[b - 2] || mag[b] < mag[b + 2]) continue;
            // 440 Hz becomes 69 and class 9, and 55 Hz becomes 33 and class 9 too, so octaves fold
            // together.
            const double midi = 69 + 12 * std::log2(hz / 440.0);
            const int pc = ((static_cast<int>(std::lround(midi)) % 12) + 12) % 12;
            if (fromKey) {
                tonal += e;
                if ((mask >> pc) & 1) inside += e;
            } else {
                windowClasses[static_cast<std::size_t>(pc)] += e;
            }
        }
    });
    // The last stretch has no following frame to close it.
    if (!fromKey) closeWindow();
    r.inScaleFromKey = fromKey;
    r.inScaleShare = tonal > 0 ? inside / tonal : 0;
    r.lowShareDb = db(low / std::max(all, 1e-30));
    r.airShareDb = db(air / std::max(all, 1e-30));
    double avg = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        r.profileDb[i] = db(bands[i]);
        avg += r.profileDb[i] / 24;
    }
    // Subtracting the mean leaves only the shape, so two renders that differ just in gain have
    // practically the same profile.
    for (double& v : r.profileDb) v -= avg;

    // Short frames, 10 ms apart: the onset envelope (spectral flux) and, above 5 kHz, the
    // level and flatness that tell a drum hit from the overtones of a struck string.
    const int size = 1024, hop = static_cast<int>(rate / 100);
    std::vector<double> high, flux, flatness;
    std::vector<float> previous;
    forEachSpectrum(m, size, hop, [&](std::size_t, const std::vector<float>& mag) {
        double h = 0, logSum = 0, f = 0;
        int n = 0;
        for (std::size_t b = 0; b < mag.size(); ++b) {
            const double hz = static_cast<double>(b) * rate / size;
            const double e = static_cast<double>(mag[b]) * mag[b];
            if (hz >= 5000 && hz <= 16000) {
                h += e;
                logSum += std::log(e + 1e-12);
                ++n;
            }
            // Only rises count, so a decaying note adds nothing. The logarithm compresses: going
            // from 0.01 to 0.03 adds about 0.69. The first frame has no predecessor and scores 0.
            if (!previous.empty()) f += std::max(0.0, std::log1p(100.0 * mag[b]) - std::log1p(100.0 * previous[b]));
        }
        high.push_back(h);
        flux.push_back(f);
        // Geometric over arithmetic mean of the bin energies: 1 when all are equal, near 0 when a
        // few partials dominate.
        flatness.push_back(n > 0 && h > 0 ? std::exp(logSum / n) / (h / n + 1e-12) : 0);
        previous = mag;
    });
    int drumOnsets = 0;
    for (std::size_t f = 6; f < high.size(); ++f) {
        double before = 0;
        // Averages frames f−6 to f−2. The frame just before is left out because it overlaps this
        // one and may already hold part of the attack.
        for (std::size_t k = f - 6; k < f - 1; ++k) before += high[k];
        before /= 5;
        const double level = db(high[f] / (size * size / 4.0));
        if (level > -55 && high[f] > 6 * before && high[f] >= high[f - 1] * 3 && flatness[f] > 0.2) {
            ++drumOnsets;
            // With the loop's own step the next candidate is 60 ms on, so one hit is not counted
            // again while it rings.
            f += 5;
        }
    }
    const double seconds = std::max(1.0, static_cast<double>(audio.left.size()) / rate);
    r.drumOnsetsPerMinute = drumOnsets * 60.0 / seconds;

    // Onsets: flux peaks above the local mean, at least 50 ms apart.
    int onsets = 0;
    double fluxMean = 0;
    for (double v : flux) fluxMean += v;
    fluxMean /= std::max<std::size_t>(1, flux.size());
    for (std::size_t f = 15; f + 15 < flux.size(); ++f) {
        double local = 0;
        for (std::size_t k = f - 15; k <= f + 15; ++k) local += flux[k];
        local /= 31;
        // In a steady stretch where both means are 10, a peak must reach 17. The share of the
        // overall mean keeps faint ripples in a quiet passage of a busy piece from counting.
        if (flux[f] < flux[f - 1] || flux[f] < flux[f + 1] || flux[f] < 1.5 * local + 0.2 * fluxMean) continue;
        ++onsets;
        f += 4;
    }
    r.onsetsPerSecond = onsets / seconds;

    // Pulse: the strongest periodicity of the onset envelope between 0.25 and 1.5 s.
    for (double& v : flux) v -= fluxMean;
    // The mean has just been taken out of `flux`, which must follow the onset search because that
    // compares raw values. This sum, the match at lag 0, scales the results so they cannot exceed
    // 1.
    double zero = 0;
    for (double v : flux) zero += v * v;
    // Lags of 25 to 150 frames correspond to 240 down to 40 beats per minute. Without any positive
    // match the clarity stays 0.
    for (std::size_t lag = 25; lag <= 150 && lag < flux.size(); ++lag) {
        double s = 0;
        for (std::size_t i = lag; i < flux.size(); ++i) s += flux[i] * flux[i - lag];
        r.pulseClarity = std::max(r.pulseClarity, zero > 0 ? s / zero : 0);
    }
    return r;
}

}  // namespace orvane::tools
