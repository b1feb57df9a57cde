/*
 * Opens a URL through the installed handler if there is one, else by starting xdg-open and
 * watching how it ends. Both ways pass a failure to the same report closure, and success is
 * silent.
 */
#include "Platform/FileOpener.h"

#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTimer>

namespace orvane::platform {

namespace {

// One handler for the whole process, made on first use.
FileOpener::Handler& handler() {
    static FileOpener::Handler h;
    return h;
}

QString lastLine(const QByteArray& output) {
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

}  // namespace

void FileOpener::open(const QUrl& url, QObject* context, Failed failed) {
    const QPointer<QObject> guard(context);
    // A guard is null both when no context was given and when the context has died; this flag
    // tells them apart, so only the second silences the report.
    const bool watched = context != nullptr;
    const auto report = [guard, watched, failed](const QString& reason) {
        if (failed && (!watched || guard)) failed(reason);
    };
    if (handler()) {
        if (!handler()(url)) {
            // Put off to the event loop so that `failed` never runs inside open().
            QTimer::singleShot(0, [report] { report(QStringLiteral("The desktop could not open it.")); });
        }
        return;
    }
    // xdg-open may run the editor in the foreground and end only with it: the process lives
    // until then (owned by `context` when there is one, so it goes with it).
    auto* process = new QProcess(context);
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString()});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());  // mimeopen would ask on it
    QObject::connect(process, &QProcess::finished, process, [process, report](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) {
            const QString said = lastLine(process->readAllStandardError());
            report(said.isEmpty() ? QStringLiteral("xdg-open ended with status %1.").arg(code) : said);
        }
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
        // Only a failed start is handled here, because QProcess emits no finished signal for it. A
        // crash emits both, and handling it twice would report twice.
        if (error != QProcess::FailedToStart) return;
        report(QStringLiteral("xdg-open is not installed."));
        process->deleteLater();
    });
    process->start();
}

void FileOpener::setHandler(Handler h) { handler() = std::move(h); }

}  // namespace orvane::platform
