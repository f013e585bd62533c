/*
 * Simulates a device's short port over HTTP, or HTTPS when a certificate is set, with cpp-httplib.
 * Every request is recorded, and each POST is checked against Basic or Digest credentials. Each
 * answer comes from a fixed table of XML replies keyed by the first path segment. Settings and
 * per-interface faults are changed under m_mutex and copied by each request, so a change applies
 * from the next request. Faults can override status, body, delay and headers for one interface,
 * and the shape setting distorts successful bodies. Stop wakes delayed handlers before stopping
 * the server and joining its thread.
 */
#include "ShortPortServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "SmartEventBuilder.h"

namespace devsim {

namespace {

// Namespace written on the root element of every document.
const char* const kNamespace = "http://www.diduvoz.example/ver10";
// Realm sent in Basic and Digest challenges; a Digest Authorization must carry it back.
const char* const kRealm = "DidUvoz device";
// Sent with each Digest challenge; DigestAuthorized does not compare it.
const char* const kOpaque = "5ccc069c403ebaf9f0171e9517f40e41";

// Compares without regard to case. Bytes go through unsigned char because tolower is undefined for
// negative values other than EOF.
bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Wraps content lines in an XML declaration and a root element that carries the version and
// namespace: Document("status", x) gives <status ...>x</status>.
std::string Document(const std::string& root, const std::string& inner) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<") + root +
           " version=\"1.0\" xmlns=\"" + kNamespace + "\">\r\n" + inner + "</" + root + ">\r\n";
}

// name -> (root element, content lines)
const std::map<std::string, std::pair<std::string, std::string>>& GetTable() {
    // Built once on first use. As a std::map it is ordered by name, which is also the order
    // GetInterfaces lists.
    static const std::map<std::string, std::pair<std::string, std::string>> table = {
        {"GetDeviceInfo",
         {"deviceInfo",
          "\t<deviceName type=\"string\"><![CDATA[前门摄像机]]></deviceName>\r\n"
          "\t<model type=\"string\"><![CDATA[DV-IPC2040]]></model>\r\n"
          "\t<serialNumber type=\"string\"><![CDATA[DV20240501A0017]]></serialNumber>\r\n"
          "\t<firmwareVersion type=\"string\"><![CDATA[5.2.1 build 240501]]></firmwareVersion>\r\n"
          "\t<hardwareVersion type=\"string\"><![CDATA[1.0]]></hardwareVersion>\r\n"}},
        {"GetDateAndTime",
         {"config",
          "\t<time>\r\n\t\t<timeZone><![CDATA[GMT+08:00]]></timeZone>\r\n"
          "\t\t<daylightSwitch>false</daylightSwitch>\r\n"
          "\t</time>\r\n"
          "\t<synchronizeInfo>\r\n\t\t<type>manually</type>\r\n"
          "\t\t<ntpServer><![CDATA[pool.ntp.org]]></ntpServer>\r\n"
          "\t\t<currentTime><![CDATA[2024-05-01 12:00:00]]></currentTime>\r\n"
          "\t</synchronizeInfo>\r\n"}},
        {"GetImageConfig",
         {"config",
          "\t<image>\r\n\t\t<frequency>50HZ</frequency>\r\n\t\t<bright>50</bright>\r\n"
          "\t\t<contrast>50</contrast>\r\n\t\t<saturation>50</saturation>\r\n"
          "\t\t<hue>50</hue>\r\n\t\t<mirrorSwitch>false</mirrorSwitch>\r\n"
          "\t\t<flipSwitch>false</flipSwitch>\r\n\t</image>\r\n"}},
        {"GetStreamCaps",
         {"streamCaps",
          "\t<mainStreamCaps>\r\n\t\t<resolution>2560x1440</resolution>\r\n"
          "\t\t<maxFrameRate>25</maxFrameRate>\r\n\t\t<encodeType>h265,h264</encodeType>\r\n"
          "\t</mainStreamCaps>\r\n\t<subStreamCaps>\r\n\t\t<resolution>704x480</resolution>\r\n"
          "\t\t<maxFrameRate>25</maxFrameRate>\r\n\t</subStreamCaps>\r\n"}},
        {"GetVideoStreamConfig",
         {"config",
          "\t<streams>\r\n\t\t<item id=\"1\">\r\n\t\t\t<resolution>2560x1440</resolution>\r\n"
          "\t\t\t<frameRate>25</frameRate>\r\n\t\t\t<bitRateType>VBR</bitRateType>\r\n"
          "\t\t\t<maxBitRate>4096</maxBitRate>\r\n\t\t\t<encodeType>h265</encodeType>\r\n"
          "\t\t</item>\r\n\t</streams>\r\n"}},
        {"GetAudioStreamConfig",
         {"config",
          "\t<audio>\r\n\t\t<switch>true</switch>\r\n\t\t<encodeType>G711A</encodeType>\r\n"
          "\t\t<inputVolume>60</inputVolume>\r\n\t</audio>\r\n"}},
        {"GetImageOsdConfig",
         {"config",
          "\t<osd>\r\n\t\t<timeSwitch>true</timeSwitch>\r\n"
          "\t\t<nameSwitch>true</nameSwitch>\r\n"
          "\t\t<name type=\"string\"><![CDATA[前门]]></name>\r\n"
          "\t\t<dateFormat>year-month-day</dateFormat>\r\n\t</osd>\r\n"}},
        {"GetPrivacyMaskConfig",
         {"config",
          "\t<privacyMask>\r\n\t\t<item id=\"1\">\r\n\t\t\t<switch>false</switch>\r\n"
          "\t\t\t<rectangle>\r\n\t\t\t\t<X>0</X>\r\n\t\t\t\t<Y>0</Y>\r\n"
          "\t\t\t\t<width>100</width>\r\n\t\t\t\t<height>100</height>\r\n"
          "\t\t\t</rectangle>\r\n\t\t</item>\r\n\t</privacyMask>\r\n"}},
        {"PtzGetCaps",
         {"ptzCaps",
          "\t<controlMoveSpeed>\r\n\t\t<min>1</min>\r\n\t\t<max>8</max>\r\n"
          "\t</controlMoveSpeed>\r\n\t<presetMaxCount>255</presetMaxCount>\r\n"
          "\t<cruiseMaxCount>8</cruiseMaxCount>\r\n"}},
        {"PtzGetProtocolConfig",
         {"config",
          "\t<protocol>PELCOD</protocol>\r\n\t<address>1</address>\r\n"
          "\t<baudRate>9600</baudRate>\r\n"}},
        {"PtzGetPresets",
         {"presetInfo",
          "\t<item id=\"1\"><![CDATA[大门]]></item>\r\n"
          "\t<item id=\"2\"><![CDATA[p2]]></item>\r\n"}},
        {"PtzGetCruises", {"cruiseInfo", "\t<item id=\"1\"><![CDATA[c1]]></item>\r\n"}},
        {"PtzGetCruise",
         {"cruiseInfo",
          "\t<name type=\"string\"><![CDATA[c1]]></name>\r\n\t<id>1</id>\r\n"
          "\t<presetInfo>\r\n\t\t<item id=\"2\">\r\n\t\t\t<speed>5</speed>\r\n"
          "\t\t\t<holdTime>5</holdTime>\r\n\t\t</item>\r\n\t</presetInfo>\r\n"}},
        {"GetMotionConfig",
         {"config",
          "\t<motion>\r\n\t\t<switch>true</switch>\r\n\t\t<sensitivity>4</sensitivity>\r\n"
          "\t\t<alarmHoldTime>20</alarmHoldTime>\r\n\t</motion>\r\n"}},
        {"GetAlarmInConfig",
         {"config",
          "\t<sensor>\r\n\t\t<sensorName type=\"string\"><![CDATA[门磁]]></sensorName>\r\n"
          "\t\t<switch>true</switch>\r\n\t\t<voltage>NO</voltage>\r\n"
          "\t\t<alarmHoldTime>20</alarmHoldTime>\r\n\t</sensor>\r\n"}},
        {"GetAlarmOutConfig",
         {"config",
          "\t<alarmOut>\r\n\t\t<alarmOutName type=\"string\"><![CDATA[警铃]]></alarmOutName>\r\n"
          "\t\t<alarmHoldTime>20</alarmHoldTime>\r\n\t</alarmOut>\r\n"}},
        {"GetAlarmStatus",
         {"alarmStatusInfo",
          "\t<motionAlarm>false</motionAlarm>\r\n\t<sensorAlarm>false</sensorAlarm>\r\n"}},
        {"GetAlarmServerConfig",
         {"config",
          "\t<serverAddress><![CDATA[127.0.0.1]]></serverAddress>\r\n"
          "\t<port>6060</port>\r\n\t<heartbeat>true</heartbeat>\r\n"}},
        {"GetPortConfig",
         {"config",
          "\t<httpPort>80</httpPort>\r\n\t<netPort>6036</netPort>\r\n"
          "\t<rtspPort>554</rtspPort>\r\n"}},
        {"GetDdnsConfig",
         {"config",
          "\t<switch>false</switch>\r\n\t<serverType>dyndns</serverType>\r\n"
          "\t<hostName><![CDATA[]]></hostName>\r\n"}},
        {"GetNetBasicConfig",
         {"config",
          "\t<dhcpSwitch>false</dhcpSwitch>\r\n\t<ipAddress><![CDATA[127.0.0.1]]></ipAddress>\r\n"
          "\t<subnetMask><![CDATA[255.0.0.0]]></subnetMask>\r\n"}},
        {"GetNetPppoeConfig",
         {"config", "\t<switch>false</switch>\r\n\t<userName><![CDATA[]]></userName>\r\n"}},
        // The shipped trees' interfaces (protocol_short/).
        {"GetDeviceName",
         {"config", "\t<deviceName type=\"string\"><![CDATA[Lobby camera]]></deviceName>\r\n"}},
        {"GetSystemLog",
         {"logInfo",
          "\t<logList type=\"list\" count=\"2\">\r\n"
          "\t\t<item>\r\n\t\t\t<time><![CDATA[2024-05-01 11:58:02]]></time>\r\n"
          "\t\t\t<type>login</type>\r\n\t\t\t<user><![CDATA[admin]]></user>\r\n"
          "\t\t</item>\r\n"
          "\t\t<item>\r\n\t\t\t<time><![CDATA[2024-05-01 11:59:40]]></time>\r\n"
          "\t\t\t<type>motionAlarm</type>\r\n\t\t\t<channel>1</channel>\r\n"
          "\t\t</item>\r\n\t</logList>\r\n"}},
        {"GetDiskInfo",
         {"diskInfo",
          "\t<diskList type=\"list\" count=\"1\">\r\n\t\t<item id=\"1\">\r\n"
          "\t\t\t<status>normal</status>\r\n\t\t\t<totalSpace>1907729</totalSpace>\r\n"
          "\t\t\t<freeSpace>843112</freeSpace>\r\n\t\t</item>\r\n\t</diskList>\r\n"}},
        {"SearchRecord",
         {"recordInfo",
          "\t<recordList type=\"list\" count=\"2\">\r\n"
          "\t\t<item>\r\n\t\t\t<startTime>2024-01-01 08:00:00</startTime>\r\n"
          "\t\t\t<endTime>2024-01-01 08:30:00</endTime>\r\n"
          "\t\t\t<recordType>schedule</recordType>\r\n\t\t</item>\r\n"
          "\t\t<item>\r\n\t\t\t<startTime>2024-01-01 12:14:09</startTime>\r\n"
          "\t\t\t<endTime>2024-01-01 12:15:02</endTime>\r\n"
          "\t\t\t<recordType>motion</recordType>\r\n\t\t</item>\r\n"
          "\t</recordList>\r\n"}},
        {"GetImageFlip",
         {"config",
          "\t<imageFlip>\r\n\t\t<mirrorSwitch>false</mirrorSwitch>\r\n"
          "\t\t<flipSwitch>false</flipSwitch>\r\n\t</imageFlip>\r\n"}},
        {"GetSnapshot",
         {"snapshot",
          "\t<format>jpeg</format>\r\n\t<width>320</width>\r\n\t<height>240</height>\r\n"
          "\t<time><![CDATA[2024-05-01 12:00:00]]></time>\r\n"}},
    };
    return table;
}

// A status document with text in CDATA, used for calls that have no table entry.
std::string StatusXml(const std::string& text) {
    return Document("status", "\t<statusString><![CDATA[" + text + "]]></statusString>\r\n");
}

// The interface name of a request path: "/PtzControl/1/Up" -> "PtzControl".
std::string InterfaceName(const std::string& path) {
    // A path without a leading slash works too; an empty path, or a bare "/", gives an empty name.
    std::string p = path;
    if (!p.empty() && p.front() == '/') p.erase(0, 1);
    return p.substr(0, p.find('/'));
}

bool LooksLikeGet(const std::string& name) {
    // rfind from position 0 is a prefix test, true for names that start with Get or PtzGet.
    return name.rfind("Get", 0) == 0 || name.rfind("PtzGet", 0) == 0;
}

// Distorts a reply body to test the console's parser; Normal returns it unchanged.
std::string Shaped(std::string body, ShortReplyShape shape) {
    switch (shape) {
    case ShortReplyShape::Normal: break;
    case ShortReplyShape::LfOnly: {
        // Every CR is removed, leaving bare LF line ends.
        std::string out;
        for (char c : body)
            if (c != '\r') out += c;
        body = out;
        break;
    }
    case ShortReplyShape::InvalidUtf8:
        body += "<cut>\xE9\x97";  // first two bytes of a three-byte character
        break;
    case ShortReplyShape::Oversize: {
        // The comment is padded to at least 12000 bytes. A tail element then marks the end that a
        // reader cutting at the limit would lose.
        std::string pad = "<!--";
        while (pad.size() < 12000) pad += " padding to go past the 10240-byte limit of a reply";
        body += pad + " -->\r\n<tail>END-OF-OVERSIZE</tail>\r\n";
        break;
    }
    case ShortReplyShape::EmbeddedNul: {
        // A 100-byte body becomes its first 50 bytes, a NUL byte, the marker AFTER-NUL and its
        // last 50 bytes, so seeing the marker shows whether text after the NUL was read.
        const std::size_t half = body.size() / 2;
        body = body.substr(0, half) + std::string(1, '\0') + "AFTER-NUL" + body.substr(half);
        break;
    }
    }
    return body;
}

// Names of entries the server library puts into the header map for addresses; the client did not
// send them, so ToWire leaves them out.
bool IsPseudoHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// Copies what the client sent into a plain form that does not depend on the library, which tests
// read through LastRequest.
ShortWireRequest ToWire(const httplib::Request& req) {
    ShortWireRequest wire;
    wire.method = req.method;
    wire.target = req.target;
    wire.path = req.path;
    wire.body = req.body;
    for (const auto& [key, value] : req.headers)
        if (!IsPseudoHeader(key)) wire.headers.emplace_back(key, value);
    return wire;
}

}  // namespace

