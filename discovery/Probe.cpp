/*
 * Builds the outgoing Probe: a random urn:uuid MessageID and the SOAP envelope text that carries
 * it. The prober draws one ID per probe and sends the same text for each resend.
 */
#include "discovery/Probe.h"

#include <array>
#include <random>

namespace discovery {

namespace {

// Escapes the characters that would break element text; it is applied only to the two values the
// caller passes in.
std::string EscapeXmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string NewMessageId() {
    std::random_device device;
    std::array<unsigned char, 16> bytes{};
    // Four draws from random_device fill 16 bytes, with the lowest byte of each word first.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const unsigned int word = device();
        for (std::size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
    }
    // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, the marks of a
    // random UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static const char kHex[] = "0123456789abcdef";
    std::string id = "urn:uuid:";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += kHex[bytes[i] >> 4];
        id += kHex[bytes[i] & 15];
    }
    return id;
}

std::string ProbeMessage(std::string_view messageId, std::string_view types) {
    std::string text;
    text.reserve(1024);
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<s:Envelope xmlns:s=\"";
    // The namespace constants are inserted unescaped; only messageId and types go through
    // EscapeXmlText.
    text += kSoapEnvelopeNs;
    text += "\" xmlns:a=\"";
    text += kAddressingNs;
    text += "\" xmlns:d=\"";
    text += kDiscoveryNs;
    text += "\" xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">";
    text += "<s:Header><a:Action s:mustUnderstand=\"1\">";
    text += kDiscoveryNs;
    text += "/Probe</a:Action><a:MessageID>";
    text += EscapeXmlText(messageId);
    text += "</a:MessageID><a:To s:mustUnderstand=\"1\">";
    text += kDiscoveryTo;
    text += "</a:To></s:Header><s:Body><d:Probe>";
    // Types is left out rather than sent empty; its absence is what asks every device.
    if (!types.empty()) {
        text += "<d:Types>";
        text += EscapeXmlText(types);
        text += "</d:Types>";
    }
    text += "</d:Probe></s:Body></s:Envelope>";
    return text;
}

}  // namespace discovery
