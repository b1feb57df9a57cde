/*
 * Keeps one source connection to an Icecast mount on the output's own thread. run() opens the
 * connection and hands it to stream(), which moves frames from the tap through the Opus encoder
 * into libshout until sending fails or stop() is called; a failure leads back to a new connection.
 * Titles come from other threads through mutex_ and are picked up by polling. The listener count
 * is fetched on the same thread between frames, so a slow status page holds up sending for as long
 * as its request may take.
 */
#include "Audio/IcecastOutput.h"

#include <shout/shout.h>

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Audio/OggOpusEncoder.h"

namespace orvane {

namespace {

constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLongestRetry{5000};
constexpr std::chrono::seconds kListenerInterval{10};
constexpr int kBitrate = 96'000;

// curl may call this several times for one body, so it appends. Returning anything but the byte
// count it was given would make curl abort the transfer.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The listeners of `mount` from the server's public status page (status-json.xsl).
std::optional<int> listenersOf(const std::string& host, int port, const std::string& mount) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::nullopt;
    std::string body;
    const std::string url = "http://" + host + ":" + std::to_string(port) + "/status-json.xsl";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1000L);
    // Keeps curl from using signals for its timeouts, which does not go together with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) return std::nullopt;
    // With exceptions turned off, a body that is not JSON gives a discarded value, which the
    // is_object() test then turns away.
    const auto status = nlohmann::json::parse(body, nullptr, false);
    if (!status.is_object() || !status.contains("icestats")) return std::nullopt;
    nlohmann::json sources = status["icestats"].value("source", nlohmann::json());
    // A single mount is listed as a bare object and several as an array; wrapping the single one
    // lets one loop serve both. With no source at all the value stays null and there is no count.
    if (sources.is_object()) sources = nlohmann::json::array({sources});
    if (!sources.is_array()) return std::nullopt;
    for (const auto& source : sources) {
        // The URL carries the server's own idea of its host name, which may differ from `host`, so
        // only its end is compared with the mount.
        const std::string listenURL = source.value("listenurl", "");
        if (listenURL.size() >= mount.size() && listenURL.compare(listenURL.size() - mount.size(), mount.size(), mount) == 0 &&
            source.contains("listeners") && source["listeners"].is_number_integer()) {
            return source["listeners"].get<int>();
        }
    }
    return std::nullopt;
}

// Owns the libshout handle of one connection attempt. Leaving a pass of the loop in run(), by
// break, continue or its end, closes and frees it, and so always before shout_shutdown().
struct Shout {
    shout_t* handle = shout_new();
    ~Shout() {
        if (handle != nullptr) {
            shout_close(handle);
            shout_free(handle);
        }
    }
};

}  // namespace

// The base is initialised first, so it builds the address from `host` and `mount` before they are
// moved into the members.
IcecastOutput::IcecastOutput(std::string host, int port, std::string mount, std::string password)
    : NetworkOutput("icecast", host + ":" + std::to_string(port) + mount),
      host_(std::move(host)),
      port_(port),
      mount_(std::move(mount)),
      password_(std::move(password)) {}

// The thread must end here and not in the base destructor: run() uses members of this class, which
// are gone by then.
IcecastOutput::~IcecastOutput() { stop(); }

// The file takes precedence. Once it is named, a missing file or an empty first line is an error
// and does not fall back to the other variable.
std::string IcecastOutput::passwordFromEnvironment() {
    if (const char* file = std::getenv("ORVANE_ICECAST_PASSWORD_FILE"); file != nullptr && *file != '\0') {
        std::ifstream in(file);
        std::string line;
        if (!in || !std::getline(in, line) || line.empty()) {
            throw Error("NetworkOutput", 2, std::string("Could not read the Icecast source password from ") + file);
        }
        return line;
    }
    if (const char* password = std::getenv("ORVANE_ICECAST_PASSWORD"); password != nullptr && *password != '\0') {
        return password;
    }
    throw Error("NetworkOutput", 2,
                "Broadcasting to Icecast needs the source password: put it in a file and name that file in "
                "ORVANE_ICECAST_PASSWORD_FILE (or set ORVANE_ICECAST_PASSWORD)");
}

// Only stores the title; stream() compares it on its next pass, so of several quick changes only
// the last may be heard of.
void IcecastOutput::setStreamTitle(const std::string& title) {
    std::lock_guard lock(mutex_);
    title_ = title;
}

void IcecastOutput::updateListeners() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextListenerCheck_) return;
    // Set before the request, so a failed one also waits the full interval. The request itself
    // runs without mutex_, or status() would block for its duration; a failure clears the count.
    nextListenerCheck_ = now + kListenerInterval;
    const std::optional<int> listeners = listenersOf(host_, port_, mount_);
    std::lock_guard lock(mutex_);
    status_.listeners = listeners;
}

