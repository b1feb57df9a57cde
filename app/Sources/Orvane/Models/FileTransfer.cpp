/*
 * Runs one blocking libcurl transfer that streams a body into the caller's descriptor and sorts
 * the ways it can end into an Outcome. A Context on the stack of run is shared with two callbacks:
 * one checks status and size before it stores each piece, the other watches for silence and for
 * the caller's wish to stop. A callback ends the transfer through its return value and leaves the
 * reason in the Context, since libcurl itself would report just a generic error. Those reasons are
 * read before libcurl's own result.
 */
#include "Models/FileTransfer.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>

#include "Shell/BundleInfo.h"
#include "Shell/Error.h"

namespace orvane {

namespace {

// Only `text` is lowered, so `prefix` must be given in lower case.
bool hasPrefixIgnoringCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

bool isFileURL(const std::string& url) { return hasPrefixIgnoringCase(url, "file://"); }

void initialiseCurlOnce() {
    // The global set-up must be finished before other libcurl calls; call_once makes parallel
    // first transfers wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the libcurl callbacks share during one transfer.
struct Context {
    CURL* curl = nullptr;
    int fd = -1;
    bool checkStatus = false;
    const FileTransfer::DataWritten* dataWritten = nullptr;
    const FileTransfer::ShouldAbort* shouldAbort = nullptr;
    // Its kind starts as completed and the callbacks change it only when they refuse data, which
    // lets run tell a recorded reason from a plain libcurl failure.
    FileTransfer::Outcome outcome;
    bool statusChecked = false;
    bool aborted = false;
    bool idleTooLong = false;
    std::chrono::seconds idleTimeout{0};
    std::int64_t maxBytes = -1;
    // Starts when the Context is built, so waiting for the connection and the first byte counts
    // against the idle limit as well.
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
    std::exception_ptr callbackError;
};

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Refuses the body of an error response before a byte of it reaches the file.
bool acceptStatus(Context& c) {
    // The first piece of the body decides for the rest. A file URL has no status, and its 0 would
    // fail the 2xx test, so checkStatus is off for it.
    if (c.statusChecked || !c.checkStatus) return true;
    c.statusChecked = true;
    curl_easy_getinfo(c.curl, CURLINFO_RESPONSE_CODE, &c.outcome.httpStatus);
    if (c.outcome.httpStatus >= 200 && c.outcome.httpStatus <= 299) return true;
    c.outcome.kind = FileTransfer::Outcome::Kind::httpError;
    return false;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto& c = *static_cast<Context*>(user);
    std::size_t bytes = size * count;
    // Returning a count other than the one offered makes libcurl stop with a write error; the
    // reason is already in the outcome.
    if (!acceptStatus(c)) return 0;
    // Stays -1 when no length is announced, and then the running total alone enforces the limit:
    // with maxBytes 100 and 90 written, a piece of 20 is refused whole and the file keeps its 90
    // bytes.
    curl_off_t expected = -1;
    curl_easy_getinfo(c.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    // Never more than the caller expects, whatever the server announces or keeps sending.
    if (c.maxBytes >= 0 && (expected > c.maxBytes || c.outcome.bytesWritten + static_cast<std::int64_t>(bytes) > c.maxBytes)) {
        c.outcome.kind = FileTransfer::Outcome::Kind::tooLarge;
        return 0;
    }
    if (!writeAll(c.fd, data, bytes)) {
        c.outcome.kind = FileTransfer::Outcome::Kind::writeFailed;
        c.outcome.code = errno;
        return 0;
    }
    c.outcome.bytesWritten += static_cast<std::int64_t>(bytes);
    c.lastData = std::chrono::steady_clock::now();
    try {
        (*c.dataWritten)(c.outcome.bytesWritten, expected);
    } catch (...) {
        // An exception must not unwind through libcurl's C frames, so it is parked here and run
        // rethrows it once curl_easy_perform has returned.
        c.callbackError = std::current_exception();
        return 0;
    }
    return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& c = *static_cast<Context*>(user);
    // Measured here rather than with libcurl's speed limit, whose average over several
    // seconds would let a stall after a burst of data last longer than the limit.
    if (std::chrono::steady_clock::now() - c.lastData > c.idleTimeout) {
        c.idleTooLong = true;
        return 1;
    }
    try {
        c.aborted = c.aborted || (*c.shouldAbort)();
    } catch (...) {
        c.callbackError = std::current_exception();
        return 1;
    }
    return c.aborted ? 1 : 0;
}

// libcurl copies the string options, so the local `agent` may go when this returns. It keeps the
// bare pointers to `c` and `errorBuffer`, which must therefore stay valid during the transfer.
void configure(CURL* curl, const std::string& url, const FileTransfer::Limits& limits, Context& c, char* errorBuffer) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // The scheme of the configured address decides; a redirect can never lead to a local file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, isFileURL(url) ? "file" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    std::string agent = "Orvane/" + BundleInfo::main().shortVersion();
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.idleTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits.totalTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &c);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &c);
}

}  // namespace

