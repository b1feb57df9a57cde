#include "Audio/AudioOutputEngine.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

namespace orvane {

namespace {
constexpr float kGainEpsilon = 1e-4f;
constexpr double kMeterRate = 48'000.0;
constexpr double kAttackSeconds = 0.045;
constexpr double kReleaseSeconds = 0.22;
constexpr double kSilentDecaySeconds = 0.14;
constexpr auto relaxed = std::memory_order_relaxed;

float meterCoefficient(double hz) {
    return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * hz / kMeterRate));
}

const std::array<float, 4> kMeterCoefficients = {meterCoefficient(180), meterCoefficient(500),
                                                 meterCoefficient(1'400), meterCoefficient(4'000)};
constexpr std::array<float, AudioOutputEngine::kBands> kBandWeights = {1.05f, 1.15f, 1.35f, 1.85f, 2.8f};

// A gain limited to [0, 1]; negative values and NaN are silence.
float unitGain(float gain) {
    if (!(gain >= 0.0f)) return 0.0f;
    return std::min(gain, 1.0f);
}

// Level of one band's weighted RMS on the meter's 0…1 scale (-48 dB … -10 dB).
float meterPosition(double sumOfSquares, std::size_t n, float weight) {
    const double r = std::sqrt(sumOfSquares / static_cast<double>(n)) * weight;
    const double dB = r <= 1e-6 ? -120.0 : 20.0 * std::log10(r);
    return static_cast<float>(std::clamp((dB + 48.0) / 38.0, 0.0, 1.0));
}

// Flushes denormals to zero for one render call: the meter's filters decay toward zero
// whenever the stream goes quiet, and denormal arithmetic would double the render's cost.
class DenormalsFlushed {
public:
#if defined(__x86_64__) || defined(__i386__)
    DenormalsFlushed() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON); }
    ~DenormalsFlushed() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};
}  // namespace

AudioOutputEngine::AudioOutputEngine(double bufferSeconds, float duckGain, std::unique_ptr<AudioSink> sink)
    : ring_(bufferSeconds), duckGain_(unitGain(duckGain)) {
    sink_ = std::move(sink);
    ring_.setPrimedHandler([this] { wakeSinkIfAudible(); });
}

std::shared_ptr<AudioSink> AudioOutputEngine::sink() const {
    std::lock_guard guard(sinkMutex_);
    return sink_;
}

void AudioOutputEngine::replaceSink(std::shared_ptr<AudioSink> sink) {
    std::lock_guard guard(sinkMutex_);
    sink_ = std::move(sink);
}

AudioOutputEngine::~AudioOutputEngine() { stop(); }

void AudioOutputEngine::start() {
    if (isRunning()) return;
    std::shared_ptr<AudioSink> sink = this->sink();
    if (!sink) {
        sink = AudioSink::fromEnvironment();
        replaceSink(sink);
    }
    endOfStream_.store(false, std::memory_order_release);
    fadingOut_.store(false, relaxed);
    sink->start(*this);
    running_.store(true, std::memory_order_release);
    startSupervisor(std::move(sink));
}

void AudioOutputEngine::stop() {
    if (!isRunning()) return;
    running_.store(false, std::memory_order_release);
    stopSupervisor();
    sink()->stop();
    ring_.reset();
    if (stopHook_) stopHook_();
    resetMeter();
}

void AudioOutputEngine::startSupervisor(std::shared_ptr<AudioSink> sink) {
    {
        std::lock_guard guard(supervisorMutex_);
        connectionLost_ = supervisorStopping_ = false;
    }
    reconnecting_ = false;
    supervisor_ = std::thread([this, sink = std::move(sink)] { superviseConnection(sink); });
    pthread_setname_np(supervisor_.native_handle(), "orvane-output");
}

void AudioOutputEngine::stopSupervisor() {
    {
        std::lock_guard guard(supervisorMutex_);
        supervisorStopping_ = true;
    }
    supervisorCond_.notify_all();
    if (supervisor_.joinable()) supervisor_.join();
    reconnecting_ = false;
}

// The sink's thread: hands the loss to the supervisor.
void AudioOutputEngine::connectionLost() noexcept {
    {
        std::lock_guard guard(supervisorMutex_);
        connectionLost_ = true;
        reconnecting_ = true;
    }
    supervisorCond_.notify_all();
}

// Waits for a lost connection, then has the sink connect again at growing intervals until it
// plays or the output stops.
void AudioOutputEngine::superviseConnection(const std::shared_ptr<AudioSink>& sink) {
    std::unique_lock guard(supervisorMutex_);
    for (;;) {
        supervisorCond_.wait(guard, [this] { return connectionLost_ || supervisorStopping_; });
        if (supervisorStopping_) return;
        connectionLost_ = false;
        auto delay = kFirstReconnectDelay;
        for (;;) {
            if (supervisorCond_.wait_for(guard, delay, [this] { return supervisorStopping_; })) return;
            guard.unlock();
            const bool playing = sink->reconnect();
            guard.lock();
            if (playing) break;
            delay = std::min(delay * 2, kLongestReconnectDelay);
        }
        // A loss reported while connecting starts the next round of attempts.
        if (!connectionLost_) reconnecting_ = false;
    }
}

