#pragma once
// Where the receive path hands what arrives: whoever owns the socket (CLongConnection, the fleet's
// loop) and whoever reads the messages (the window, the command line) meet here only.
#include <cstddef>
#include <string>

#include "MessageFramer.h"
#include "common/NotKept.h"

// Pushed POST messages longer than this many bytes have their body handed to the event handler.
constexpr std::size_t kSmartEventThreshold = 20480;
// A server address goes into every later subscription: a longer one is not learnt.
constexpr std::size_t kMaxServerAddressBytes = 4096;

// Receives everything on the receiver thread. Implementations must not block on the UI.
class ILongConnectionSink {
public:
    virtual ~ILongConnectionSink() = default;
    // Every complete reply / pushed POST; its logOffset says where its bytes lie in the log.
    virtual void OnMessage(const FramedMessage& message) = 0;
    virtual void OnSmartEvent(const char* body, std::size_t length) = 0;  // body + NUL terminator
    // Dropped bytes, rejected messages (merged: at most about one a second), an address not learnt.
    virtual void OnNote(const std::string& note) = 0;
    virtual void OnClosedByDevice() = 0;  // peer closed or read failed
    // Received bytes that did not reach the log (every failed or short write; the sink decides
    // what to say). A sink that tells nothing apart says it as a note.
    virtual void OnNotKept(const NotKept& failure) { OnNote(NotKeptMessage(failure)); }
};