bool FileTransfer::Outcome::hostUnreachable() const {
    if (kind != Kind::transportError || bytesWritten > 0) return false;
    // A refused connection (ECONNREFUSED) does not count as unreachable, because something on the
    // network answered.
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) return true;
    return code == CURLE_COULDNT_CONNECT && (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH || osErrno == ENETDOWN);
}

std::string FileTransfer::fileURL(const std::filesystem::path& path) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    char* text = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, "file", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), CURLU_URLENCODE) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
        throw Error(ErrorDomain::modelDownloader, -3, "Not a usable file path: " + path.string());
    }
    std::string result = text;
    curl_free(text);
    return result;
}

bool FileTransfer::isSupportedURL(const std::string& url) {
    return hasPrefixIgnoringCase(url, "http://") || hasPrefixIgnoringCase(url, "https://") || isFileURL(url);
}

FileTransfer::Outcome FileTransfer::run(const std::string& url, int fd, const Limits& limits,
                                        const DataWritten& dataWritten, const ShouldAbort& shouldAbort) {
    initialiseCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    Context c;
    c.curl = curl.get();
    c.fd = fd;
    c.checkStatus = !isFileURL(url);
    c.dataWritten = &dataWritten;
    c.shouldAbort = &shouldAbort;
    c.idleTimeout = limits.idleTimeout;
    c.maxBytes = limits.maxBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    configure(curl.get(), url, limits, c, errorBuffer);

    CURLcode result = curl_easy_perform(curl.get());
    // The order matters: a stop from a callback also appears in `result` as a libcurl error, so
    // the specific reasons are tested first, with a thrown exception ahead of them all. A kind
    // already set by the write callback matches no later branch and is returned as it is.
    if (c.callbackError) std::rethrow_exception(c.callbackError);
    Outcome& out = c.outcome;
    if (c.aborted) {
        out.kind = Outcome::Kind::aborted;
    } else if (c.idleTooLong) {
        out.kind = Outcome::Kind::transportError;
        out.code = CURLE_OPERATION_TIMEDOUT;
        out.errorText = "No data received for " + std::to_string(limits.idleTimeout.count()) + " seconds";
    } else if (out.kind == Outcome::Kind::completed && result != CURLE_OK) {
        out.kind = Outcome::Kind::transportError;
        out.code = static_cast<int>(result);
        // The buffer stays empty for errors libcurl has no details on; the general text for the
        // code is used then.
        out.errorText = errorBuffer[0] != 0 ? errorBuffer : curl_easy_strerror(result);
        long osErrno = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_OS_ERRNO, &osErrno);
        out.osErrno = static_cast<int>(osErrno);
    } else if (out.kind == Outcome::Kind::completed) {
        acceptStatus(c);  // an error response without a body never reached the write callback
    }
    return out;
}

}  // namespace orvane