void AudioOutputEngine::beginFadeOut() noexcept {
    const bool silent = rendersOnlySilence();
    if (!fadingOut_.exchange(true, relaxed)) silentBeforeFade_.store(silent, relaxed);
}

bool AudioOutputEngine::fadeOutAndStop(std::chrono::milliseconds timeout) {
    if (!isRunning()) return true;
    beginFadeOut();  // unless a caller began it already
    const std::shared_ptr<AudioSink> sink = this->sink();
    bool heard = true;
    // Nothing to fade: silent already, no audio ever queued, or no server to play it.
    if (!silentBeforeFade_.load(relaxed) && ring_.primed() && !reconnecting_) {
        // The render thread cannot signal (it never makes a system call): the fade is
        // watched through its gain, on this thread, a few milliseconds at a time.
        constexpr std::chrono::milliseconds poll{2};
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (currentGain_.load(relaxed) > kStopGain && !reconnecting_) {
            if (std::chrono::steady_clock::now() >= deadline) {
                heard = false;
                break;
            }
            std::this_thread::sleep_for(poll);
        }
        // What the sink holds when the fade reached silence still has to reach the device.
        if (heard) std::this_thread::sleep_for(sink->latency());
    }
    stop();
    return heard;
}

void AudioOutputEngine::setSink(std::unique_ptr<AudioSink> sink) {
    stop();
    replaceSink(std::move(sink));
}

std::string AudioOutputEngine::sinkName() const {
    std::shared_ptr<AudioSink> sink = this->sink();
    return sink ? sink->name() : std::string();
}

std::optional<Error> AudioOutputEngine::sinkError() const {
    std::shared_ptr<AudioSink> sink = this->sink();
    return isRunning() && sink ? sink->runtimeError() : std::nullopt;
}

bool AudioOutputEngine::sinkReconnecting() const {
    return isRunning() && reconnecting_;
}

std::uint64_t AudioOutputEngine::deviceUnderflows() const {
    std::shared_ptr<AudioSink> sink = this->sink();
    return sink ? sink->deviceUnderflows() : 0;
}

bool AudioOutputEngine::waitUntilFinished(std::chrono::milliseconds timeout) {
    return isRunning() && sink()->waitUntilFinished(timeout);
}

void AudioOutputEngine::setPaused(bool paused) {
    paused_.store(paused, relaxed);
    wakeSinkIfAudible();
}

void AudioOutputEngine::beginSleepFade(std::chrono::milliseconds duration) {
    const std::int64_t frames = std::max<std::int64_t>(1, duration.count() * StereoRingBuffer::kSampleRate / 1000);
    sleepFadeRequestFrames_.store(frames, relaxed);
    sleepFadeRequestSerial_.fetch_add(1, std::memory_order_release);
}

void AudioOutputEngine::cancelSleepFade() {
    sleepFadeRequestFrames_.store(0, relaxed);
    sleepFadeRequestSerial_.fetch_add(1, std::memory_order_release);
    if (std::shared_ptr<AudioSink> sink = this->sink(); sink && isRunning()) sink->wake();
}

// The serial first: a render that sees it resets its position, and one that finishes the
// previous cue meanwhile sees it too and leaves the new cue in place.
void AudioOutputEngine::playCue(const std::vector<float>* samples) {
    cueSerial_.fetch_add(1, std::memory_order_acq_rel);
    cue_.store(samples, std::memory_order_release);
    if (std::shared_ptr<AudioSink> sink = this->sink(); sink && isRunning()) sink->wake();
}

void AudioOutputEngine::setVolume(float volume) {
    volume_.store(unitGain(volume), relaxed);
    wakeSinkIfAudible();
}

void AudioOutputEngine::setDucked(bool ducked) {
    ducked_.store(ducked, relaxed);
    wakeSinkIfAudible();
}

void AudioOutputEngine::wakeSinkIfAudible() {
    if (targetGain() == 0.0f) return;
    if (std::shared_ptr<AudioSink> sink = this->sink(); sink && isRunning()) sink->wake();
}

bool AudioOutputEngine::isPaused() const { return paused_.load(relaxed); }
float AudioOutputEngine::volume() const { return volume_.load(relaxed); }
bool AudioOutputEngine::isDucked() const { return ducked_.load(relaxed); }

