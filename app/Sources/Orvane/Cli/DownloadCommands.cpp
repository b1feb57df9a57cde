// orvane download: fetching a generation model into the models folder.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "Cli/CommandRegistry.h"
#include "Models/FileTransfer.h"
#include "Models/ModelDownloader.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"
#include "Shell/StopSignals.h"

namespace orvane::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Shows the downloader's updates on standard error (standard output carries only the JSON): a
// redrawn bar on a terminal, otherwise a line for each new message kind and each new percent.
class ProgressPrinter {
public:
    explicit ProgressPrinter(bool terminal) : terminal_(terminal) {}

    void show(const ModelDownloader::ProgressUpdate& update) {
        int percent = static_cast<int>(update.fraction * 100.0);
        bool transfer = update.bytesTotal > 0;
        if (!terminal_ && transfer && lastWasTransfer_ && percent == lastPercent_) return;
        lastPercent_ = percent;
        lastWasTransfer_ = transfer;
        std::string line = describe(update, percent, transfer);
        if (terminal_) {
            std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
            drawn_ = true;
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
    }

    // Ends the bar's line so that what follows starts on a fresh one.
    void finish() {
        if (drawn_) std::fputc('\n', stderr);
        drawn_ = false;
        std::fflush(stderr);
    }

private:
    std::string describe(const ModelDownloader::ProgressUpdate& update, int percent, bool transfer) {
        char text[160];
        std::string line;
        if (terminal_) {
            // The clamp keeps both append counts within 0 to 24; a negative count would turn into
            // a huge size. At 50 percent, 50 * 24 / 100 fills 12 cells, and at 99 percent 23, so
            // the bar is full only from 100.
            int filled = std::clamp(percent, 0, 100) * barWidth / 100;
            line.append("[").append(filled, '#').append(barWidth - filled, '-').append("] ");
        }
        std::snprintf(text, sizeof text, "%3d%%", percent);
        line += text;
        if (transfer) {
            std::snprintf(text, sizeof text, "  %.0f / %.0f MB  %.1f MB/s", std::round(update.bytesDone / 1e6),
                          std::round(update.bytesTotal / 1e6), rate(update.bytesDone));
            line += text;
        }
        return line + "  " + update.message;
    }

    // Megabytes per second since the first transfer update (files skipped do not count).
    double rate(std::int64_t bytesDone) {
        auto now = Clock::now();
        // The first transfer update sets the baseline and yields 0. If it came at 100 MB and the
        // next comes 2 seconds later at 150 MB, the rate is 50 / 2 = 25 MB/s. Below 0.2 seconds
        // the quotient would be zero-divided or wildly high, so 0 is shown.
        if (!started_) {
            started_ = true;
            startTime_ = now;
            startBytes_ = bytesDone;
        }
        double seconds = std::chrono::duration<double>(now - startTime_).count();
        return seconds < 0.2 ? 0.0 : static_cast<double>(bytesDone - startBytes_) / 1e6 / seconds;
    }

    static constexpr int barWidth = 24;
    bool terminal_;
    bool drawn_ = false;
    int lastPercent_ = -1;
    bool lastWasTransfer_ = false;
    bool started_ = false;
    Clock::time_point startTime_;
    std::int64_t startBytes_ = 0;
};

// Turns a stop signal (Ctrl-C, SIGTERM, SIGHUP) into a call of `onInterrupt` on a thread of
// its own, until destroyed.
class InterruptWatcher {
public:
    explicit InterruptWatcher(std::function<void()> onInterrupt)
        : onInterrupt_(std::move(onInterrupt)), stopSignals_(StopSignals::descriptor()) {
        if (::pipe2(quit_, O_CLOEXEC) != 0) throw Error::fromErrno(errno, "pipe");
        thread_ = std::thread([this] { watch(); });
    }

    ~InterruptWatcher() {
        ::close(quit_[1]);  // the watcher sees the end of the pipe
        thread_.join();
        ::close(quit_[0]);
    }

private:
    void watch() {
        for (;;) {
            pollfd ready[2] = {{stopSignals_, POLLIN, 0}, {quit_[0], POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
            if (ready[1].revents != 0) return;
            if ((ready[0].revents & POLLIN) != 0 && StopSignals::take() != 0) onInterrupt_();
        }
    }

    std::function<void()> onInterrupt_;
    int stopSignals_;
    int quit_[2] = {-1, -1};
    std::thread thread_;
};

MoodModelID modelArgument(const std::string& name) {
    auto model = MoodModelID::fromName(name);
    // The dereference below relies on usageError not returning.
    if (!model) usageError("Unknown model “" + name + "” (expected small or base)");
    return *model;
}

int runDownload(const std::vector<std::string>& words) {
    Arguments args(words);
    MoodModelID model = modelArgument(args.requireOption("--model"));
    ModelDownloader::Options options;
    options.hub = args.option("--hub").value_or("");
    args.rejectUnknown();
    if (!options.hub.empty() && !FileTransfer::isSupportedURL(options.hub)) {
        usageError("--hub takes an http, https or file URL: " + options.hub);
    }
    // On the command line a wrong or unreachable address should fail at once.
    options.waitsForConnectivity = false;

    StopSignals::descriptor();  // before the transfer's threads, which inherit the block
    ModelDownloader downloader(AppRuntime::resolve().modelsRoot, options);
    ProgressPrinter printer(::isatty(STDERR_FILENO) == 1);
    {
        InterruptWatcher watcher([&] { downloader.cancel(); });
        try {
            downloader.ensureDownloaded(model, [&](const auto& update) { printer.show(update); });
        } catch (...) {
            printer.finish();
            throw;
        }
    }
    printer.finish();
    printJson({{"model", model.rawValue()},
               {"hub", downloader.hub()},
               {"mlxfn", downloader.mlxfnURL(model).string()},
               {"state", downloader.stateURL(model).string()},
               {"complete", downloader.isDownloaded(model)}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(download, {"download", "--model small|base [--hub URL]",
                          "Download a generation model into the models folder (progress on standard error; "
                          "Ctrl-C cancels).",
                          orvane::cli::runDownload})
