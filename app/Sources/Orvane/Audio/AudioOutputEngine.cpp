#include "Audio/AudioOutputEngine.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace orvane {

namespace {
constexpr float kGainEpsilon = 1e-4f;
constexpr double kMeterRate = 48'000.0;
constexpr double kAttackSeconds = 0.045;
constexpr double kReleaseSeconds = 0.22;
constexpr double kSilentDecaySeconds = 0.14;

float meterCoefficient(double hz) {
    return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * hz / kMeterRate));
}

const std::array<float, 4> kMeterCoefficients = {meterCoefficient(180), meterCoefficient(500),
                                                 meterCoefficient(1'400), meterCoefficient(4'000)};
constexpr std::array<float, AudioOutputEngine::kBands> kBandWeights = {1.05f, 1.15f, 1.35f, 1.85f, 2.8f};

float clampDuckGain(float gain) {
    if (!(gain >= 0.0f)) return 0.0f;  // negative or NaN
    return std::min(gain, 1.0f);
}

// Level of one band's weighted RMS on the meter's 0…1 scale (-48 dB … -10 dB).
float meterPosition(double sumOfSquares, std::size_t n, float weight) {
    const double r = std::sqrt(sumOfSquares / static_cast<double>(n)) * weight;
    const double dB = r <= 1e-6 ? -120.0 : 20.0 * std::log10(r);
    return static_cast<float>(std::clamp((dB + 48.0) / 38.0, 0.0, 1.0));
}
}  // namespace

AudioOutputEngine::AudioOutputEngine(double bufferSeconds, float duckGain, std::unique_ptr<AudioSink> sink)
    : ring_(bufferSeconds), sink_(std::move(sink)), duckGain_(clampDuckGain(duckGain)) {}

AudioOutputEngine::~AudioOutputEngine() { stop(); }

void AudioOutputEngine::start() {
    if (running_) return;
    if (!sink_) sink_ = AudioSink::fromEnvironment();
    endOfStream_.store(false, std::memory_order_release);
    sink_->start(*this);
    running_ = true;
}

void AudioOutputEngine::stop() {
    if (!running_) return;
    running_ = false;
    sink_->stop();
    ring_.reset();
    resetMeter();
}

void AudioOutputEngine::setSink(std::unique_ptr<AudioSink> sink) {
    stop();
    sink_ = std::move(sink);
}

std::string AudioOutputEngine::sinkName() const { return sink_ ? sink_->name() : std::string(); }

std::optional<Error> AudioOutputEngine::sinkError() const {
    return running_ && sink_ ? sink_->runtimeError() : std::nullopt;
}

bool AudioOutputEngine::waitUntilFinished(std::chrono::milliseconds timeout) {
    return running_ && sink_->waitUntilFinished(timeout);
}

void AudioOutputEngine::setPaused(bool paused) {
    std::lock_guard guard(stateLock_);
    paused_ = paused;
}

void AudioOutputEngine::setVolume(float volume) {
    std::lock_guard guard(stateLock_);
    volume_ = volume;
}

void AudioOutputEngine::setDucked(bool ducked) {
    std::lock_guard guard(stateLock_);
    ducked_ = ducked;
}

bool AudioOutputEngine::isPaused() const {
    std::lock_guard guard(stateLock_);
    return paused_;
}

float AudioOutputEngine::volume() const {
    std::lock_guard guard(stateLock_);
    return volume_;
}

bool AudioOutputEngine::isDucked() const {
    std::lock_guard guard(stateLock_);
    return ducked_;
}

// Once the fade has reached silence and the target is silent (paused, volume 0, or ducked
// to a duck gain of 0), render leaves the ring alone and only produces silence: nothing is
// ready, so a waiting sink idles instead of writing silence without end.
std::size_t AudioOutputEngine::framesReady() const noexcept {
    if (currentGain_ == 0.0f && targetGain() == 0.0f) return 0;
    return static_cast<std::size_t>(ring_.filled());
}

float AudioOutputEngine::targetGain() const noexcept {
    std::lock_guard guard(stateLock_);
    if (paused_) return 0.0f;
    return volume_ * (ducked_ ? duckGain_ : 1.0f);
}

