#include "RenderAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include <unsupported/Eigen/FFT>

namespace orvane::tools {

namespace {

std::vector<float> mono(const RenderAnalysis::Stereo& a) {
    std::vector<float> m(a.left.size());
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (a.left[i] + a.right[i]);
    return m;
}

// Magnitude spectra of Hann-windowed frames.
std::vector<std::vector<float>> spectra(const std::vector<float>& x, int size, int hop) {
    Eigen::FFT<float> fft;
    std::vector<float> window(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) window[static_cast<std::size_t>(i)] = 0.5f - 0.5f * std::cos(6.2831853f * static_cast<float>(i) / static_cast<float>(size));
    std::vector<std::vector<float>> out;
    std::vector<float> frame(static_cast<std::size_t>(size));
    std::vector<std::complex<float>> bins;
    for (std::size_t start = 0; start + static_cast<std::size_t>(size) <= x.size(); start += static_cast<std::size_t>(hop)) {
        for (int i = 0; i < size; ++i) frame[static_cast<std::size_t>(i)] = x[start + static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i)];
        fft.fwd(bins, frame);
        std::vector<float> mag(static_cast<std::size_t>(size / 2));
        for (int i = 0; i < size / 2; ++i) mag[static_cast<std::size_t>(i)] = std::abs(bins[static_cast<std::size_t>(i)]);
        out.push_back(std::move(mag));
    }
    return out;
}

}  // namespace

RenderAnalysis::Stereo RenderAnalysis::readWav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) throw std::runtime_error("not a WAV file: " + path.string());
    Stereo s;
    std::size_t at = 12;
    std::uint16_t format = 0, channels = 0, bits = 0;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
            std::memcpy(&format, &bytes[at + 8], 2);
            std::memcpy(&channels, &bytes[at + 10], 2);
            std::uint32_t rate;
            std::memcpy(&rate, &bytes[at + 12], 4);
            s.sampleRate = rate;
            std::memcpy(&bits, &bytes[at + 22], 2);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            if (format != 3 || channels != 2 || bits != 32) throw std::runtime_error("expected 32-bit float stereo");
            std::size_t frames = std::min<std::size_t>(size, bytes.size() - at - 8) / 8;
            s.left.resize(frames);
            s.right.resize(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                std::memcpy(&s.left[i], &bytes[at + 8 + i * 8], 4);
                std::memcpy(&s.right[i], &bytes[at + 12 + i * 8], 4);
            }
            return s;
        }
        at += 8 + size + (size & 1);
    }
    throw std::runtime_error("no data in " + path.string());
}

