/*
 * Runs a network output on a worker thread and turns addresses into outputs. start() launches the
 * derived class's run(), which reports through setState() and sleeps through pause(); stop()
 * raises a flag, wakes the sleeper and joins. mutex_ guards both the flag and the status, so any
 * thread can take a copy of the status while the worker runs. Addresses are taken apart by curl's
 * URL parser, then checked for credentials before the scheme picks the output.
 */
#include "Audio/NetworkOutput.h"

#include <curl/curl.h>

#include <charconv>

#include "Audio/IcecastOutput.h"
#include "Audio/SnapcastOutput.h"

namespace orvane {

namespace {

constexpr const char* kDomain = "NetworkOutput";

struct ParsedURL {
    std::string scheme, host, path;
    std::optional<int> port;
    bool hasCredentials = false;
};

std::optional<ParsedURL> parse(const std::string& url) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return std::nullopt;
    ParsedURL parsed;
    // A scheme curl does not know is still parsed (CURLU_NON_SUPPORT_SCHEME).
    bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    // Copies one part and releases curl's own string. A part the address lacks gives false and
    // leaves `out` as it was.
    const auto part = [&](CURLUPart which, std::string& out) {
        char* text = nullptr;
        if (curl_url_get(handle, which, &text, 0) != CURLUE_OK) return false;
        out = text;
        curl_free(text);
        return true;
    };
    std::string ignored, port;
    if (ok) ok = part(CURLUPART_SCHEME, parsed.scheme) && part(CURLUPART_HOST, parsed.host);
    if (ok) {
        part(CURLUPART_PATH, parsed.path);
        parsed.hasCredentials = part(CURLUPART_USER, ignored) || part(CURLUPART_PASSWORD, ignored);
        if (part(CURLUPART_PORT, port)) {
            int value = 0;
            const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
            // The whole text must be a number from 1 to 65535; port 0 or 70000 makes the entire
            // address invalid and does not fall back to the default.
            if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) ok = false;
            parsed.port = value;
        }
    }
    curl_url_cleanup(handle);
    if (!ok) return std::nullopt;
    return parsed;
}

}  // namespace

// Launches nothing: run() belongs to the derived class, which is not yet constructed at this
// point.
NetworkOutput::NetworkOutput(std::string kind, std::string address) {
    status_.kind = std::move(kind);
    status_.address = std::move(address);
}

// A derived class whose run() uses its own members has to call stop() in its own destructor; this
// call then finds no thread left to join.
NetworkOutput::~NetworkOutput() { stop(); }

void NetworkOutput::start() {
    std::lock_guard lock(mutex_);
    // A thread whose run() has returned by itself, as after a refused password, is still joinable,
    // so starting again takes a stop() first.
    if (thread_.joinable()) return;
    stopping_ = false;
    status_.state = State::connecting;
    thread_ = std::thread([this] { run(); });
}

void NetworkOutput::stop() {
    {
        std::lock_guard lock(mutex_);
        // Changed under the mutex, so that pause() cannot miss the wake-up between testing the
        // flag and going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without the mutex, which run() needs for its last status and stop checks. The stopped
    // state is set afterwards so that the worker cannot overwrite it.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    status_.state = State::stopped;
}

NetworkOutput::Status NetworkOutput::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// True when the full time has passed, false once stop() was called. The flag is tested before
// waiting, so a pause begun after stop() returns at once, and a spurious wake-up does not cut it
// short.
bool NetworkOutput::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

bool NetworkOutput::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void NetworkOutput::setState(State state, std::string message) {
    std::lock_guard lock(mutex_);
    status_.state = state;
    status_.message = std::move(message);
    // A count belongs to a live connection; without this, an old one would reappear on
    // reconnecting, before the next check.
    if (state != State::connected) status_.listeners.reset();
}

const char* NetworkOutput::name(State state) {
    switch (state) {
    case State::connecting: return "connecting";
    case State::connected: return "connected";
    case State::reconnecting: return "reconnecting";
    case State::refused: return "refused";
    case State::stopped: return "stopped";
    }
    return "stopped";
}

// Gives, for example, "icecast host:8000/live connected, 1 listener", or the state followed by the
// reason in brackets when not connected.
std::string NetworkOutput::describe(const Status& status) {
    std::string text = status.kind + " " + status.address + " " + name(status.state);
    if (status.state == State::connected && status.listeners) {
        text += ", " + std::to_string(*status.listeners) + (*status.listeners == 1 ? " listener" : " listeners");
    }
    if (status.state != State::connected && !status.message.empty()) text += " (" + status.message + ")";
    return text;
}

std::unique_ptr<NetworkOutput> NetworkOutput::fromURL(const std::string& url) {
    const std::optional<ParsedURL> parsed = parse(url);
    if (!parsed || parsed->host.empty()) {
        throw Error(kDomain, 1, "Not a network output address: " + url +
                                    " (snapcast://HOST[:PORT] or icecast://HOST[:PORT]/MOUNT)");
    }
    // Applies to both schemes, as it comes before they are told apart. The message leaves out the
    // address, which would repeat the password.
    if (parsed->hasCredentials) {
        throw Error(kDomain, 3, "Give the Icecast source password in a file named by ORVANE_ICECAST_PASSWORD_FILE, "
                                "not in the address");
    }
    if (parsed->scheme == "snapcast") {
        return std::make_unique<SnapcastOutput>(parsed->host, parsed->port.value_or(SnapcastOutput::defaultPort));
    }
    if (parsed->scheme == "icecast") {
        // curl reports the path "/" for an address without one, so a mount has at least two
        // characters.
        if (parsed->path.size() < 2) throw Error(kDomain, 1, "An Icecast address names its mount: icecast://HOST[:PORT]/MOUNT");
        // Throws when the environment gives no password, before an output exists.
        return std::make_unique<IcecastOutput>(parsed->host, parsed->port.value_or(IcecastOutput::defaultPort),
                                               parsed->path, IcecastOutput::passwordFromEnvironment());
    }
    throw Error(kDomain, 1, "Unknown network output " + parsed->scheme + "://: Orvane sends to snapcast:// and icecast://");
}

}  // namespace orvane
