/*
 * Checks the discovery probe builder and the reply reader. The probe is read back with pugixml to
 * prove its envelope and header fields, and ParseMessage reads the texts built by DiscoveryText.h.
 * Hostile or broken datagrams must be refused with a specific MessageError, while oversized
 * fields, lists and match counts are cut to their bounds. Scope lists are reduced by ReadScopes to
 * name, hardware and location.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>

#include "common/EscapeControls.h"
#include "discovery/Message.h"
#include "discovery/Probe.h"
#include "tests/discovery/DiscoveryText.h"

using namespace discovery;
using namespace discovery_test;

namespace {
const std::string kProbeId = "urn:uuid:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
}

// The probe is a SOAP 1.2 envelope a device accepts: the addressing header, a fresh MessageID.
TEST(DiscoveryProbe, EnvelopeCarriesTheAddressingHeaderAndOptionalTypes) {
    const std::string id = NewMessageId();
    // 45 characters is "urn:uuid:" (9) plus a 36-character UUID.
    EXPECT_EQ(id.size(), 45u);
    EXPECT_EQ(id.rfind("urn:uuid:", 0), 0u);
    // Index 23 is UUID character 14 (9 + 14), just after "xxxxxxxx-xxxx-", which is where the
    // version digit sits.
    EXPECT_EQ(id[23], '4');  // version 4, random
    EXPECT_NE(id, NewMessageId());

    for (const std::string types : {"", "dn:NetworkVideoTransmitter"}) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(ProbeMessage(id, types).c_str()));
        const pugi::xml_node env = doc.child("s:Envelope");
        EXPECT_STREQ(env.attribute("xmlns:s").value(), "http://www.w3.org/2003/05/soap-envelope");
        const pugi::xml_node header = env.child("s:Header");
        EXPECT_EQ(std::string(header.child_value("a:MessageID")), id);
        EXPECT_STREQ(header.child_value("a:To"), "urn:schemas-xmlsoap-org:ws:2005:04:discovery");
        EXPECT_STREQ(header.child_value("a:Action"),
                     "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe");
        const pugi::xml_node probe = env.child("s:Body").child("d:Probe");
        ASSERT_TRUE(probe);
        EXPECT_EQ(bool(probe.child("d:Types")), !types.empty());
        // A missing d:Types node gives child_value "", so this holds for the empty case too.
        EXPECT_EQ(std::string(probe.child_value("d:Types")), types);
    }
}

// A ProbeMatches, a Hello and a Bye read back their endpoints with lists split on white space.
TEST(DiscoveryMessage, ReadsProbeMatchesHelloAndBye) {
    Match m{"urn:uuid:dev-1"};
    // Spaces and a newline both separate items, and leading and trailing blanks yield no empty
    // items.
    m.xaddrs = "  http://10.0.0.5:8080/onvif/device_service\n http://[fe80::1]/onvif  ";
    auto matches = ParseMessage(ProbeMatches(kProbeId, {m, Match{"urn:uuid:dev-2"}}));
    ASSERT_TRUE(matches) << MessageErrorMessage(matches.error());
    EXPECT_EQ(matches.value().kind, MessageKind::ProbeMatches);
    EXPECT_EQ(matches.value().relatesTo, kProbeId);
    ASSERT_EQ(matches.value().endpoints.size(), 2u);
    const Endpoint& e = matches.value().endpoints[0];
    EXPECT_EQ(e.address, "urn:uuid:dev-1");
    EXPECT_EQ(e.xaddrs, (std::vector<std::string>{"http://10.0.0.5:8080/onvif/device_service",
                                                  "http://[fe80::1]/onvif"}));
    EXPECT_EQ(e.types, std::vector<std::string>{"dn:NetworkVideoTransmitter"});
    // The default scopes hold two space-separated entries.
    EXPECT_EQ(e.scopes.size(), 2u);

    auto hello = ParseMessage(Hello(m));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello.value().kind, MessageKind::Hello);
    EXPECT_EQ(hello.value().relatesTo, "");
    auto bye = ParseMessage(Bye("urn:uuid:dev-1"));
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye.value().kind, MessageKind::Bye);
    EXPECT_EQ(bye.value().endpoints.at(0).address, "urn:uuid:dev-1");
}

// What a hostile or broken sender can put in one datagram, and what the reader makes of it.
TEST(DiscoveryMessage, HostileRepliesAreRefusedOrBounded) {
    // substr(38) drops the builder's XML declaration so a new one with a DOCTYPE can go first.
    // Entity b expands to ten copies of a, 100 characters. The reader must refuse any DOCTYPE
    // rather than expand it.
    const std::string entities =
        "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" +
        ProbeMatches(kProbeId, {Match{"&b;"}}).substr(38);
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY x SYSTEM "
        "\"file:///etc/passwd\">]>" +
        ProbeMatches(kProbeId, {Match{"&x;"}}).substr(38);
    std::string deep = "<s:Envelope><s:Body>";
    // 5000 nested elements must come back as Malformed.
    for (int i = 0; i < 5000; ++i) deep += "<x>";
    for (int i = 0; i < 5000; ++i) deep += "</x>";
    deep += "</s:Body></s:Envelope>";
    const struct {
        const char* name;
        std::string datagram;
        MessageError error;
    } kCases[] = {
        {"oversized", ProbeMatches(kProbeId, {Match{std::string(70000, 'a')}}),
         MessageError::TooLarge},
        {"empty", "", MessageError::Malformed},
        {"truncated", ProbeMatches(kProbeId, {Match{"urn:x"}}).substr(0, 300),
         MessageError::Malformed},
        {"binary", std::string("\0\xff\xfe<", 4), MessageError::Malformed},
        {"entity expansion", entities, MessageError::Doctype},
        {"external entity", external, MessageError::Doctype},
        {"deep nesting", deep, MessageError::Malformed},
        {"not an envelope", "<html><body>hi</body></html>", MessageError::NotDiscovery},
        {"a probe, not a reply", ProbeMessage(kProbeId), MessageError::NotDiscovery},
        {"no address", ProbeMatches(kProbeId, {Match{"   "}}), MessageError::NoEndpoint},
        {"empty matches", ProbeMatches(kProbeId, {}), MessageError::NoEndpoint},
    };
    for (const auto& c : kCases) {
        auto parsed = ParseMessage(c.datagram);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
        // Every error kind must come with some message text.
        EXPECT_FALSE(MessageErrorMessage(parsed.error()).empty());
    }
}

// Fields, lists and matches are cut at their bounds rather than refused or held whole.
TEST(DiscoveryMessage, FieldsListsAndMatchesAreCut) {
    Match m{std::string(5000, 'u')};
    m.scopes.clear();
    for (int i = 0; i < 500; ++i)
        m.scopes += "onvif://www.onvif.org/name/n" + std::to_string(i) + " ";
    m.xaddrs = "http://" + std::string(3000, 'h') + "/";
    // 100 matches with empty xaddrs, scopes and types, more than kMaxMatchesPerMessage, so the
    // match count is cut. The first is replaced by the one with oversized fields.
    std::vector<Match> many(100, Match{"urn:x", "", "", ""});
    many[0] = m;
    auto parsed = ParseMessage(ProbeMatches(kProbeId, many));
    ASSERT_TRUE(parsed) << MessageErrorMessage(parsed.error());
    const Message& message = parsed.value();
    EXPECT_EQ(message.endpoints.size(), kMaxMatchesPerMessage);
    const Endpoint& e = message.endpoints[0];
    EXPECT_EQ(e.address, std::string(kMaxFieldBytes, 'u'));
    EXPECT_EQ(e.scopes.size(), kMaxListItems);
    ASSERT_EQ(e.xaddrs.size(), 1u);
    EXPECT_EQ(e.xaddrs[0].size(), kMaxFieldBytes);
    // The name joined from many scopes is also held to kMaxFieldBytes.
    EXPECT_LE(ReadScopes(e.scopes).name.size(), kMaxFieldBytes);
}

// Scope values are percent-decoded; control bytes they decode to are escaped when shown.
TEST(DiscoveryMessage, ScopesGiveNameHardwareAndLocation) {
    const struct {
        std::vector<std::string> scopes;
        ScopeFacts facts;
    } kCases[] = {
        {{"onvif://www.onvif.org/name/Front%20Door", "onvif://www.onvif.org/hardware/X-100",
          "onvif://www.onvif.org/location/country/cz", "onvif://www.onvif.org/type/video_encoder"},
         {"Front Door", "X-100", "country/cz"}},
        {{"onvif://www.onvif.org/name/Cam", "onvif://www.onvif.org/name/Two"}, {"Cam Two", "", ""}},
        {{"http://example/name/x", "onvif://www.onvif.org/name/", "onvif://www.onvif.org/name/%4"},
         {"%4", "", ""}},
        {{"onvif://www.onvif.org/name/a%1b%5d2J%c2%9b"}, {"a\x1b]2J\xc2\x9b", "", ""}},
    };
    for (const auto& c : kCases) {
        const ScopeFacts facts = ReadScopes(c.scopes);
        EXPECT_EQ(facts.name, c.facts.name);
        EXPECT_EQ(facts.hardware, c.facts.hardware);
        EXPECT_EQ(facts.location, c.facts.location);
    }
    // The decoded bytes are raw in the name; EscapeControls shows each control byte as \x with two
    // hex digits.
    EXPECT_EQ(EscapeControls(ReadScopes(kCases[3].scopes).name, false), "a\\x1b]2J\\xc2\\x9b");
}