void IcecastOutput::run() {
    shout_init();
    std::chrono::milliseconds retry = kFirstRetry;
    bool everConnected = false;
    for (;;) {
        Shout shout;
        shout_set_host(shout.handle, host_.c_str());
        shout_set_port(shout.handle, static_cast<unsigned short>(port_));
        shout_set_user(shout.handle, "source");
        shout_set_password(shout.handle, password_.c_str());
        shout_set_mount(shout.handle, mount_.c_str());
        shout_set_protocol(shout.handle, SHOUT_PROTOCOL_HTTP);
        shout_set_tls(shout.handle, SHOUT_TLS_DISABLED);
        shout_set_content_format(shout.handle, SHOUT_FORMAT_OGG, SHOUT_USAGE_AUDIO, nullptr);
        shout_set_meta(shout.handle, SHOUT_META_NAME, "Orvane");
        shout_set_meta(shout.handle, SHOUT_META_DESCRIPTION, "Generative ambient radio");
        const int opened = shout_open(shout.handle);
        if (opened == SHOUTERR_NOLOGIN) {
            // Trying the same password again would only fill the server's log.
            setState(State::refused, "the server refused the source password for " + mount_ +
                                         " (see ORVANE_ICECAST_PASSWORD_FILE)");
            break;
        }
        if (opened != SHOUTERR_SUCCESS) {
            setState(everConnected ? State::reconnecting : State::connecting, shout_get_error(shout.handle));
            if (!pause(retry)) break;
            // The waits run 500, 1000, 2000, 4000 and then 5000 ms; a successful open starts again
            // at 500.
            retry = std::min(retry * 2, kLongestRetry);
            continue;
        }
        everConnected = true;
        retry = kFirstRetry;
        // Frames that piled up without a connection would otherwise go out first and keep the
        // stream late.
        tap().discard();
        setState(State::connected);
        // A zero time is long past, so each new connection asks for its listeners at once.
        nextListenerCheck_ = {};
        OggOpusEncoder encoder(kBitrate, [&](std::span<const unsigned char> bytes) {
            return shout_send(shout.handle, bytes.data(), bytes.size()) == SHOUTERR_SUCCESS;
        });
        if (stream(encoder)) break;
        // The error text is read while the handle still exists. There is no wait here: the next
        // pass connects immediately, and only a failed open pauses.
        setState(State::reconnecting, shout_get_error(shout.handle));
    }
    shout_shutdown();
}

std::string IcecastOutput::streamTitle() const {
    std::lock_guard lock(mutex_);
    return title_;
}

bool IcecastOutput::stream(OggOpusEncoder& encoder) {
    std::string title = streamTitle();
    if (!encoder.startStream(title)) return false;
    std::array<float, 2 * OggOpusEncoder::kFrameSamples> frame;
    const std::array<float, 2 * OggOpusEncoder::kFrameSamples> silence{};
    std::size_t filled = 0;
    // While the output is paused nothing comes through the tap, but an Icecast source that
    // goes quiet is dropped by the server: silence keeps the mount, at the real-time pace.
    constexpr auto frameTime = std::chrono::milliseconds(20);
    auto lastAudio = std::chrono::steady_clock::now();
    auto nextSilence = lastAudio;
    for (;;) {
        if (stopping()) return true;
        // A new title starts a new chained stream (sent without holding the lock).
        if (std::string now = streamTitle(); now != title) {
            title = std::move(now);
            if (!encoder.startStream(title)) return false;
        }
        // A frame may fill over several reads: with 300 samples per channel held, the next read
        // lands at float 600 and asks only for the rest. A partial frame is kept through silence
        // and completed when audio returns.
        const std::size_t n = tap().read(frame.data() + 2 * filled, OggOpusEncoder::kFrameSamples - filled);
        filled += n;
        const auto now = std::chrono::steady_clock::now();
        if (n > 0) lastAudio = now;
        if (filled == OggOpusEncoder::kFrameSamples) {
            if (!encoder.encode(frame)) return false;
            filled = 0;
        } else if (n == 0 && now - lastAudio > 10 * frameTime) {
            // After a long stretch of audio nextSilence is far behind; without this reset, one
            // minute of music would be followed by a burst of 3,000 silent frames.
            if (nextSilence < now - 10 * frameTime) nextSilence = now;
            // Sends each frame that has come due, so the average pace stays at one per 20 ms
            // although the loop sleeps in steps of 10 ms.
            while (nextSilence <= now) {
                if (!encoder.encode(silence)) return false;
                nextSilence += frameTime;
            }
            if (!pause(std::chrono::milliseconds(10))) return true;
        } else if (n == 0) {
            if (!pause(std::chrono::milliseconds(10))) return true;
        }
        updateListeners();
    }
}

}  // namespace orvane
