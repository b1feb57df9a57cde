/*
 * Runs one blocking https transfer through libcurl and turns its outcome into an update error or a
 * delivered body. The string form of get wraps the sink form, which sets up a curl handle,
 * performs the transfer and then works through the possible failures from the most specific to the
 * most general. While the transfer runs, onWrite passes the body to the caller's sink and
 * onProgress watches the cancel flag; onWrite leaves its findings in a Body that get reads
 * afterwards, because libcurl itself reports only that writing failed. That order of checks
 * decides which error code a caller sees.
 */
#include "Updates/HttpsFetch.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "Shell/BundleInfo.h"
#include "Updates/UpdateError.h"

namespace orvane {

namespace {

// Handed to CURLOPT_MAXREDIRS: a sixth redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS,
// which get reports as a transport error.
constexpr int maxRedirects = 5;

// What the write callback knows during one response.
struct Body {
    CURL* curl = nullptr;
    const HttpsFetch::Sink* sink = nullptr;
    std::int64_t limit = 0;
    std::int64_t received = 0;
    // This flag and sinkFailed tell apart two refusals that libcurl reports with the same write
    // error.
    bool overLimit = false;
    bool sinkFailed = false;
};

// libcurl calls this many times a second, also while it waits for a peer that says nothing.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<const std::atomic<bool>*>(user);
    // A non-zero answer makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which get turns into
    // cancelled. Relaxed order is enough, since the flag publishes no other data.
    return cancelled->load(std::memory_order_relaxed) ? 1 : 0;
}

// Returning fewer bytes than were offered makes libcurl abort, so 0 means stop here. The body of
// an answer outside 200 to 299 is reported as consumed but dropped, which lets the transfer finish
// so that get can report the HTTP status.
std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    std::size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(body.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return bytes;  // the body of an error is not the resource
    // The limit itself is allowed: with a limit of 100 and 90 received, a piece of 10 passes and a
    // piece of 11 is refused before any of it reaches the sink.
    if (body.received + static_cast<std::int64_t>(bytes) > body.limit) {
        body.overLimit = true;
        return 0;
    }
    if (!(*body.sink)(data, bytes)) {
        body.sinkFailed = true;
        return 0;
    }
    // Counted only after the sink took the piece, so received is the number of bytes really
    // delivered.
    body.received += static_cast<std::int64_t>(bytes);
    return bytes;
}

// Gives an empty string for a file that cannot be opened, just as for an empty one; authoritiesPEM
// refuses the first case for the extra file and tolerates it for the system bundle.
std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The system's authorities plus the extra ones, as one PEM blob: libcurl's CA-file option
// replaces the system bundle, and trust must only ever be added.
std::string authoritiesPEM(CURL* curl, const std::filesystem::path& extra) {
    std::string extraPEM = readWholeFile(extra);
    if (extraPEM.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        throw updateError(UpdateErrorCode::certificate,
                          "The update trust file " + extra.string() + " holds no PEM certificate.");
    }
    // The path of libcurl's built-in default bundle; it stays null when libcurl was built without
    // one, and the result then holds the extra authorities alone.
    char* systemBundle = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &systemBundle);
    std::string pem = systemBundle != nullptr ? readWholeFile(systemBundle) : std::string();
    // The line break keeps a bundle without a final newline from running into the BEGIN line of
    // the extra file.
    return pem + "\n" + extraPEM;
}

// Maps the curl failures that get has not already explained. The error buffer is preferred because
// it has the details of this transfer; when libcurl left it empty, the general text for the code
// is used.
Error transportError(CURLcode code, const char* errorBuffer, const std::string& what, const std::string& url) {
    std::string reason = errorBuffer[0] != 0 ? errorBuffer : curl_easy_strerror(code);
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return updateError(UpdateErrorCode::certificate, "The certificate of the server of the " + what + " (" +
                                                                 url + ") could not be verified: " + reason);
        // get reports a short body itself when more bytes were announced than arrived, so this
        // case is left for bodies without such a length.
        case CURLE_PARTIAL_FILE:
            return updateError(UpdateErrorCode::incompleteDownload,
                               "The " + what + " download ended before it was complete: " + reason);
        default:
            return updateError(UpdateErrorCode::transport, "Could not fetch the " + what + " (" + url + "): " + reason);
    }
}

}  // namespace

