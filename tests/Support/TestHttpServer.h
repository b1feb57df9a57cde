#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for download tests. Bodies are generated
// on the fly from `patternByte`, so large files cost no memory, or come from a given text
// (an HTML page, a manifest) or a real file. Paths without a route get 404. Every connection
// is closed after its response.
class TestHttpServer {
public:
    struct Route {
        enum class Kind {
            serve,             // 200 with Content-Length and the whole body
            noContentLength,   // 200 without Content-Length; the body ends when the connection closes
            stall,             // Content-Length, `sentBeforeStop` bytes, then silence until released
            closeMidBody,      // Content-Length, `sentBeforeStop` bytes, then the connection closes
            status,            // answers `status` with a short text body
            redirect,          // 302 to `location`
        };
        Kind kind = Kind::serve;
        std::int64_t size = 0;
        std::int64_t sentBeforeStop = 0;
        int status = 404;
        std::string location;
        // Where the body comes from: `text` when set, else `file` when set, else the pattern.
        std::optional<std::string> text;
        std::filesystem::path file;
        std::string contentType;
        std::int64_t announcedLength = -1;  // a Content-Length other than the size (-1: the size)

        // The exact `body` with status 200 (an HTML error page, a manifest).
        static Route content(std::string body, std::string type = "text/html") {
            Route r = make(Kind::serve, static_cast<std::int64_t>(body.size()));
            r.text = std::move(body);
            r.contentType = std::move(type);
            return r;
        }
        // A real file's bytes; `kind` and `cutAt` shape the answer like the pattern routes
        // (cutAt: bytes sent before a stall or close, or the whole body when 0).
        static Route fromFile(std::filesystem::path path, Kind kind = Kind::serve, std::int64_t cutAt = 0) {
            Route r = make(kind, static_cast<std::int64_t>(std::filesystem::file_size(path)), cutAt);
            if (kind == Kind::noContentLength && cutAt > 0) r.size = cutAt;  // the body simply ends early
            r.file = std::move(path);
            return r;
        }
        // Announces `announced` bytes but sends only them of a longer file: a short Content-Length.
        static Route shortLength(std::filesystem::path path, std::int64_t announced) {
            Route r = make(Kind::serve, announced);
            r.file = std::move(path);
            return r;
        }

        static Route serve(std::int64_t size) { return make(Kind::serve, size); }
        static Route withoutLength(std::int64_t size) { return make(Kind::noContentLength, size); }
        static Route stall(std::int64_t size, std::int64_t sent) { return make(Kind::stall, size, sent); }
        static Route closeMidBody(std::int64_t size, std::int64_t sent) { return make(Kind::closeMidBody, size, sent); }
        static Route answer(int status) {
            Route r = make(Kind::status, 0);
            r.status = status;
            return r;
        }
        static Route redirect(std::string location) {
            Route r = make(Kind::redirect, 0);
            r.location = std::move(location);
            return r;
        }

    private:
        static Route make(Kind kind, std::int64_t size, std::int64_t sent = 0) {
            Route r;
            r.kind = kind;
            r.size = size;
            r.sentBeforeStop = sent;
            return r;
        }
    };

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::string baseURL() const;  // "http://127.0.0.1:PORT"
    void setRoute(const std::string& path, Route route);

    int requestCount() const;
    int requestCount(const std::string& path) const;
    // Waits (up to `timeout`) until `path` was requested `count` times; false on time-out.
    bool waitForRequests(const std::string& path, int count, std::chrono::milliseconds timeout) const;
    // Ends every stall: the stalled connections are closed.
    void releaseStalls();

    // The byte at `offset` of every generated body.
    static char patternByte(std::int64_t offset);
    static std::string pattern(std::int64_t size);
    // Writes `size` pattern bytes to `path` (creating its folder).
    static void writePatternFile(const std::filesystem::path& path, std::int64_t size);

private:
    void acceptLoop();
    void serve(int client);
    Route routeFor(const std::string& path);
    bool sendBody(int client, const Route& route, std::int64_t size);
    void waitForRelease();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool released_ = false;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> requests_;
    std::thread acceptThread_;
    std::vector<std::thread> connections_;
};

}  // namespace orvane::test