void AudioOutputEngine::render(float* const* buffers, std::size_t bufferCount, std::size_t frameCount) noexcept {
    if (bufferCount < 2 || buffers[0] == nullptr || buffers[1] == nullptr) return;
    float* left = buffers[0];
    float* right = buffers[1];
    const std::size_t n = frameCount;

    const float target = targetGain();

    if (target == 0.0f && currentGain_ == 0.0f) {
        // Fully silent: leave the ring alone so paused audio resumes where it stopped.
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        decayMeter(n);
        return;
    }
    ring_.readNonInterleaved(left, right, n);
    const double tau = (target != 0.0f && currentGain_ != 0.0f) ? kGlideSamples : kFadeSamples;
    currentGain_ = applyGain(left, right, n, target, tau);
    updateMeter(left, right, n);
}

// Glides the gain toward `target` one sample at a time (one-pole, time constant tau),
// or applies a settled gain as a block; returns the gain to carry into the next callback.
// The glide runs in double precision: in single precision a step of 1/4800 of the distance
// falls below the resolution of a gain near 1 while still ~3e-4 away, and the gain would
// never arrive (nor snap to the target).
float AudioOutputEngine::applyGain(float* left, float* right, std::size_t n, float target, double tau) noexcept {
    const float g = currentGain_;
    if (std::fabs(target - g) > kGainEpsilon) {
        const double step = 1.0 - std::exp(-1.0 / tau);
        double glide = g;
        for (std::size_t i = 0; i < n; ++i) {
            glide += step * (target - glide);
            const auto gain = static_cast<float>(glide);
            left[i] *= gain;
            right[i] *= gain;
        }
        const auto reached = static_cast<float>(glide);
        return std::fabs(target - reached) < kGainEpsilon ? target : reached;
    }
    if (std::fabs(g - 1.0f) > kGainEpsilon) {
        for (std::size_t i = 0; i < n; ++i) {
            left[i] *= g;
            right[i] *= g;
        }
    }
    return g;
}

void AudioOutputEngine::updateMeter(const float* left, const float* right, std::size_t n) noexcept {
    if (n == 0) return;
    std::array<float, 4> lp = meterLP_;
    std::array<double, kBands> sums{};
    for (std::size_t i = 0; i < n; ++i) {
        const float mono = (left[i] + right[i]) * 0.5f;
        for (std::size_t b = 0; b < 4; ++b) lp[b] += (mono - lp[b]) * kMeterCoefficients[b];
        const std::array<float, kBands> band = {lp[0], lp[1] - lp[0], lp[2] - lp[1], lp[3] - lp[2], mono - lp[3]};
        for (std::size_t b = 0; b < kBands; ++b) sums[b] += static_cast<double>(band[b]) * band[b];
    }
    meterLP_ = lp;

    std::array<float, kBands> position;
    for (std::size_t b = 0; b < kBands; ++b) position[b] = meterPosition(sums[b], n, kBandWeights[b]);
    const auto frames = static_cast<double>(n);
    const auto attack = static_cast<float>(1.0 - std::exp(-frames / (kMeterRate * kAttackSeconds)));
    const auto release = static_cast<float>(1.0 - std::exp(-frames / (kMeterRate * kReleaseSeconds)));

    std::lock_guard guard(meterLock_);
    for (std::size_t b = 0; b < kBands; ++b) {
        float& smooth = meterSmooth_[b];
        smooth += (position[b] - smooth) * (position[b] > smooth ? attack : release);
    }
}

void AudioOutputEngine::decayMeter(std::size_t n) noexcept {
    const auto factor = static_cast<float>(std::exp(-static_cast<double>(n) / (kMeterRate * kSilentDecaySeconds)));
    std::lock_guard guard(meterLock_);
    for (float& smooth : meterSmooth_) smooth *= factor;
}

AudioOutputEngine::MeterLevels AudioOutputEngine::meterLevels() const {
    std::array<float, kBands> copy;
    {
        std::lock_guard guard(meterLock_);
        copy = meterSmooth_;
    }
    MeterLevels levels;
    std::copy(copy.begin(), copy.end(), levels.begin());
    return levels;
}

void AudioOutputEngine::resetMeter() {
    std::lock_guard guard(meterLock_);
    meterLP_.fill(0.0f);
    meterSmooth_.fill(0.0f);
}

}  // namespace orvane
