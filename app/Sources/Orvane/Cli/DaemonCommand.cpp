// orvane daemon: the whole application without a window, in the foreground.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>

#include "Cli/Arguments.h"
#include "Cli/CommandRegistry.h"
#include "Cli/StatusLine.h"
#include "Controller/MoodController.h"
#include "Engine/NativeAudioEngine.h"
#include "Platform/SingleInstance.h"
#include "Services/Control/ControlService.h"
#include "Services/Mpris/MediaSession.h"
#include "Services/Mpris/MediaSessionBinding.h"
#include "Shell/Error.h"

namespace orvane::cli {
namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
}

// SIGINT and SIGTERM as a readable descriptor. A handler rather than a blocked mask:
// libraries start threads of their own before main (a BLAS pool), and a signal that one of
// them took with the default action would end the process mid-note.
int stopSignalDescriptor() {
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw Error::fromErrno(errno, "pipe");
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
    return stopPipe[0];
}

// One line per visible step of a model download: a new message or a new whole percent.
// Each update assigns the fraction first and then the message, so the message's change
// signal sees both.
class DownloadProgressPrinter {
public:
    explicit DownloadProgressPrinter(const MoodController& controller) : controller_(controller) {}

    void update() {
        if (!controller_.isDownloadingModel()) return;
        const int percent = static_cast<int>(std::floor(controller_.downloadProgress() * 100));
        const QString message = controller_.downloadMessage();
        if (percent == lastPercent_ && message == lastMessage_) return;
        lastPercent_ = percent;
        lastMessage_ = message;
        std::fprintf(stderr, "download %3d%% %s\n", percent, message.toUtf8().constData());
    }

private:
    const MoodController& controller_;
    int lastPercent_ = -1;
    QString lastMessage_;
};

// An unknown station names the ones that exist, as `play` does.
void requireKnownStation(const MoodController& controller, const std::string& id) {
    std::string known;
    for (const Station& s : controller.stations()) {
        if (s.id == id) return;
        known += (known.empty() ? "" : ", ") + s.id;
    }
    throw Error(ErrorDomain::fileSystem, ENOENT,
                "No such station \u201c" + id + "\u201d" +
                    (known.empty() ? " (there are no stations)" : "; the stations are: " + known));
}

int runDaemon(const std::vector<std::string>& words) {
    Arguments args(words);
    auto station = args.option("--station");
    const auto modelName = args.option("--model");
    const std::optional<long long> seconds = args.intOption("--seconds");
    args.rejectUnknown();
    // The station as a word of its own, as `play` takes it.
    const auto& positional = args.positional();
    if (positional.size() > 1) usageError("Expected one station, not \u201c" + positional[1] + "\u201d as well");
    if (!positional.empty()) {
        if (station) usageError("Give the station once: \u201c" + positional[0] + "\u201d or --station " + *station);
        station = positional[0];
    }
    if (seconds && *seconds <= 0) usageError("--seconds must be a positive whole number");
    std::optional<MoodModelID> model;
    if (modelName) {
        model = MoodModelID::fromName(*modelName);
        if (!model) usageError("--model must be small or base, not " + *modelName);
    }

    const int stopSignals = stopSignalDescriptor();
    // Without a window there is no What's New prompt to offer.
    qputenv("ORVANE_HEADLESS", "1");
    static int argc = 1;
    static char name[] = "orvane";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    // One player per session: a second daemon leaves before anything is built.
    if (SingleInstance::claim() == SingleInstance::Claim::alreadyRunning) {
        std::fprintf(stderr, "Orvane is already running.\n");
        printJson({{"already_running", true}});
        return 0;
    }

    MoodController& controller = MoodController::shared();
    if (!controller.hasEngine()) {
        throw Error("MoodController", 1, controller.connectionError().toStdString());
    }
    if (model) controller.setSelectedModel(*model);
    if (station) {
        requireKnownStation(controller, *station);
        controller.setStation(QString::fromStdString(*station));
        if (controller.status().station != *station) {
            throw Error("MoodController", 2,
                        "Could not switch to station \u201c" + *station + "\u201d: " +
                            controller.connectionError().toStdString());
        }
    }

    int exitCode = 0;
    auto finish = [&](int code) {
        exitCode = code;
        QCoreApplication::quit();
    };

    DownloadProgressPrinter progress(controller);
    QObject::connect(&controller, &MoodController::downloadMessageChanged, &app, [&] { progress.update(); });
    QObject::connect(&controller, &MoodController::downloadErrorChanged, &app, [&] {
        if (!controller.hasDownloadError()) return;
        std::fprintf(stderr, "download failed: %s\n", controller.downloadError().toUtf8().constData());
        finish(1);
    });

    QSocketNotifier stopNotifier(stopSignals, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        char drained[16];
        while (read(stopSignals, drained, sizeof drained) > 0) {
        }
        finish(0);
    });
    QTimer statusLine;
    QObject::connect(&statusLine, &QTimer::timeout, &app, [&] {
        if (!controller.isDownloadingModel()) {
            std::fprintf(stderr, "%s\n", engineStatusLine(*controller.engine()).c_str());
        }
    });
    ControlService control(controller);
    control.start();
    MediaSession session;
    MediaSessionBinding sessionBinding(controller, session);
    QObject::connect(&session, &MediaSession::quitRequested, &app, [&] { finish(0); });

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &app, [&] { finish(0); });

    controller.launchModel(controller.selectedModel());
    controller.start();
    const char* opening = controller.isDownloadingModel() ? "Orvane is downloading the model, then plays" : "Orvane is playing";
    std::fprintf(stderr, "%s %s; Ctrl+C stops.\n", opening, controller.status().stationName.c_str());
    statusLine.start(1000);
    if (seconds) deadline.start(static_cast<int>(*seconds * 1000));

    QCoreApplication::exec();
    controller.stop();
    for (int signal : {SIGINT, SIGTERM}) std::signal(signal, SIG_DFL);
    printJson({{"stopped", true}, {"status", controller.engine()->snapshot().toKeyValues()}});
    return exitCode;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(daemon, {"daemon", "[ID | --station ID] [--model small|base] [--seconds N]",
                        "Run the whole application without a window: steered by the context, paused while away, "
                        "ducked while a microphone records; until interrupted (or for N seconds).",
                        orvane::cli::runDaemon})