// Returns every value of the named header, matched without regard to case, in the order received;
// duplicates are all kept.
std::vector<std::string> ShortWireRequest::HeaderValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (EqualNoCase(key, name)) values.push_back(value);
    return values;
}

// The table's keys in name order, built on first call and kept for the program's life.
const std::vector<std::string>& CShortPortServer::GetInterfaces() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& entry : GetTable()) v.push_back(entry.first);
        return v;
    }();
    return names;
}

// Empty when the name has no table entry; the POST handler treats that as no canned reply.
std::string CShortPortServer::GetReplyXml(const std::string& name) {
    auto it = GetTable().find(name);
    return it == GetTable().end() ? std::string() : Document(it->second.first, it->second.second);
}

// A server exists from construction, but Start replaces it on every run.
CShortPortServer::CShortPortServer() : m_server(std::make_unique<httplib::Server>()) {}

CShortPortServer::~CShortPortServer() { Stop(); }

// Each setter changes m_settings under the lock. A request in progress keeps the copy it took, so
// a change applies from the next request.
void CShortPortServer::SetCredentials(const std::string& user, const std::string& password) {
    std::lock_guard lock(m_mutex);
    m_settings.user = user;
    m_settings.password = password;
}

void CShortPortServer::SetShape(ShortReplyShape shape) {
    std::lock_guard lock(m_mutex);
    m_settings.shape = shape;
}

