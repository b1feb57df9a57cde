/*
 * Acts as an X session manager inside a test, so that a client can register, be asked to save for
 * a shutdown, and be told to quit. One thread owns the ICE connections and makes the session
 * calls. The test's methods hand it work through post(), which queues a function and wakes the
 * thread through a pipe. Replies from the client arrive as SMlib callbacks on that same thread,
 * which record them in XsmpState under the mutex and notify where a test may be waiting. The state
 * must outlive the thread, since the callbacks hold a plain pointer to it.
 */
#include "XsmpSessionManager.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace orvane::test {

// What the manager's thread keeps; the mutex guards what the test reads.
struct XsmpState {
    // The constructor fills in the listeners before the thread starts, and the destructor frees
    // them after it has ended; in between only the thread uses them and the connections, so they
    // need no lock.
    IceListenObj* listeners = nullptr;
    int listenerCount = 0;
    std::vector<IceConn> connections;
    SmsConn client = nullptr;
    // Set by a posted function, so it is written and read on the manager's thread alone while that
    // thread runs.
    bool stopping = false;
    // Filled by the test and emptied by the thread, so it is accessed under the mutex too.
    std::deque<std::function<void()>> work;

    std::mutex mutex;
    std::condition_variable changed;
    bool registered = false;
    int savesDone = 0;
    // Stays -1 until the client sets the property, which keeps "not set" apart from the protocol's
    // values, which start at 0.
    int restartStyleHint = -1;
};

namespace {

// A client on this machine may connect without a cookie (the ICE authority file is the
// test home's, and empty).
Bool acceptLocalHost(char*) { return True; }

// Gives each client a newly generated ID and ignores the one it may have had before. The previous
// ID and the generated one are both malloc'd strings to be freed here. Notifying under the lock
// wakes waitForClient.
Status registerClient(SmsConn connection, SmPointer data, char* previousID) {
    auto* state = static_cast<XsmpState*>(data);
    std::free(previousID);
    char* id = SmsGenerateClientID(connection);
    const Status status = SmsRegisterClientReply(connection, id);
    std::free(id);
    std::lock_guard lock(state->mutex);
    state->client = connection;
    state->registered = true;
    state->changed.notify_all();
    return status;
}

// Grants the interaction at once, as there is no other client whose dialog would have to finish
// first.
void interactRequest(SmsConn connection, SmPointer, int) { SmsInteract(connection); }
void interactDone(SmsConn, SmPointer, Bool) {}
void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void saveYourselfPhase2Request(SmsConn connection, SmPointer) { SmsSaveYourselfPhase2(connection); }

void saveYourselfDone(SmsConn, SmPointer data, Bool) {
    auto* state = static_cast<XsmpState*>(data);
    std::lock_guard lock(state->mutex);
    ++state->savesDone;
    state->changed.notify_all();
}

// Runs inside IceProcessMessages on the manager's thread. The ICE connection has to be fetched
// before SmsCleanUp frees the session object. With shutdown negotiation off, the close takes
// effect without asking the other side. Removing it from the list keeps the next poll from using a
// closed connection.
void closeConnection(SmsConn connection, SmPointer data, int count, char** reasons) {
    auto* state = static_cast<XsmpState*>(data);
    SmFreeReasons(count, reasons);
    IceConn ice = SmsGetIceConnection(connection);
    SmsCleanUp(connection);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    std::erase(state->connections, ice);
    std::lock_guard lock(state->mutex);
    // Another client may have registered since, so only the client that is leaving is cleared.
    if (state->client == connection) state->client = nullptr;
}

// The hint is a single byte, so the first byte of the first value is all that is read; the length
// checks keep an empty property from being read. The callback owns the properties, so each one is
// freed and then the array, whether or not it was the one looked for.
void setProperties(SmsConn, SmPointer data, int count, SmProp** properties) {
    auto* state = static_cast<XsmpState*>(data);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(properties[i]->name, SmRestartStyleHint) == 0 && properties[i]->num_vals > 0 &&
            properties[i]->vals[0].length > 0) {
            std::lock_guard lock(state->mutex);
            state->restartStyleHint = static_cast<const unsigned char*>(properties[i]->vals[0].value)[0];
        }
        SmFreeProperty(properties[i]);
    }
    std::free(properties);
}

void deleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
}

// No properties are stored, so the answer is an empty list; the client still gets the reply it
// waits for.
void getProperties(SmsConn connection, SmPointer) { SmsReturnProperties(connection, 0, nullptr); }

// Each mask bit tells SMlib that the matching callback is filled in, so a new callback needs both
// its bit and its entry. All of them get the shared state as their data. Returning 1 accepts the
// client.
Status newClient(SmsConn, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client = {registerClient, data};
    callbacks->interact_request = {interactRequest, data};
    callbacks->interact_done = {interactDone, data};
    callbacks->save_yourself_request = {saveYourselfRequest, data};
    callbacks->save_yourself_phase2_request = {saveYourselfPhase2Request, data};
    callbacks->save_yourself_done = {saveYourselfDone, data};
    callbacks->close_connection = {closeConnection, data};
    callbacks->set_properties = {setProperties, data};
    callbacks->delete_properties = {deleteProperties, data};
    callbacks->get_properties = {getProperties, data};
    return 1;
}

}  // namespace

