#include "Platform/FileOpener.h"

#include <QProcess>
#include <QStringList>

namespace orvane::platform {

namespace {
FileOpener::Handler& handler() {
    static FileOpener::Handler h;
    return h;
}
}  // namespace

void FileOpener::open(const QUrl& url) {
    if (handler()) {
        handler()(url);
        return;
    }
    QProcess::startDetached(QStringLiteral("xdg-open"), {url.isLocalFile() ? url.toLocalFile() : url.toString()});
}

void FileOpener::setHandler(Handler h) { handler() = std::move(h); }

}  // namespace orvane::platform
