#pragma once
// The WS-Discovery probe the console sends, and the constants of the discovery wire.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace discovery {

inline constexpr const char* kIPv4Group = "239.255.255.250";
inline constexpr const char* kIPv6Group = "ff02::c";
inline constexpr std::uint16_t kPort = 3702;

inline constexpr const char* kSoapEnvelopeNs = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kAddressingNs = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr const char* kDiscoveryNs = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
inline constexpr const char* kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
inline constexpr const char* kNetworkVideoTransmitter = "dn:NetworkVideoTransmitter";

// The UDP retransmission rules of WS-Discovery, in milliseconds: the first resend waits a random
// delay in [kUdpMinDelayMs, kUdpMaxDelayMs], each later one twice the last, capped at the upper.
inline constexpr int kUdpRepeat = 3;
inline constexpr int kUdpMinDelayMs = 50;
inline constexpr int kUdpMaxDelayMs = 250;
inline constexpr int kUdpUpperDelayMs = 500;

// A fresh "urn:uuid:" MessageID (a random version 4 UUID).
std::string NewMessageId();

// The Probe envelope. types is a space-separated list of QNames (the "dn" prefix is declared for
// the ONVIF device namespace); empty asks every device.
std::string ProbeMessage(std::string_view messageId, std::string_view types = {});

}  // namespace discovery