bool HttpsFetch::isHttps(const std::string& url) {
    static const std::string scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

std::string HttpsFetch::get(const std::string& url, const Options& options, const std::string& what) {
    // The sink never refuses, so this form cannot end in writeFailed, and maxBytes bounds how far
    // the string grows. If the transfer throws, the part collected so far is discarded.
    std::string body;
    get(url, options, what, [&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    });
    return body;
}

void HttpsFetch::get(const std::string& url, const Options& options, const std::string& what, const Sink& sink) {
    // libcurl's global set-up has to come before the first handle and run once, even when several
    // threads make their first fetch together.
    static std::once_flag curlInitialised;
    std::call_once(curlInitialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    if (!isHttps(url)) throw updateError(UpdateErrorCode::insecureAddress, "The " + what + " address is not https: " + url);
    // Frees the handle on each of the throws below as well as on success.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    CURL* curl = handle.get();
    // Starts empty so that transportError can tell whether libcurl wrote a message. libcurl keeps
    // plain pointers to this buffer and to body, so both must live through curl_easy_perform.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    Body body;
    body.curl = curl;
    body.sink = &sink;
    body.limit = options.maxBytes;
    std::string agent = "Orvane/" + BundleInfo::main().shortVersion();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed by libcurl, only ever to https.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(maxRedirects));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its time-outs, which would be unsound in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.idleTimeout.count()));
    // Together with the next option this is the idle time-out: less than 1 byte per second for
    // idleTimeout (60 seconds by default) ends the transfer, while a slow but moving one goes on
    // until totalTimeout.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.idleTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(options.totalTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (options.cancelled != nullptr) {
        // Progress callbacks are off by default; without this option onProgress would not be
        // called and the cancel flag would go unread.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.cancelled));
    }
    // Declared outside the block because the blob is passed with CURL_BLOB_NOCOPY: libcurl reads
    // this string's memory during curl_easy_perform.
    std::string authorities;
    if (options.extraAuthorities) {
        authorities = authoritiesPEM(curl, *options.extraAuthorities);
        curl_blob blob{authorities.data(), authorities.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }

    CURLcode result = curl_easy_perform(curl);
    // The specific causes come before the general result test. In particular overLimit and
    // sinkFailed both surface as a curl write error and would otherwise be reported as a transport
    // failure.
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        throw updateError(UpdateErrorCode::cancelled, "The " + what + " download was cancelled.");
    }
    if (body.overLimit) {
        throw updateError(UpdateErrorCode::wrongLength, "The " + what + " is larger than the " +
                                                            std::to_string(options.maxBytes) +
                                                            " bytes expected; refused.");
    }
    if (body.sinkFailed) {
        throw updateError(UpdateErrorCode::writeFailed, "Could not store the " + what + ": " + std::strerror(errno));
    }
    if (result == CURLE_UNSUPPORTED_PROTOCOL) {
        // Only a redirect can lead to another scheme: the first address is https.
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        throw updateError(UpdateErrorCode::redirectScheme,
                          "The " + what + " redirected from https to another scheme (" +
                              (location != nullptr ? location : errorBuffer) + "); refused.");
    }
    if (result == CURLE_TOO_MANY_REDIRECTS) {
        throw updateError(UpdateErrorCode::transport, "The " + what + " address " + url + " redirects too often.");
    }
    // The address after redirects, so that later messages name the server that really answered.
    // The pointer belongs to the handle, hence the copy into a string.
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string current = effective != nullptr ? effective : url;
    // Stays -1 when the server announced no length, and the comparison below is then false. With
    // 4096 announced and 1000 received, the error is incompleteDownload.
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (result != CURLE_OK && announced > static_cast<curl_off_t>(body.received)) {
        // A TLS peer that hangs up mid-body shows as a receive error rather than a short file.
        throw updateError(UpdateErrorCode::incompleteDownload, "The " + what + " download ended after " +
                                                                   std::to_string(body.received) + " of " +
                                                                   std::to_string(announced) + " bytes; refused.");
    }
    if (result != CURLE_OK) throw transportError(result, errorBuffer, what, current);
    // An HTTP error status is a successful transfer to libcurl, so it has to be tested separately;
    // onWrite has kept its body from the sink.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        throw updateError(UpdateErrorCode::httpStatus, "The server of the " + what + " answered HTTP " +
                                                           std::to_string(status) + " for " + current + ".");
    }
}

}  // namespace orvane
