/*
 * Builds WS-Discovery SOAP text as a device would send it: ProbeMatches, Hello and Bye envelopes
 * around endpoint bodies made from Match values. Match defaults describe a camera whose scopes
 * name "Cam" with hardware "HW-1", so a test only has to set the address. Field values are pasted
 * in without escaping, which lets tests inject whitespace, entity references or oversized text.
 */
#pragma once
// Discovery replies as a device writes them, for the tests.
#include <string>
#include <vector>

namespace discovery_test {

// address has no default; an empty or blank one makes an endpoint with no address.
struct Match {
    std::string address;
    std::string xaddrs = "http://192.168.1.10/onvif/device_service";
    std::string scopes = "onvif://www.onvif.org/name/Cam onvif://www.onvif.org/hardware/HW-1";
    std::string types = "dn:NetworkVideoTransmitter";
};

// Values are inserted raw; "&b;" in address stays an entity reference in the XML.
inline std::string MatchBody(const Match& m) {
    return "<d:EndpointReference><a:Address>" + m.address +
           "</a:Address></d:EndpointReference><d:Types>" + m.types + "</d:Types><d:Scopes>" +
           m.scopes + "</d:Scopes><d:XAddrs>" + m.xaddrs +
           "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>";
}

inline std::string Envelope(const std::string& action, const std::string& relatesTo,
                            const std::string& body) {
    // Every envelope carries this same fixed MessageID.
    std::string header = "<a:MessageID>urn:uuid:11111111-2222-4333-8444-555555555555</a:MessageID>";
    // An empty relatesTo leaves out the RelatesTo element altogether, as Hello and Bye do.
    if (!relatesTo.empty()) header += "<a:RelatesTo>" + relatesTo + "</a:RelatesTo>";
    // The XML declaration is exactly 38 characters, which is what tests remove with substr(38) to
    // put their own prolog in front.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><s:Header><a:Action>"
           "http://schemas.xmlsoap.org/ws/2005/04/discovery/" +
           action + "</a:Action>" + header + "</s:Header><s:Body>" + body +
           "</s:Body></s:Envelope>";
}

inline std::string ProbeMatches(const std::string& relatesTo, const std::vector<Match>& matches) {
    // An empty matches list still yields a ProbeMatches element, only with no ProbeMatch inside.
    std::string body = "<d:ProbeMatches>";
    for (const Match& m : matches) body += "<d:ProbeMatch>" + MatchBody(m) + "</d:ProbeMatch>";
    return Envelope("ProbeMatches", relatesTo, body + "</d:ProbeMatches>");
}

inline std::string Hello(const Match& m) {
    return Envelope("Hello", "", "<d:Hello>" + MatchBody(m) + "</d:Hello>");
}

// A Bye carries only the endpoint address, no types, scopes or XAddrs.
inline std::string Bye(const std::string& address) {
    return Envelope("Bye", "",
                    "<d:Bye><d:EndpointReference><a:Address>" + address +
                        "</a:Address></d:EndpointReference></d:Bye>");
}

}  // namespace discovery_test
