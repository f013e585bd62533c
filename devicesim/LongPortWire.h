#pragma once
// What both long-port servers say on the wire: how a request is cut from the stream and what the
// reply to it looks like. Deliberately naive: the simulator must not frame the way the console
// does.
#include <optional>
#include <string>

namespace devsim {

// Cuts one whole request (header and body) off the front of pending, if it holds one.
std::optional<std::string> TakeRequest(std::string& pending);

// "HTTP/1.1 200 OK" with an XML body; a set-subscription request gets serverAddress in the
// CDATA section of its reply.
std::string LongReply(const std::string& request, const std::string& serverAddress);

}  // namespace devsim
