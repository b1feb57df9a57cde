#include "Audio/WavFileSink.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orvane {

static_assert(std::endian::native == std::endian::little, "WAV samples are written in host order");

namespace {
constexpr std::chrono::milliseconds kIdleSleep{2};
constexpr std::size_t kHeaderBytes = 58;  // RIFF + fmt (18) + fact (4) + data headers
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - kHeaderBytes;

// Little-endian writer into a fixed header buffer.
class HeaderWriter {
public:
    void u16(uint16_t v) {
        bytes_[pos_++] = static_cast<unsigned char>(v);
        bytes_[pos_++] = static_cast<unsigned char>(v >> 8);
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void tag(const char (&text)[5]) {
        for (int i = 0; i < 4; ++i) bytes_[pos_++] = static_cast<unsigned char>(text[i]);
    }
    const std::array<unsigned char, kHeaderBytes>& bytes() const { return bytes_; }

private:
    std::array<unsigned char, kHeaderBytes> bytes_{};
    std::size_t pos_ = 0;
};

// A 32-bit IEEE float WAV header for `frames` stereo frames at 48 kHz.
std::array<unsigned char, kHeaderBytes> wavHeader(uint32_t frames) {
    const uint32_t dataBytes = frames * 8;
    HeaderWriter h;
    h.tag("RIFF");
    h.u32(static_cast<uint32_t>(kHeaderBytes - 8 + dataBytes));
    h.tag("WAVE");
    h.tag("fmt ");
    h.u32(18);
    h.u16(3);  // IEEE float
    h.u16(AudioSink::kChannels);
    h.u32(AudioSink::kSampleRate);
    h.u32(AudioSink::kSampleRate * 8);
    h.u16(8);   // block align
    h.u16(32);  // bits per sample
    h.u16(0);   // no extension
    h.tag("fact");
    h.u32(4);
    h.u32(frames);
    h.tag("data");
    h.u32(dataBytes);
    return h.bytes();
}

Error fileError(int code, const std::filesystem::path& path, const char* what) {
    return Error(ErrorDomain::audioOutputEngine, code,
                 std::string(what) + " “" + path.string() + "”: " + std::strerror(errno));
}
}  // namespace

WavFileSink::WavFileSink(std::filesystem::path path, Pacing pacing, std::filesystem::path shownAs)
    : path_(std::move(path)), shownAs_(shownAs.empty() ? path_ : std::move(shownAs)), pacing_(pacing) {}

void WavFileSink::writeFile(const std::filesystem::path& path, std::span<const float> interleaved) {
    if (interleaved.size() * sizeof(float) > kMaxDataBytes) {
        throw Error(ErrorDomain::audioOutputEngine, 7,
                    "The audio file “" + path.string() + "” would exceed the 4 GB limit of the WAV format");
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw fileError(6, path, "Could not create the audio file");
    const auto header = wavHeader(static_cast<uint32_t>(interleaved.size() / 2));
    const bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                         std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), file) == interleaved.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) errno = writeErrno;
    if (!written || !closed) throw fileError(6, path, "Could not write the audio file");
}

WavFileSink::~WavFileSink() { stop(); }

void WavFileSink::start(AudioRenderSource& source) {
    if (thread_.joinable()) return;
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) throw fileError(6, shownAs_, "Could not create the audio file");
    const auto header = wavHeader(0);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
        Error error = fileError(6, shownAs_, "Could not write the audio file");
        std::fclose(file_);
        file_ = nullptr;
        throw error;
    }
    left_ = std::make_unique<float[]>(kBlockFrames);
    right_ = std::make_unique<float[]>(kBlockFrames);
    interleaved_ = std::make_unique<float[]>(2 * kBlockFrames);
    framesWritten_ = 0;
    stopRequested_ = false;
    {
        std::lock_guard guard(mutex_);
        finished_ = false;
        error_.reset();
    }
    thread_ = std::thread([this, &source] { run(source); });
}

void WavFileSink::stop() {
    if (!thread_.joinable()) return;
    stopRequested_ = true;
    thread_.join();
}

std::optional<Error> WavFileSink::runtimeError() const {
    std::lock_guard guard(mutex_);
    return error_;
}

bool WavFileSink::waitUntilFinished(std::chrono::milliseconds timeout) {
    std::unique_lock guard(mutex_);
    return finishedCond_.wait_for(guard, timeout, [this] { return finished_; }) && !error_;
}

void WavFileSink::run(AudioRenderSource& source) {
    float* buffers[2] = {left_.get(), right_.get()};
    bool reachedEnd = false;
    while (!stopRequested_.load(std::memory_order_relaxed)) {
        std::size_t frames = kBlockFrames;
        if (pacing_ == Pacing::waitForAudio) {
            // End of stream is read first: every frame written before it was set is then counted.
            const bool ended = source.endOfStream();
            const std::size_t ready = source.framesReady();
            if (ready == 0 && ended) {
                reachedEnd = true;
                break;
            }
            if (ready == 0 || (ready < kBlockFrames && !ended)) {
                std::this_thread::sleep_for(kIdleSleep);
                continue;
            }
            frames = std::min(ready, kBlockFrames);
        }
        source.render(buffers, 2, frames);
        if (!writeBlock(frames)) break;
    }
    finishFile();
    std::lock_guard guard(mutex_);
    finished_ = reachedEnd || error_.has_value();
    finishedCond_.notify_all();
}

bool WavFileSink::writeBlock(std::size_t frames) {
    if ((framesWritten_ + frames) * 8 > kMaxDataBytes) {
        fail(Error(ErrorDomain::audioOutputEngine, 7,
                   "The audio file “" + shownAs_.string() + "” reached the 4 GB limit of the WAV format"));
        return false;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved_[2 * i] = left_[i];
        interleaved_[2 * i + 1] = right_[i];
    }
    if (std::fwrite(interleaved_.get(), sizeof(float), 2 * frames, file_) != 2 * frames) {
        fail(fileError(6, shownAs_, "Could not write the audio file"));
        return false;
    }
    framesWritten_ += frames;
    return true;
}

// Fills in the sizes of the header and closes the file.
void WavFileSink::finishFile() {
    const auto header = wavHeader(static_cast<uint32_t>(framesWritten_.load()));
    const bool ok = std::fseek(file_, 0, SEEK_SET) == 0 &&
                    std::fwrite(header.data(), 1, header.size(), file_) == header.size();
    if (!ok) fail(fileError(6, shownAs_, "Could not write the audio file"));
    if (std::fclose(file_) != 0 && ok) fail(fileError(6, shownAs_, "Could not write the audio file"));
    file_ = nullptr;
}

void WavFileSink::fail(Error error) {
    std::lock_guard guard(mutex_);
    if (!error_) error_ = std::move(error);
}

}  // namespace orvane