ShortReplyShape CShortPortServer::Shape() const {
    std::lock_guard lock(m_mutex);
    return m_settings.shape;
}

void CShortPortServer::SetDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_settings.delay = delay;
}

void CShortPortServer::SetStatusOverride(int status) {
    std::lock_guard lock(m_mutex);
    m_settings.statusOverride = status;
}

void CShortPortServer::SetDigest(std::optional<DigestAlgorithm> algorithm) {
    std::lock_guard lock(m_mutex);
    m_settings.digest = algorithm;
}

// m_faults[name] creates an empty fault on first use, so each path setter adds to what earlier
// setters gave the same name.
void CShortPortServer::SetPathStatus(const std::string& name, int status) {
    std::lock_guard lock(m_mutex);
    m_faults[name].status = status;
}

void CShortPortServer::SetPathDelay(const std::string& name, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_faults[name].delay = delay;
}

// Any earlier value of this field, whatever its letter case, is removed first, so each field keeps
// one value.
void CShortPortServer::SetPathHeader(const std::string& name, const std::string& field,
                                     const std::string& value) {
    std::lock_guard lock(m_mutex);
    auto& headers = m_faults[name].headers;
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto& h) { return EqualNoCase(h.first, field); }),
                  headers.end());
    headers.emplace_back(field, value);
}

