/*
 * Renders an audio source into a file on a thread of its own. start() opens the file and launches
 * run(), which pulls blocks from the source, interleaves them in writeBlock() and closes the file
 * at the end of the stream, on a write error or when stop() asks. Errors on that thread are kept
 * in error_ under the mutex, where runtimeError() and waitUntilFinished() find them, while a
 * failure to open is thrown from start(). writeFile() does the same job in one call for samples
 * already in memory.
 */
#include "Audio/WavFileSink.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>

namespace orvane {

namespace {
constexpr std::chrono::milliseconds kIdleSleep{2};

// With a null `file`, libsndfile describes its most recent error outside a particular handle,
// which is the one wanted after a failed open or once the handle has been closed.
Error fileError(const std::filesystem::path& path, const char* what, SNDFILE* file) {
    return Error(ErrorDomain::audioOutputEngine, 6,
                 std::string(what) + " “" + path.string() + "”: " + sf_strerror(file));
}

// Opens `path` for writing 48 kHz stereo in `container`. WAV holds 32-bit floats and turns
// into RF64 only when it grows past 4 GB; FLAC holds 24-bit samples, clipped rather than
// wrapped at full scale.
SNDFILE* openForWriting(const std::filesystem::path& path, WavFileSink::Container container,
                        const std::filesystem::path& shownAs) {
    SF_INFO info{};
    info.samplerate = AudioSink::kSampleRate;
    info.channels = AudioSink::kChannels;
    info.format = container == WavFileSink::Container::flac ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_24)
                                                           : (SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw fileError(shownAs, "Could not create the audio file", nullptr);
    if (container == WavFileSink::Container::wav) {
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
        // Has to come before the first samples are written; libsndfile otherwise adds a PEAK chunk
        // to float files.
        sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    } else {
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    return file;
}
}  // namespace

// shownAs_ and container_ are initialised from path_, so path_ has to stay declared before them.
// The container follows `path`, not `shownAs`: a path without an extension gives WAV unless
// `container` is passed.
WavFileSink::WavFileSink(std::filesystem::path path, Pacing pacing, std::optional<Container> container,
                         std::filesystem::path shownAs)
    : path_(std::move(path)),
      shownAs_(shownAs.empty() ? path_ : std::move(shownAs)),
      pacing_(pacing),
      container_(container.value_or(containerFor(path_))) {}

WavFileSink::Container WavFileSink::containerFor(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".flac" ? Container::flac : Container::wav;
}

void WavFileSink::writeFile(const std::filesystem::path& path, std::span<const float> interleaved) {
    SNDFILE* file = openForWriting(path, containerFor(path), path);
    const auto frames = static_cast<sf_count_t>(interleaved.size() / AudioSink::kChannels);
    const bool written = sf_writef_float(file, interleaved.data(), frames) == frames;
    std::optional<Error> error;
    // The message is taken while the handle is still open, and throwing waits until after
    // sf_close() so that the handle is released. A write error takes precedence over a close
    // error.
    if (!written) error = fileError(path, "Could not write the audio file", file);
    if (sf_close(file) != 0 && !error) error = fileError(path, "Could not write the audio file", nullptr);
    if (error) throw *error;
}

WavFileSink::~WavFileSink() { stop(); }

void WavFileSink::start(AudioRenderSource& source) {
    // thread_ stays joinable after run() has ended by itself, so a further start() does nothing
    // until stop() has joined it.
    if (thread_.joinable()) return;
    file_ = openForWriting(path_, container_, shownAs_);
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
    // The thread holds a reference to `source`, which therefore has to live until stop() returns.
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
    // True needs both the end of the stream and no error; a failed run ends the wait early with
    // false.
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
            // A partial block is held back until the stream has ended: 3,000 ready frames wait for
            // more before that and are written as they are afterwards. With 12,000 left at the
            // end, the blocks are 4,800, 4,800 and 2,400.
            if (ready == 0 || (ready < kBlockFrames && !ended)) {
                std::this_thread::sleep_for(kIdleSleep);
                continue;
            }
            frames = std::min(ready, kBlockFrames);
        }
        source.render(buffers, 2, frames);
        if (!writeBlock(frames)) break;
    }
    // Runs before the mutex is taken, because fail() locks the same non-recursive mutex. It also
    // means that a waiter is told of the end only when the file is closed.
    finishFile();
    std::lock_guard guard(mutex_);
    // A stop before the end leaves this false unless there was an error, so a file cut short is
    // not reported as complete.
    finished_ = reachedEnd || error_.has_value();
    finishedCond_.notify_all();
}

bool WavFileSink::writeBlock(std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved_[2 * i] = left_[i];
        interleaved_[2 * i + 1] = right_[i];
    }
    // A short count is a failure as well, and its frames are left out of framesWritten_.
    if (sf_writef_float(file_, interleaved_.get(), static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
        fail(fileError(shownAs_, "Could not write the audio file", file_));
        return false;
    }
    framesWritten_ += frames;
    return true;
}

// Completes the header (sizes, or FLAC's stream information) and closes the file.
void WavFileSink::finishFile() {
    if (sf_close(file_) != 0) fail(fileError(shownAs_, "Could not write the audio file", nullptr));
    file_ = nullptr;
}

void WavFileSink::fail(Error error) {
    std::lock_guard guard(mutex_);
    // The first error wins, so a close that fails after a failed write does not hide the cause.
    if (!error_) error_ = std::move(error);
}

}  // namespace orvane
