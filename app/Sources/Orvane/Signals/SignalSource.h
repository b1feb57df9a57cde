#pragma once

namespace orvane {

// How an event loop keeps a context source current. A source with events of its own hands
// out a descriptor to watch and reads what arrived in `dispatchEvents`; a source without
// events (display power) looks at the platform in `poll`, which its owner calls every
// second or so. Both run on the owner's thread.
class SignalSource {
public:
    virtual ~SignalSource() = default;
    // A descriptor that becomes readable when events wait; -1 when there is none.
    virtual int fileDescriptor() const { return -1; }
    virtual void dispatchEvents() {}
    virtual void poll() {}
};

}  // namespace orvane