// Once the fade has reached silence and the target is silent (paused, volume 0, or ducked
// to a duck gain of 0), render leaves the ring alone and only produces silence: nothing is
// ready, so a waiting sink idles instead of writing silence without end.
std::size_t AudioOutputEngine::framesReady() const noexcept {
    if (rendersOnlySilence()) return 0;
    return static_cast<std::size_t>(ring_.filled());
}

// A stop's fade is not silence to the sink: it must go on playing the end of the fade (a
// corked stream would hold it back) until the stop. Before a start's first audio is queued
// (and with no cue to play) there is nothing to play: a sink that played silence meanwhile
// would queue the first sound behind it. The write that primes the ring wakes the sink.
bool AudioOutputEngine::isSilent() const noexcept {
    if (!ring_.primed() && cue_.load(relaxed) == nullptr) return true;
    return rendersOnlySilence() && !fadingOut_.load(relaxed);
}

bool AudioOutputEngine::rendersOnlySilence() const noexcept {
    return currentGain_.load(relaxed) == 0.0f && targetGain() == 0.0f && cue_.load(relaxed) == nullptr;
}

float AudioOutputEngine::targetGain() const noexcept {
    if (paused_.load(relaxed) || fadingOut_.load(relaxed) || sleepFadedOut_.load(relaxed)) return 0.0f;
    return volume_.load(relaxed) * (ducked_.load(relaxed) ? duckGain_ : 1.0f);
}

void AudioOutputEngine::render(float* const* buffers, std::size_t bufferCount, std::size_t frameCount) noexcept {
    if (bufferCount < 2 || buffers[0] == nullptr || buffers[1] == nullptr) return;
    DenormalsFlushed flushed;
    float* left = buffers[0];
    float* right = buffers[1];
    const std::size_t n = frameCount;

    takeSleepFadeRequest();
    const float target = targetGain();
    const float current = currentGain_.load(relaxed);

    if (target == 0.0f && current == 0.0f) {
        // Fully silent: leave the ring alone so paused audio resumes where it stopped.
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        if (cue_.load(relaxed) != nullptr) {
            mixCue(left, right, n);
            if (meterInUse(n)) updateMeter(left, right, n);
        } else if (meterInUse(n)) {
            decayMeter(n);
        }
        return;
    }
    ring_.readNonInterleaved(left, right, n);
    const double tau = (target != 0.0f && current != 0.0f) ? kGlideSamples : kFadeSamples;
    currentGain_.store(applyGain(left, right, n, target, tau), relaxed);
    applySleepFade(left, right, n);
    mixCue(left, right, n);
    if (meterInUse(n)) updateMeter(left, right, n);
    for (const auto& slot : taps_) {
        if (AudioTap* tap = slot.load(std::memory_order_acquire)) tap->write(left, right, n);
    }
}

void AudioOutputEngine::addNetworkOutput(std::unique_ptr<NetworkOutput> output) {
    std::lock_guard lock(networkMutex_);
    if (networkOutputs_.size() >= kMaxNetworkOutputs) {
        throw Error(ErrorDomain::audioOutputEngine, 5, "At most " + std::to_string(kMaxNetworkOutputs) + " network outputs");
    }
    output->start();
    taps_[networkOutputs_.size()].store(&output->tap(), std::memory_order_release);
    networkOutputs_.push_back(std::move(output));
}

std::vector<NetworkOutput::Status> AudioOutputEngine::networkOutputStatus() const {
    std::lock_guard lock(networkMutex_);
    std::vector<NetworkOutput::Status> statuses;
    for (const auto& output : networkOutputs_) statuses.push_back(output->status());
    return statuses;
}

void AudioOutputEngine::setStreamTitle(const std::string& title) {
    std::lock_guard lock(networkMutex_);
    for (const auto& output : networkOutputs_) output->setStreamTitle(title);
}

float AudioOutputEngine::sleepFadeFactor(std::int64_t position) const noexcept {
    if (sleepFadeLength_ <= 0) return 1.0f;
    const double left = static_cast<double>(std::max<std::int64_t>(0, sleepFadeLength_ - position)) /
                        static_cast<double>(sleepFadeLength_);
    return static_cast<float>(left * left);
}

// A new request folds the fade's present level into the glide gain, so neither a restart nor
// a cancel jumps: after a cancel the gain glides back up at the volume's pace.
void AudioOutputEngine::takeSleepFadeRequest() noexcept {
    const std::uint32_t serial = sleepFadeRequestSerial_.load(std::memory_order_acquire);
    if (serial == sleepFadeSeenSerial_) return;
    sleepFadeSeenSerial_ = serial;
    const float level = sleepFadedOut_.load(relaxed) ? 0.0f : sleepFadeFactor(sleepFadePosition_);
    currentGain_.store(currentGain_.load(relaxed) * level, relaxed);
    sleepFadeLength_ = sleepFadeRequestFrames_.load(relaxed);
    sleepFadePosition_ = 0;
    sleepFadedOut_.store(false, std::memory_order_release);
}