void CShortPortServer::SetPathReply(const std::string& name, const std::string& body) {
    std::lock_guard lock(m_mutex);
    m_faults[name].body = body;
}

void CShortPortServer::ClearPathFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

// Returns a copy, so the handler uses the fault without holding the lock. A name with no entry
// gives an empty fault.
PathFault CShortPortServer::FaultOf(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_faults.find(name);
    return it == m_faults.end() ? PathFault{} : it->second;
}

// Takes effect at the next Start, which makes an HTTPS server whenever a certificate file is set.
void CShortPortServer::SetTls(const std::string& certFile, const std::string& keyFile) {
    std::lock_guard lock(m_mutex);
    m_certFile = certFile;
    m_keyFile = keyFile;
}

// The random nonce is made outside the lock. Once 256 nonces are stored, all of them are dropped,
// so a client answering an older challenge gets a 401 with a new one.
std::string CShortPortServer::NewNonce() {
    std::string nonce = RandomNonce();
    std::lock_guard lock(m_mutex);
    // Old nonces may go: a client answers the newest challenge.
    if (m_nonces.size() >= 256) m_nonces.clear();
    m_nonces.insert(nonce);
    return nonce;
}

// Only called when s.digest is set, which the dereferences below rely on. The nonce must be one
// this server issued, and user, realm, uri, qop, nc, cnonce and algorithm must match before the
// response hash is compared.
bool CShortPortServer::DigestAuthorized(const std::string& method, const std::string& target,
                                        const std::string& authorization, const Settings& s) const {
    const auto fields = ParseDigestAuthorization(authorization);
    auto field = [&](const char* name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    {
        std::lock_guard lock(m_mutex);
        // A missing field reads as empty, so a header without a nonce fails here.
        if (!m_nonces.count(field("nonce"))) return false;
    }
    // A missing algorithm field means MD5. The configured algorithm's name must then match,
    // without regard to case.
    const std::string algorithm = fields.count("algorithm") ? field("algorithm") : "MD5";
    if (field("username") != s.user || field("realm") != kRealm || field("uri") != target ||
        field("qop") != "auth" || field("nc").empty() || field("cnonce").empty() ||
        !EqualNoCase(algorithm, DigestAlgorithmName(*s.digest)))
        return false;
    std::string response = field("response");
    // The response is compared in lower case, whatever case the client sent.
    for (char& c : response) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return response == ExpectedDigestResponse(*s.digest, s.password, method, fields);
}

// A copy of the settings taken under the lock; a request uses the same copy throughout.
CShortPortServer::Settings CShortPortServer::Current() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
}

