#include "SmartEvent.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "codec/Base64Decode.h"
#include "XmlCursor.h"

namespace {

std::atomic<int> g_nextSource{1};
std::atomic<int> g_nextTarget{1};

// Longest name most file systems take for one directory level.
constexpr std::size_t kMaxDirName = 255;

// Numbers tried for one picture before it is dropped: far more than earlier runs can leave
// within one second, and still a bound.
constexpr int kMaxNameTries = 100000;

bool UnsafeDirByte(unsigned char c) {
    // Separators of both platforms, control bytes (NUL included) and what Windows refuses.
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*': return true;
    default: return false;
    }
}

std::string TimeStamp(std::time_t now) {
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &local);
    return text;
}

}  // namespace

// The smart type becomes one directory level below pic/, whatever the device sends: every
// separator, control byte (NUL included) and character Windows refuses turns into '_', a name
// made only of dots and blanks ("." or "..", which would climb, or Windows would strip) turns
// into as many '_', and the name is cut to 255 bytes. Distinct types may share a directory
// ("a/b" and "a_b"); pictures never land outside pic/.
std::string SafeSmartTypeDirName(const std::string& smartType) {
    std::string name = smartType.substr(0, kMaxDirName);
    bool onlyDotsAndBlanks = true;
    for (char& c : name) {
        if (UnsafeDirByte(static_cast<unsigned char>(c))) c = '_';
        if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
    }
    if (onlyDotsAndBlanks) name.assign(name.size(), '_');
    return name;
}

int NextSourcePictureNumber() { return g_nextSource.fetch_add(1); }
int NextTargetPictureNumber() { return g_nextTarget.fetch_add(1); }

int ParseAttemptCount(const std::string& text) {
    std::size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;  // saturate
    }
    if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

CSmartEventSaver::CSmartEventSaver(std::string baseDir, PictureCounters* counters)
    : m_baseDir(std::move(baseDir)), m_counters(counters) {}

SavedPictures CSmartEventSaver::SaveSmartEventPictures(const char* body, std::size_t length) {
    CXmlCursor xml;
    xml.Parse(body, length);
    return Walk(xml);
}

SavedPictures CSmartEventSaver::SaveSmartEventPicturesInPlace(char* body, std::size_t length) {
    CXmlCursor xml;
    xml.ParseInPlace(body, length);
    return Walk(xml);
}

SavedPictures CSmartEventSaver::Walk(CXmlCursor& xml) {
    SavedPictures saved;
    const std::string& smartType = saved.smartType;
    std::string storage;
    auto keep = [&saved](std::string file) {
        if (!file.empty()) saved.files.push_back(std::move(file));
    };
    if (!xml.FindElem("config")) return saved;
    xml.IntoElem();
    if (xml.FindElem("smartType")) saved.smartType = xml.GetData();
    if (xml.FindElem("sourceDataInfo")) {
        xml.IntoElem();
        if (xml.FindElem("sourceBase64Data"))
            keep(SavePicture(true, smartType, xml.GetDataView(storage), saved.notKept));
        xml.OutOfElem();
    }
    if (!xml.FindElem("listInfo")) return saved;
    const int attempts = ParseAttemptCount(xml.GetAttrib("count"));
    xml.IntoElem();
    for (int i = 0; i < attempts; ++i) {
        // Once no item is found the position stays put and every later attempt fails too.
        if (!xml.FindElem("item")) break;
        xml.IntoElem();
        if (xml.FindElem("targetImageData")) {
            xml.IntoElem();
            if (xml.FindElem("targetBase64Data") && xml.GetAttrib("type") == "string")
                keep(SavePicture(false, smartType, xml.GetDataView(storage), saved.notKept));
            xml.OutOfElem();
        }
        xml.OutOfElem();
    }
    xml.OutOfElem();
    return saved;
}

std::string CSmartEventSaver::SavePicture(bool source, const std::string& smartType,
                                          std::string_view base64, std::vector<NotKept>& notKept) {
    std::unique_ptr<unsigned char[]> decoded(new unsigned char[base64.size() + 1]);
    const std::size_t n = Base64Decode(base64.data(), base64.size(), decoded.get());

    namespace fs = std::filesystem;
    fs::path dir = fs::path(m_baseDir) / "pic";
    const std::string stamp = TimeStamp(clock ? clock() : std::time(nullptr));
    const std::string typeDir = SafeSmartTypeDirName(smartType);
    if (!typeDir.empty()) dir /= typeDir;
    std::error_code ec;
    fs::create_directories(dir, ec);  // usually exists already; a failure shows at the open

    // Never over an existing file (a run before this one, in the same second, had the same
    // numbers): the file is made exclusively, and a taken name moves on to the next number.
    std::FILE* file = nullptr;
    fs::path path;
    for (int tries = 0; file == nullptr && tries < kMaxNameTries; ++tries) {
        const int number =
            !m_counters ? (source ? NextSourcePictureNumber() : NextTargetPictureNumber())
                        : (source ? m_counters->nextSource : m_counters->nextTarget).fetch_add(1);
        path = dir /
               (stamp + (source ? "_src_" : "_target_") + "_id" + std::to_string(number) + ".jpg");
        file = std::fopen(path.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST) {
            // A folder that could not be made says why better than the missing folder does.
            notKept.push_back({NotKeptKind::Picture, path.string(), ec ? ec.value() : errno, 0});
            return {};
        }
    }
    if (file == nullptr) return {};
    // A full disk takes the name and then fails the buffered write at the flush or the close:
    // every step is checked, and a picture not written whole is not left behind as one.
    int error = 0;
    errno = 0;
    if (n > 0 && std::fwrite(decoded.get(), 1, n, file) != n) error = errno ? errno : EIO;
    if (std::fflush(file) != 0 && error == 0) error = errno ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
    if (error == 0) return path.string();
    notKept.push_back({NotKeptKind::Picture, path.string(), error, 0});
    (void)std::remove(path.c_str());  // a removal that fails leaves the file, which was reported
    return {};
}
