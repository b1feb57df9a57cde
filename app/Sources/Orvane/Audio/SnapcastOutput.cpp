/*
 * Keeps a TCP connection to an audio server going and feeds it 16-bit stereo taken from the tap.
 * run() alternates between two phases: connectToServer() looks the host up and yields a
 * non-blocking socket, then stream() moves frames from the tap through toPcm16() and sendAll()
 * until the socket fails or a stop is asked for. Socket errors are not thrown; they end the phase,
 * and run() turns them into a state change and another attempt.
 */
#include "Audio/SnapcastOutput.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace orvane {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{2000};
constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLongestRetry{2000};
constexpr std::size_t kFramesPerSend = 960;  // 20 ms, the server's own chunk

// Clamping first keeps the conversion in range: 1.5 becomes 32767 and -1.0 becomes -32767, so
// -32768 is not produced.
std::int16_t toPcm16(float sample) {
    const float clamped = std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::lrint(clamped * 32767.0f));
}

// Writes all of `bytes`, waiting for room at most a few seconds at a time; false on failure.
bool sendAll(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        pollfd ready{fd, POLLOUT, 0};
        // The 3 s limit starts again after each partial send, so a slow but moving peer is kept.
        if (::poll(&ready, 1, 3000) <= 0 || (ready.revents & (POLLERR | POLLHUP)) != 0) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the process.
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

SnapcastOutput::SnapcastOutput(std::string host, int port)
    : NetworkOutput("snapcast", host + ":" + std::to_string(port)), host_(std::move(host)), port_(port) {}

// stop() is called here, while host_ and the run() override still exist; both are gone when the
// base destructor runs.
SnapcastOutput::~SnapcastOutput() { stop(); }

void SnapcastOutput::run() {
    std::chrono::milliseconds retry = kFirstRetry;
    bool everConnected = false;
    for (;;) {
        std::string why;
        const int fd = connectToServer(why);
        if (fd < 0) {
            setState(everConnected ? State::reconnecting : State::connecting, why);
            if (!pause(retry)) return;
            retry = std::min(retry * 2, kLongestRetry);
            continue;
        }
        everConnected = true;
        retry = kFirstRetry;
        tap().discard();  // what queued while there was no server is stale by now
        setState(State::connected);
        stream(fd);
        ::close(fd);
        // A requested stop also ends stream(), so it is ruled out before reconnecting is shown.
        if (stopping()) return;
        setState(State::reconnecting, "the server closed the connection");
    }
}

int SnapcastOutput::connectToServer(std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found);
    if (lookup != 0) {
        why = ::gai_strerror(lookup);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int result = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (result < 0 && errno == EINPROGRESS) {
            pollfd done{fd, POLLOUT, 0};
            // Preset so that a poll that runs out reports a timeout; SO_ERROR overwrites it with 0
            // once the connection stands. The 2 s limit holds per address, so three silent ones
            // take about 6 s.
            int error = ETIMEDOUT;
            socklen_t length = sizeof error;
            if (::poll(&done, 1, static_cast<int>(kConnectTimeout.count())) == 1) {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
            result = error == 0 ? 0 : -1;
            errno = error;
        }
        if (result < 0) {
            why = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

void SnapcastOutput::stream(int fd) {
    std::array<float, 2 * kFramesPerSend> frames;
    std::array<unsigned char, 4 * kFramesPerSend> pcm;
    for (;;) {
        const std::size_t n = tap().read(frames.data(), kFramesPerSend);
        if (n == 0) {
            if (!pause(std::chrono::milliseconds(10))) return;
            continue;
        }
        for (std::size_t i = 0; i < 2 * n; ++i) {
            // The unsigned type keeps the two's complement bits: -2 is 0xfffe and goes out as fe,
            // ff.
            const auto value = static_cast<std::uint16_t>(toPcm16(frames[i]));
            pcm[2 * i] = static_cast<unsigned char>(value & 0xff);  // little-endian on the wire
            pcm[2 * i + 1] = static_cast<unsigned char>(value >> 8);
        }
        if (!sendAll(fd, pcm.data(), 4 * n)) return;
    }
}

}  // namespace orvane