// Each step that fails returns before the thread starts and leaves address_ empty, so an empty
// address means the manager is not available.
XsmpSessionManager::XsmpSessionManager() : state_(new XsmpState) {
    char error[256] = {0};
    if (!SmsInitialize("orvane-test-sm", "1.0", newClient, state_, acceptLocalHost, sizeof error, error)) return;
    if (!IceListenForConnections(&state_->listenerCount, &state_->listeners, sizeof error, error)) return;
    for (int i = 0; i < state_->listenerCount; ++i) IceSetHostBasedAuthProc(state_->listeners[i], acceptLocalHost);
    // A comma-separated list of the network IDs of all listeners, in the form clients expect for a
    // session manager's address. It is malloc'd, so it is copied and freed.
    char* ids = IceComposeNetworkIdList(state_->listenerCount, state_->listeners);
    address_ = ids;
    std::free(ids);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        // The listeners exist, but no thread would answer a client, so the address is withdrawn.
        address_.clear();
        return;
    }
    thread_ = std::thread([this] { run(); });
}

XsmpSessionManager::~XsmpSessionManager() {
    if (thread_.joinable()) {
        // Posting the flag also wakes poll, so the join does not have to sit out its timeout of
        // one second.
        post([this] { state_->stopping = true; });
        thread_.join();
    }
    // The thread has ended, so the remaining connections can be closed here without a lock.
    for (IceConn connection : state_->connections) IceCloseConnection(connection);
    if (state_->listeners != nullptr) IceFreeListenObjs(state_->listenerCount, state_->listeners);
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
    delete state_;
}

// The work is queued before the byte is written: once the thread has read the byte, it is sure to
// find the work in the queue.
void XsmpSessionManager::post(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        state_->work.push_back(std::move(work));
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
}

void XsmpSessionManager::run() {
    while (!state_->stopping) {
        // Rebuilt on every round because connections come and go. The order is fixed: the pipe,
        // then the listeners, then the connections. With two listeners, firstConnection is 3 and
        // fds[3] belongs to connections[0].
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
        for (int i = 0; i < state_->listenerCount; ++i) fds.push_back({IceGetListenConnectionNumber(state_->listeners[i]), POLLIN, 0});
        const std::size_t firstConnection = fds.size();
        for (IceConn connection : state_->connections) fds.push_back({IceConnectionNumber(connection), POLLIN, 0});
        // A timeout or an interrupted call just starts another round, which tests the stop flag
        // again.
        if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;

        if (fds[0].revents != 0) {
            char bytes[64];
            // One read may take the bytes of several posts. That loses nothing, since the whole
            // queue is taken below, and a leftover byte only causes a round with no work.
            [[maybe_unused]] const ssize_t got = ::read(wake_[0], bytes, sizeof bytes);
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(state_->mutex);
                work.swap(state_->work);
            }
            // Run without the lock, so that a posted call can take its time or reach a callback
            // that locks the mutex itself.
            for (auto& item : work) item();
        }
        for (int i = 0; i < state_->listenerCount; ++i) {
            if (fds[1 + i].revents == 0) continue;
            IceAcceptStatus accepted;
            IceConn connection = IceAcceptConnection(state_->listeners[i], &accepted);
            // Appended at the end, so the positions of the connections that were polled still
            // match their entries in fds.
            if (connection != nullptr && accepted == IceAcceptSuccess) state_->connections.push_back(connection);
        }
        // Messages from the clients (the ICE handshake, then the session protocol).
        std::vector<IceConn> ready;
        for (std::size_t i = firstConnection; i < fds.size(); ++i) {
            // Collected first, because handling a message can remove a connection from the list
            // and shift the ones after it.
            if (fds[i].revents != 0) ready.push_back(state_->connections[i - firstConnection]);
        }
        for (IceConn connection : ready) {
            if (IceProcessMessages(connection, nullptr, nullptr) == IceProcessMessagesIOError) {
                std::erase(state_->connections, connection);
                IceSetShutdownNegotiation(connection, False);
                IceCloseConnection(connection);
            }
        }
    }
}

// The condition is tested with the mutex held and again after each notification, so it must not
// lock the mutex itself. Returns false if it still does not hold when the time is up.
bool XsmpSessionManager::waitUntil(const std::function<bool(const XsmpState&)>& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return done(*state_); });
}

// The flag is never reset, so this stays true after the client has gone.
bool XsmpSessionManager::waitForClient(std::chrono::milliseconds timeout) {
    return waitUntil([](const XsmpState& s) { return s.registered; }, timeout);
}

// The count is taken before the request is posted, so a quick answer cannot be missed: with one
// save done before, it waits for the second. With no client registered nothing is sent, and the
// call returns false after the timeout.
bool XsmpSessionManager::saveYourselfForShutdown(std::chrono::milliseconds timeout) {
    int before = 0;
    {
        std::lock_guard lock(state_->mutex);
        before = state_->savesDone;
    }
    post([this] {
        if (state_->client != nullptr) SmsSaveYourself(state_->client, SmSaveGlobal, True, SmInteractStyleAny, False);
    });
    return waitUntil([before](const XsmpState& s) { return s.savesDone > before; }, timeout);
}

// Returns at once, without waiting for the client to quit. The client pointer is checked when the
// work runs, on the thread that changes it, so a client that has closed by then is skipped.
void XsmpSessionManager::die() {
    post([this] {
        if (state_->client != nullptr) SmsDie(state_->client);
    });
}

int XsmpSessionManager::restartStyleHint() const {
    std::lock_guard lock(state_->mutex);
    return state_->restartStyleHint;
}

}  // namespace orvane::test
