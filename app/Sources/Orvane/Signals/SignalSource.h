#pragma once

namespace orvane {

// How an event loop keeps a context source current. A source with events of its own hands
// out a descriptor to watch and reads what arrived in `dispatchEvents`; a source without
// events (display power) looks at the platform in `poll`, which its owner calls every
// second or so. Both run on the owner's thread.
//
// A source whose connection went away (an X server that quit) says so once, closes its
// descriptor (the owner stops watching it: a dead descriptor reads as always ready) and is
// brought back by `reconnect`, which its owner calls on a slow timer.
class SignalSource {
public:
    virtual ~SignalSource() = default;
    // A descriptor that becomes readable when events wait; -1 when there is none.
    virtual int fileDescriptor() const { return -1; }
    virtual void dispatchEvents() {}
    virtual void poll() {}
    // Whether the connection was lost and reconnect() may bring it back.
    virtual bool isLost() const { return false; }
    // One attempt to connect again; true when the source is back (with a new descriptor).
    virtual bool reconnect() { return false; }
};

}  // namespace orvane
