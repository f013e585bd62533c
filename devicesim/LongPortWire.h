#pragma once
// What both long-port servers say on the wire: how a request is cut from the stream and what the
// reply to it looks like. Deliberately naive: the simulator must not frame the way the console
// does.
#include <optional>
#include <string>

namespace devsim {

// Cuts one whole request (header and body) off the front of pending, if it holds one.
std::optional<std::string> TakeRequest(std::string& pending);

// What a request does to the subscription: the text of its subscribeFlag element says.
enum class SubscriptionChange { None, Subscribe, Unsubscribe };
SubscriptionChange SubscriptionChangeOf(const std::string& request);

// Whether a connection wants pushes once this request is answered, under the
// --push-while-subscribed rules; ignoreUnsubscribe keeps it subscribed.
bool SubscribedAfter(bool subscribed, const std::string& request, bool ignoreUnsubscribe);

// "HTTP/1.1 200 OK" with an XML body; a set-subscription request gets serverAddress in the
// CDATA section of its reply.
std::string LongReply(const std::string& request, const std::string& serverAddress);

}  // namespace devsim
