#pragma once
// Keep-alive requests built from subscription files ("SUBSCRIBE_" + name + "_test.xml").
#include <optional>
#include <string>

#include "request/RequestText.h"

// Text between the first "SUBSCRIBE_" of the whole path and the first "_test" after it;
// empty when either is missing.
std::string InterfaceNameFromPath(const std::string& path);

// What a message calls a subscription: its interface name, or the file's own name when the path
// gives none (the request then goes to "POST /").
std::string SubscriptionLabel(const std::string& interfaceName, const std::string& file);

// The whole file; nullopt when it cannot be read, is empty or is over kRequestFileLimit
// (CheckRequestFile gives the reason to show for that).
std::optional<std::string> LoadProtocolFile(const std::string& path);

// Replaces every occurrence of the file's old server address (the CDATA text after
// "serverAddress") with serverAddress, header lines included; unchanged for "SetSubscribe" (any
// case), for an empty serverAddress, or when the request has no such CDATA text or it is empty.
std::string SubstituteServerAddress(const std::string& request, const std::string& interfaceName,
                                    const std::string& serverAddress);

// Whole build: nullopt (pane keeps its text) for an empty host or an unreadable/empty file.
// user and password are in the local set.
std::optional<std::string> BuildSubscribeRequest(
    const std::string& host, const std::string& interfaceName, const std::string& protocolFile,
    const std::string& user, const std::string& password, const std::string& serverAddress);