// Stores the request as the latest one and bumps the count, then wakes waiters once the lock is
// released.
void CShortPortServer::Record(const ShortWireRequest& request) {
    {
        std::lock_guard lock(m_mutex);
        m_last = request;
        ++m_count;
    }
    m_changed.notify_all();
}

std::optional<ShortWireRequest> CShortPortServer::LastRequest() const {
    std::lock_guard lock(m_mutex);
    return m_last;
}

std::size_t CShortPortServer::RequestCount() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

bool CShortPortServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    // Returns false if the timeout passes before count requests have been recorded.
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_count >= count; });
}

// Makes the handler sleep for delay but wakes early when Stop sets m_stopping; it returns false
// then, and the handler answers 503. A zero or negative delay returns at once.
bool CShortPortServer::Delay(std::chrono::milliseconds delay) const {
    if (delay.count() <= 0) return true;
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, delay, [&] { return m_stopping; });
}

// Fails while already running. Handlers and binding are set up on a fresh server before its listen
// thread starts.
bool CShortPortServer::Start(const std::string& host, int port) {
    if (m_thread.joinable()) return false;
    // A stopped server cannot listen again: every start gets a fresh one.
    std::string certFile, keyFile;
    {
        std::lock_guard lock(m_mutex);
        certFile = m_certFile;
        keyFile = m_keyFile;
    }
    // Without a certificate the server speaks plain HTTP; an invalid certificate or key makes
    // Start fail.
    if (certFile.empty()) {
        m_server = std::make_unique<httplib::Server>();
    } else {
        auto tls = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
        if (!tls->is_valid()) return false;
        m_server = std::move(tls);
    }
    httplib::Server& srv = *m_server;
    srv.set_tcp_nodelay(true);
    // A positive m_workers sets the size of the handler thread pool; otherwise the library's
    // default pool is used.
    if (m_workers > 0)
        srv.new_task_queue = [n = std::size_t(m_workers)] { return new httplib::ThreadPool(n); };
    // Idle keep-alive connections are closed after one second.
    srv.set_keep_alive_timeout(1);

    // The body is read only after pre-routing, so POSTs are recorded by their handler.
    srv.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        // Returning Unhandled lets routing go on to the handlers. Only non-POST requests are
        // recorded here, since a POST's body is not read yet.
        if (req.method != "POST") Record(ToWire(req));
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Every POST path matches. The handler records the request, takes settings and fault, waits
    // out the delay, authenticates, picks body and status, and then applies the fault's body and
    // headers.
    srv.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Record(ToWire(req));
        const Settings s = Current();
        const std::string name = InterfaceName(req.path);
        const PathFault fault = FaultOf(name);
        // A fault's own delay wins over the global one. When Stop cuts the wait short, the answer
        // is 503.
        if (!Delay(fault.delay.value_or(s.delay))) {
            res.status = 503;
            return;
        }
        // With Digest set, a failed check answers 401 with a fresh challenge, and its nonce joins
        // the accepted set.
        if (s.digest) {
            if (!DigestAuthorized(req.method, req.target, req.get_header_value("Authorization"),
                                  s)) {
                res.status = 401;
                res.set_header("WWW-Authenticate",
                               DigestChallenge(*s.digest, kRealm, NewNonce(), kOpaque));
                res.set_content("<html><body><h1>401 Unauthorized</h1></body></html>", "text/html");
                return;
            }
        } else if (req.get_header_value("Authorization") !=
                   // The simulator's own encoder: a fault in the console's cannot hide here.
                   "Basic " + Base64Encode(s.user + ":" + s.password)) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"DidUvoz device\"");
            res.set_content(
                "<html><head><title>401 Unauthorized</title></head>"
                "<body><h1>401 Unauthorized</h1><p>Wrong user name or password.</p></body></html>",
                "text/html");
            return;
        }
        std::string body;
        int status = 200;
        // A table entry answers 200. An unknown Get-style name, or an empty name, is 404. Any
        // other name, such as a set or control call, gets an OK status document.
        if (std::string xml = GetReplyXml(name); !xml.empty()) {
            body = xml;
        } else if (LooksLikeGet(name) || name.empty()) {
            status = 404;
            body = StatusXml("Not Found");
        } else {
            body = StatusXml("OK");
        }
        // A positive global override replaces the status, and a path fault's status replaces both:
        // a global 500 and a fault 404 give 404.
        if (s.statusOverride > 0) status = s.statusOverride;
        if (fault.status) status = *fault.status;
        res.status = status;
        // A fault body replaces the body unchanged; shaping applies only to a 200 reply that has
        // no fault body.
        if (fault.body)
            body = *fault.body;
        else if (status == 200)
            body = Shaped(body, s.shape);
        res.set_content(body, "application/xml; charset=utf-8");
        // Fault headers go on after set_content, so a fault can replace Content-Type as well.
        for (const auto& [field, value] : fault.headers) {
            res.headers.erase(field);  // the map ignores letter case
            res.set_header(field, value);
        }
    });

    // Port 0 binds a free port and records the one chosen; a fixed port is recorded only once it
    // is bound.
    if (port == 0) {
        m_port = srv.bind_to_any_port(host);
        if (m_port <= 0) return false;
    } else {
        if (!srv.bind_to_port(host, port)) return false;
        m_port = port;
    }
    {
        std::lock_guard lock(m_mutex);
        // Cleared before the thread starts, so an earlier Stop does not cut this run's delays
        // short.
        m_stopping = false;
    }
    // The thread holds a reference to the server object, which m_server keeps until the next Start
    // replaces it.
    m_thread = std::thread([&srv] { srv.listen_after_bind(); });
    // stop() only takes effect once the server runs; wait for that, bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!srv.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // False when the server was not running within five seconds.
    return srv.is_running();
}

// m_stopping is set and waiters are woken before the server stops, so handlers sleeping in Delay
// return 503 at once instead of holding up the join. Calling Stop again, or before Start, only
// sets the flag.
void CShortPortServer::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (!m_thread.joinable()) return;
    m_server->stop();
    m_thread.join();
}

}  // namespace devsim
