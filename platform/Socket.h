#pragma once
// Stream sockets and name lookup as the long connection and the rack use them: non-blocking
// connects bounded by the caller, writes that never raise a signal, and the one set of options
// every long connection gets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A socket or any other descriptor a wait can watch; -1 is none.
using Fd = int;
constexpr Fd kNoFd = -1;

// One address a name resolved to, copied out of the resolver's own list.
struct Endpoint {
    int family = 0;
    std::uint32_t length = 0;
    std::array<unsigned char, 128> bytes{};
};
using Endpoints = std::vector<Endpoint>;

// The addresses of name for a TCP stream to a numeric port, in the resolver's order.
// numericOnly: an address literal only, never the name service. False when none was found.
bool Resolve(const std::string& name, const std::string& port, bool numericOnly, Endpoints& found);

// An IPv6 address without brackets or zone ("::1", "fe80::1"); its 16 bytes into bytes.
bool ParseIpv6(const std::string& text, std::array<unsigned char, 16>& bytes);

// A stream socket for endpoint's family, non-blocking and not inherited by child processes.
Fd OpenStream(const Endpoint& endpoint);
enum class ConnectStart { Connected, InProgress, Refused };
ConnectStart StartConnect(Fd fd, const Endpoint& endpoint);
enum class ConnectOutcome { Connected, TimedOut, Refused };
// How a connect that was in progress ended, once its socket turned writable.
ConnectOutcome FinishedConnect(Fd fd);
bool SetBlocking(Fd fd, bool blocking);

// Keepalive timing of every long connection: a peer that vanished is found within about
// kKeepIdleS + kKeepIntervalS * kKeepCount seconds even when nothing is sent.
constexpr int kKeepIdleS = 30;
constexpr int kKeepIntervalS = 10;
constexpr int kKeepCount = 3;
// No delay for small writes, and keepalive as above. Best effort: a socket without them still
// works, it only notices a dead peer later.
void SetStreamOptions(Fd fd);

// What SendSome and ReceiveSome give besides a count of bytes.
constexpr long kWouldBlock = -2;
constexpr long kFailed = -1;
// Bytes written (never blocks, never raises SIGPIPE), kWouldBlock or kFailed.
long SendSome(Fd fd, const char* data, std::size_t length);
// Bytes read, 0 at the peer's close, kFailed; kWouldBlock only when wait is false.
long ReceiveSome(Fd fd, char* buffer, std::size_t capacity, bool wait);
void ShutdownBoth(Fd fd);
// Unsent bytes are dropped at close (a reset) instead of lingering for a peer that may never
// read them.
void ResetOnClose(Fd fd);
void CloseFd(Fd fd);

enum class Direction { Read, Write };
enum class Readiness { Ready, Stopped, TimedOut, Interrupted, Failed };
// One wait until fd is ready in direction, stopFd (unless kNoFd) is readable, or timeoutMs
// (-1: no limit) passes. Stopped wins over Ready.
Readiness WaitFor(Fd fd, Direction direction, Fd stopFd, int timeoutMs);

}  // namespace platform
