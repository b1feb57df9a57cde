#pragma once

#include <functional>

#include <QString>
#include <QUrl>

class QObject;

namespace orvane::platform {

// Opens a file or an address with the desktop's default application, through xdg-open,
// whose exit status says whether the desktop found an application that opened it (Qt's
// desktop services only say whether xdg-open started). GUI thread.
class FileOpener {
public:
    // Why the desktop could not open it: xdg-open's own last words, or what kept it from running.
    using Failed = std::function<void(const QString& reason)>;
    // Opens in place of xdg-open; false when it could not.
    using Handler = std::function<bool(const QUrl&)>;

    // `failed` is called later, on this thread, unless `context` is gone by then.
    static void open(const QUrl& url, QObject* context = nullptr, Failed failed = {});
    // Replaces how open() opens; an empty handler brings xdg-open back.
    static void setHandler(Handler handler);
};

}  // namespace orvane::platform