int RenderAnalysis::scaleMask(const std::string& summary) {
    static const std::vector<std::pair<std::string, int>> names{
        {"D♭", 1}, {"E♭", 3}, {"G♭", 6}, {"A♭", 8}, {"B♭", 10}, {"C", 0}, {"D", 2}, {"E", 4}, {"F", 5}, {"G", 7}, {"A", 9}, {"B", 11}};
    static const std::map<std::string, std::array<int, 7>> modes{{"major", {0, 2, 4, 5, 7, 9, 11}},
                                                                 {"minor", {0, 2, 3, 5, 7, 8, 10}},
                                                                 {"Dorian", {0, 2, 3, 5, 7, 9, 10}},
                                                                 {"Lydian", {0, 2, 4, 6, 7, 9, 11}}};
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
            if (!std::isfinite(v)) {
                ++r.nonFinite;
                continue;
            }
            r.peak = std::max(r.peak, static_cast<double>(std::fabs(v)));
            if (std::fabs(v) > 1.0f) ++r.overFullScale;
            energy += static_cast<double>(v) * v;
        }
    }
    r.rmsDb = 10 * std::log10(energy / std::max<double>(1, 2.0 * static_cast<double>(audio.left.size())) + 1e-20);

    // Silence: 50 ms windows below −60 dBFS in a row.
    const std::size_t win = static_cast<std::size_t>(rate * 0.05);
    double run = 0;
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
        std::vector<double> prefix(x.size() + 1, 0);
        for (std::size_t i = 0; i < x.size(); ++i) prefix[i + 1] = prefix[i] + step[i];
        for (std::size_t i = half; i + half < x.size(); ++i) {
            double mean = (prefix[i + half] - prefix[i - half]) / (2.0 * half);
            if (step[i] > 0.05 && step[i] > 10 * mean) {
                ++r.clicks;
                i += half;
            }
        }
    }

    std::vector<float> m = mono(audio);
    // Tonal energy in the scale: spectral peaks 55 Hz – 2 kHz, folded onto pitch classes.
    if (!scalesPerSecond.empty()) {
        const int size = 16384, hop = 4800;
        auto frames = spectra(m, size, hop);
        double inside = 0, total = 0;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            std::size_t second = (f * hop + size / 2) / static_cast<std::size_t>(rate);
            if (second >= scalesPerSecond.size() || scalesPerSecond[second] == 0) continue;
            int mask = scalesPerSecond[second];
            const auto& mag = frames[f];
            float floor = 0;
            for (float v : mag) floor = std::max(floor, v);
            floor *= 0.003f;  // −50 dB under the loudest peak
            for (std::size_t b = 2; b + 2 < mag.size(); ++b) {
                double hz = static_cast<double>(b) * rate / size;
                if (hz < 55 || hz > 2000) continue;
                if (mag[b] < floor || mag[b] < mag[b - 1] || mag[b] < mag[b + 1] || mag[b] < mag[b - 2] || mag[b] < mag[b + 2]) continue;
                double midi = 69 + 12 * std::log2(hz / 440.0);
                int pc = ((static_cast<int>(std::lround(midi)) % 12) + 12) % 12;
                double e = static_cast<double>(mag[b]) * mag[b];
                total += e;
                if ((mask >> pc) & 1) inside += e;
            }
        }
        r.inScaleShare = total > 0 ? inside / total : 0;
    }

    // Onsets: 10 ms hops; drums show as sudden energy above 5 kHz.
    const int size = 1024, hop = static_cast<int>(rate / 100);
    auto frames = spectra(m, size, hop);
    std::vector<double> high(frames.size()), flux(frames.size(), 0);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t b = 0; b < frames[f].size(); ++b) {
            double hz = static_cast<double>(b) * rate / size;
            if (hz >= 5000 && hz <= 16000) high[f] += static_cast<double>(frames[f][b]) * frames[f][b];
            if (f > 0) flux[f] += std::max(0.0, std::log1p(100.0 * frames[f][b]) - std::log1p(100.0 * frames[f - 1][b]));
        }
    }
    int onsets = 0;
    for (std::size_t f = 6; f < frames.size(); ++f) {
        double before = 0;
        for (std::size_t k = f - 6; k < f - 1; ++k) before += high[k];
        before /= 5;
        double db = 10 * std::log10(high[f] / (size * size / 4.0) + 1e-20);
        if (db > -55 && high[f] > 6 * before && high[f] >= high[f - 1] * 3) {
            ++onsets;
            f += 5;
        }
    }
    r.drumOnsetsPerMinute = onsets * 60.0 / std::max(1.0, static_cast<double>(audio.left.size()) / rate);

    // Pulse: the strongest periodicity of the onset envelope between 0.25 and 1.5 s.
    double mean = 0;
    for (double v : flux) mean += v;
    mean /= std::max<std::size_t>(1, flux.size());
    for (double& v : flux) v -= mean;
    double zero = 0;
    for (double v : flux) zero += v * v;
    for (std::size_t lag = 25; lag <= 150 && lag < flux.size(); ++lag) {
        double s = 0;
        for (std::size_t i = lag; i < flux.size(); ++i) s += flux[i] * flux[i - lag];
        r.pulseClarity = std::max(r.pulseClarity, zero > 0 ? s / zero : 0);
    }

    // Profile: mean level in 24 log-spaced bands from 50 Hz to 16 kHz, relative to their mean.
    std::array<double, 24> bands{};
    for (const auto& mag : frames) {
        for (std::size_t b = 1; b < mag.size(); ++b) {
            double hz = static_cast<double>(b) * rate / size;
            if (hz < 50 || hz >= 16000) continue;
            auto band = static_cast<std::size_t>(24 * std::log(hz / 50) / std::log(16000.0 / 50));
            bands[std::min<std::size_t>(band, 23)] += static_cast<double>(mag[b]) * mag[b];
        }
    }
    double avg = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        r.profileDb[i] = 10 * std::log10(bands[i] + 1e-20);
        avg += r.profileDb[i] / 24;
    }
    for (double& v : r.profileDb) v -= avg;
    return r;
}

}  // namespace orvane::tools