void AudioOutputEngine::applySleepFade(float* left, float* right, std::size_t n) noexcept {
    if (sleepFadeLength_ <= 0) return;
    for (std::size_t i = 0; i < n; ++i) {
        const float gain = sleepFadeFactor(sleepFadePosition_ + static_cast<std::int64_t>(i));
        left[i] *= gain;
        right[i] *= gain;
    }
    sleepFadePosition_ += static_cast<std::int64_t>(n);
    if (sleepFadePosition_ >= sleepFadeLength_) {
        // Silent now: hold there, without reading the ring, until the fade is cancelled.
        sleepFadeLength_ = 0;
        currentGain_.store(0.0f, relaxed);
        sleepFadedOut_.store(true, std::memory_order_release);
    }
}

// The cue at the music's level: the volume and the duck, not the pause or the fades.
void AudioOutputEngine::mixCue(float* left, float* right, std::size_t n) noexcept {
    const std::uint32_t serial = cueSerial_.load(std::memory_order_acquire);
    if (serial != cueSeenSerial_) {
        cueSeenSerial_ = serial;
        cuePosition_ = 0;
    }
    const std::vector<float>* cue = cue_.load(std::memory_order_acquire);
    if (cue == nullptr) return;
    const float level = volume_.load(relaxed) * (ducked_.load(relaxed) ? duckGain_ : 1.0f);
    const std::size_t count = std::min(n, cue->size() - std::min(cuePosition_, cue->size()));
    for (std::size_t i = 0; i < count; ++i) {
        const float sample = (*cue)[cuePosition_ + i] * level;
        left[i] += sample;
        right[i] += sample;
    }
    cuePosition_ += count;
    if (cuePosition_ >= cue->size()) {
        // Done, unless a new cue came meanwhile.
        const std::vector<float>* expected = cue;
        if (cueSerial_.load(std::memory_order_acquire) == serial) cue_.compare_exchange_strong(expected, nullptr);
    }
}

// Glides the gain toward `target` one sample at a time (one-pole, time constant tau),
// or applies a settled gain as a block; returns the gain to carry into the next callback.
// The glide runs in double precision: in single precision a step of 1/4800 of the distance
// falls below the resolution of a gain near 1 while still ~3e-4 away, and the gain would
// never arrive (nor snap to the target).
float AudioOutputEngine::applyGain(float* left, float* right, std::size_t n, float target, double tau) noexcept {
    const float g = currentGain_.load(relaxed);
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

bool AudioOutputEngine::meterInUse(std::size_t n) noexcept {
    constexpr auto idleFrames = static_cast<std::size_t>(kMeterIdleSeconds * kMeterRate);
    if (const std::uint32_t reads = meterReads_.load(relaxed); reads != meterSeenReads_) {
        meterSeenReads_ = reads;
        framesSinceMeterRead_ = 0;
        return true;
    }
    if (framesSinceMeterRead_ >= idleFrames) return false;
    framesSinceMeterRead_ += n;
    if (framesSinceMeterRead_ < idleFrames) return true;
    meterLP_.fill(0.0f);
    for (auto& smooth : meterSmooth_) smooth.store(0.0f, relaxed);
    return false;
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

    const auto frames = static_cast<double>(n);
    const auto attack = static_cast<float>(1.0 - std::exp(-frames / (kMeterRate * kAttackSeconds)));
    const auto release = static_cast<float>(1.0 - std::exp(-frames / (kMeterRate * kReleaseSeconds)));
    for (std::size_t b = 0; b < kBands; ++b) {
        const float position = meterPosition(sums[b], n, kBandWeights[b]);
        const float smooth = meterSmooth_[b].load(relaxed);
        meterSmooth_[b].store(smooth + (position - smooth) * (position > smooth ? attack : release), relaxed);
    }
}

void AudioOutputEngine::decayMeter(std::size_t n) noexcept {
    const auto factor = static_cast<float>(std::exp(-static_cast<double>(n) / (kMeterRate * kSilentDecaySeconds)));
    for (auto& smooth : meterSmooth_) smooth.store(smooth.load(relaxed) * factor, relaxed);
}

AudioOutputEngine::MeterLevels AudioOutputEngine::meterLevels() const {
    meterReads_.fetch_add(1, relaxed);
    MeterLevels levels;
    for (std::size_t b = 0; b < kBands; ++b) levels[b] = meterSmooth_[b].load(relaxed);
    return levels;
}

void AudioOutputEngine::resetMeter() {
    meterLP_.fill(0.0f);
    for (auto& smooth : meterSmooth_) smooth.store(0.0f, relaxed);
}

}  // namespace orvane
