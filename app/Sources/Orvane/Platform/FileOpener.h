#pragma once

#include <functional>

#include <QUrl>

namespace orvane::platform {

// Opens a file or an address with the desktop's default application. The tray program sets
// a handler that goes through Qt's desktop services (the portal, URL handlers); the
// `orvane` command, which loads no graphical library, starts xdg-open. GUI thread.
class FileOpener {
public:
    using Handler = std::function<void(const QUrl&)>;

    static void open(const QUrl& url);
    // Replaces how open() opens; an empty handler brings xdg-open back.
    static void setHandler(Handler handler);
};

}  // namespace orvane::platform
