// orvane daemon: the whole application without a window, in the foreground.

#include <unistd.h>

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>

#include "App/DaemonApplication.h"
#include "Cli/Arguments.h"
#include "Cli/CommandRegistry.h"
#include "Cli/StatusLine.h"
#include "Controller/MoodController.h"
#include "Audio/NetworkOutput.h"
#include "Engine/NativeAudioEngine.h"
#include "Services/Control/ControlClient.h"
#include "Shell/Error.h"
#include "Stations/StationSpec.h"

namespace orvane::cli {
namespace {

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
    const std::vector<Station>& stations = controller.stations();
    if (std::any_of(stations.begin(), stations.end(), [&](const Station& s) { return s.id == id; })) return;
    throw Error(ErrorDomain::fileSystem, ENOENT, StationSpec::unknownStationMessage(id, stations));
}

int runDaemon(const std::vector<std::string>& words) {
    Arguments args(words, {"--quiet", "--status-lines", "--no-local"});
    auto station = args.option("--station");
    const auto modelName = args.option("--model");
    const std::optional<long long> seconds = args.intOption("--seconds");
    const bool quiet = args.flag("--quiet");
    const bool statusLines = args.flag("--status-lines");
    const auto seedText = args.option("--seed");
    const std::optional<std::uint64_t> seed = seedText ? std::optional(parseSeed(*seedText)) : std::nullopt;
    const auto snapcast = args.option("--output");
    const auto icecast = args.option("--broadcast");
    const bool noLocal = args.flag("--no-local");
    args.rejectUnknown();
    if (quiet && statusLines) usageError("--quiet and --status-lines exclude each other");
    // Parsed (and the Icecast password read) before anything starts, so a wrong address is a
    // usage error, not a running daemon that sends nowhere.
    std::vector<std::unique_ptr<NetworkOutput>> networkOutputs;
    if (snapcast) {
        if (snapcast->rfind("snapcast://", 0) != 0) usageError("--output takes snapcast://HOST[:PORT]");
        networkOutputs.push_back(NetworkOutput::fromURL(*snapcast));
    }
    if (icecast) {
        if (icecast->rfind("icecast://", 0) != 0) usageError("--broadcast takes icecast://HOST[:PORT]/MOUNT");
        networkOutputs.push_back(NetworkOutput::fromURL(*icecast));
    }
    if (noLocal && networkOutputs.empty()) usageError("--no-local needs --output or --broadcast");
    // The null sink keeps the real-time pace that the network outputs are fed at.
    if (noLocal) ::setenv("ORVANE_AUDIO_SINK", "null", 1);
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

    DaemonApplication daemon;
    if (!daemon.claim()) {
        // A station asked for is the user's wish for the running one: it switches there.
        if (station) {
            ControlClient client;
            client.call(QStringLiteral("SetStation"), {QString::fromStdString(*station)});
            std::fprintf(stderr, "Orvane is already running; switched it to %s.\n", station->c_str());
            printJson({{"already_running", true}, {"station", *station}});
            return 0;
        }
        std::fprintf(stderr, "Orvane is already running.\n");
        printJson({{"already_running", true}});
        return 0;
    }
    MoodController& controller = daemon.controller();
    if (!controller.hasEngine()) {
        throw Error("MoodController", 1, controller.connectionError().toStdString());
    }
    if (model) controller.setSelectedModel(*model);
    if (seed) controller.engine()->setSeed(seed);
    if (station) {
        requireKnownStation(controller, *station);
        if (auto refused = controller.switchStation(QString::fromStdString(*station))) {
            throw Error("MoodController", 2,
                        "Could not switch to station \u201c" + *station + "\u201d: " + refused->toStdString());
        }
    }

    for (auto& output : networkOutputs) {
        output->setStreamTitle(controller.status().stationName);
        controller.engine()->output().addNetworkOutput(std::move(output));
    }

    DownloadProgressPrinter progress(controller);
    QTimer statusLine;  // also the context of the connections to the printer, which it outlives
    QObject::connect(&controller, &MoodController::downloadMessageChanged, &statusLine, [&] { progress.update(); });
    QObject::connect(&controller, &MoodController::downloadErrorChanged, &statusLine, [&] {
        if (!controller.hasDownloadError()) return;
        std::fprintf(stderr, "download failed: %s\n", controller.downloadError().toUtf8().constData());
        daemon.session().quit(1);
    });
    StatusLinePrinter printer(StatusLinePrinter::modeFor(quiet, statusLines, isatty(STDERR_FILENO) == 1));
    QObject::connect(&statusLine, &QTimer::timeout, &statusLine, [&] {
        if (controller.isDownloadingModel()) return;
        const NativeAudioEngine& engine = *controller.engine();
        std::string text = engineStatusLine(engine);
        // The sleep timer and the focus session, when set: "Stops in 12 min", "Focus · 31 min left".
        for (const QString& timer : {controller.sleepText(), controller.focusText()}) {
            if (!timer.isEmpty()) text += " \u00b7 " + timer.toStdString();
        }
        if (auto line = printer.tick(engine.snapshot(), text)) std::fprintf(stderr, "%s\n", line->c_str());
    });
    // The opening line once the start has launched the model (or its download).
    QTimer::singleShot(0, &statusLine, [&] {
        const char* opening =
            controller.isDownloadingModel() ? "Orvane is downloading the model, then plays" : "Orvane is playing";
        if (!quiet) std::fprintf(stderr, "%s %s; Ctrl+C stops.\n", opening, controller.status().stationName.c_str());
        statusLine.start(1000);
    });
    // Paused by the user, the line stays the same: told once, then quiet until resumed.
    QObject::connect(&controller, &MoodController::userPausedChanged, &statusLine, [&] {
        if (!controller.userPaused()) return statusLine.start(1000);
        statusLine.stop();
        std::fprintf(stderr, "%s\n", engineStatusLine(*controller.engine()).c_str());
    });

    std::optional<std::chrono::milliseconds> limit;
    if (seconds) limit = std::chrono::seconds(*seconds);
    const int exitCode = daemon.exec(limit);
    nlohmann::json stopped = {{"stopped", true}, {"status", controller.engine()->snapshot().toKeyValues()}};
    if (daemon.session().handedOver()) {
        if (!quiet) std::fprintf(stderr, "Orvane handed over to the tray application, which plays on.\n");
        stopped["handed_over"] = true;
    }
    printJson(stopped);
    return exitCode;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(daemon, {"daemon",
                        "[ID | --station ID] [--model small|base] [--seconds N] [--seed N] [--quiet | --status-lines] "
                        "[--output snapcast://HOST[:PORT]] [--broadcast icecast://HOST[:PORT]/MOUNT] [--no-local]",
                        "Run the whole application without a window: steered by the context, paused while away, "
                        "ducked while a microphone records; until interrupted (or for N seconds). The status line "
                        "comes every second on a terminal (or with --status-lines), else only when the state "
                        "changes; --quiet leaves only errors. --output sends the stream to a Snapcast server's TCP "
                        "source for every room, --broadcast to an Icecast mount as Ogg Opus (password from "
                        "ORVANE_ICECAST_PASSWORD_FILE); --no-local keeps this machine's speakers silent.",
                        orvane::cli::runDaemon})
