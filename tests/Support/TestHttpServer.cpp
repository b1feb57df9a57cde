/*
 * Serves scripted answers, including broken ones, to HTTP clients under test. One thread accepts
 * connections and gives each its own thread, which reads the request path, copies the matching
 * route and sends what its kind asks for. The test thread and these threads share the routes,
 * request counts and release flag under mutex_; changed_ wakes both tests waiting for requests and
 * stalled connections. The destructor stops the accept thread first, then waits for every
 * connection.
 */
#include "Support/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace orvane::test {

namespace {

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // hung up into an error return; otherwise SIGPIPE could end the test process.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendText(int fd, const std::string& text) { return sendAll(fd, text.data(), text.size()); }

// The path of the request line "GET /path HTTP/1.1"; empty when no full header arrived.
std::string readRequestPath(int fd) {
    std::string header;
    char buffer[2048];
    // Reads until the blank line that ends the header, up to about 64 KiB, and gives up after five
    // seconds without data.
    while (header.find("\r\n\r\n") == std::string::npos && header.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return "";
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return "";
        header.append(buffer, static_cast<std::size_t>(n));
    }
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 are taken: "/a".
    auto first = header.find(' ');
    auto second = header.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return "";
    return header.substr(first + 1, second - first - 1);
}

// Each entry in `fields` has to bring its own line end, since the closing blank line follows
// straight after.
std::string head(const std::string& statusLine, const std::string& fields = "") {
    return "HTTP/1.1 " + statusLine + "\r\n" + fields + "Connection: close\r\n\r\n";
}

std::string contentLength(std::int64_t size) { return "Content-Length: " + std::to_string(size) + "\r\n"; }

}  // namespace

TestHttpServer::TestHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname then reads it back into the
    // same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    // The flag is set before releaseStalls takes the mutex and notifies, so a stalled connection
    // cannot miss it. The accept thread is joined next because it alone adds to connections_,
    // which the loop then walks.
    stopping_ = true;
    releaseStalls();
    acceptThread_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
}

std::string TestHttpServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestHttpServer::setRoute(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

int TestHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [path, count] : requests_) total += count;
    return total;
}

int TestHttpServer::requestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

bool TestHttpServer::waitForRequests(const std::string& path, int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        auto it = requests_.find(path);
        return it != requests_.end() && it->second >= count;
    });
}

void TestHttpServer::releaseStalls() {
    {
        // Never reset: once released, later stall routes close right after their partial body too.
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

char TestHttpServer::patternByte(std::int64_t offset) {
    // The division adds one more every 4093 bytes, so the pattern does not simply repeat every
    // 256. Offset 1 gives 131; offset 4093 gives 120, where the product alone would give 119.
    return static_cast<char>((offset * 131 + offset / 4093) & 0xff);
}

std::string TestHttpServer::pattern(std::int64_t size) {
    std::string text(static_cast<std::size_t>(size), '\0');
    for (std::int64_t i = 0; i < size; ++i) text[static_cast<std::size_t>(i)] = patternByte(i);
    return text;
}

void TestHttpServer::writePatternFile(const std::filesystem::path& path, std::int64_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << pattern(size);
}

void TestHttpServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stopping_ when no client connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        connections_.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

TestHttpServer::Route TestHttpServer::routeFor(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so paths that get a 404 count as well, and before any answer is
    // sent.
    ++requests_[path];
    changed_.notify_all();
    auto it = routes_.find(path);
    // Returned as a copy, so the body is sent without holding the mutex and a later setRoute does
    // not affect this response.
    if (it != routes_.end()) return it->second;
    Route notFound;
    notFound.kind = Route::Kind::status;
    notFound.status = 404;
    return notFound;
}

bool TestHttpServer::sendBody(int client, const Route& route, std::int64_t size) {
    // `size` can cut the text short, as a stall route does, but never reads past its end.
    if (route.text) return sendAll(client, route.text->data(), std::min<std::size_t>(route.text->size(), static_cast<std::size_t>(size)));
    std::ifstream file;
    if (!route.file.empty()) file.open(route.file, std::ios::binary);
    std::string chunk;
    for (std::int64_t offset = 0; offset < size && !stopping_;) {
        // 100000 bytes go out as 65536 and then 34464. Checking stopping_ between chunks keeps a
        // large body from holding up the destructor for long.
        std::int64_t n = std::min<std::int64_t>(64 * 1024, size - offset);
        chunk.resize(static_cast<std::size_t>(n));
        if (file.is_open()) {
            // A file shorter than `size` fails here, and the connection closes before the promised
            // length.
            if (!file.read(chunk.data(), n)) return false;
        } else {
            for (std::int64_t i = 0; i < n; ++i) chunk[static_cast<std::size_t>(i)] = patternByte(offset + i);
        }
        if (!sendAll(client, chunk.data(), chunk.size())) return false;
        offset += n;
    }
    return true;
}

void TestHttpServer::waitForRelease() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_ || stopping_; });
}

void TestHttpServer::serve(int client) {
    std::string path = readRequestPath(client);
    // No complete request arrived, so nothing is counted or answered.
    if (path.empty()) return;
    Route route = routeFor(path);
    using Kind = Route::Kind;
    const std::string type = route.contentType.empty() ? "" : "Content-Type: " + route.contentType + "\r\n";
    // Only the header uses this number; the body follows route.size or sentBeforeStop, so the two
    // can disagree on purpose.
    const std::int64_t announced = route.announcedLength >= 0 ? route.announcedLength : route.size;
    switch (route.kind) {
    case Kind::serve:
        if (sendText(client, head("200 OK", type + contentLength(announced)))) sendBody(client, route, route.size);
        break;
    case Kind::noContentLength:
        if (sendText(client, head("200 OK", type))) sendBody(client, route, route.size);
        break;
    case Kind::stall:
    case Kind::closeMidBody:
        // Both kinds send the full length but only sentBeforeStop bytes. A stall then holds the
        // connection open until release, while closeMidBody returns and lets the connection thread
        // close it.
        if (sendText(client, head("200 OK", type + contentLength(announced))) && sendBody(client, route, route.sentBeforeStop) &&
            route.kind == Kind::stall) {
            waitForRelease();
        }
        break;
    case Kind::status: {
        std::string body = "Status " + std::to_string(route.status);
        // Status 404 gives the line "404 Test" and the ten-byte body "Status 404".
        sendText(client, head(std::to_string(route.status) + " Test", contentLength(body.size())) + body);
        break;
    }
    case Kind::redirect:
        sendText(client, head("302 Found", "Location: " + route.location + "\r\n" + contentLength(0)));
        break;
    }
}

}  // namespace orvane::test
