// The smart-event walk on any body: whole documents (the corpus holds some) and random bytes.
// Pictures go into a private directory; nothing may appear anywhere else, and what is written
// is cleared after each input.
//
// Input: byte 0 odd builds a well-formed event from the rest (smart type, count text and
// picture texts cut from it) and checks that its pictures are all written; otherwise the rest
// is the body as it stands.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devicesim/SmartEventBuilder.h"
#include "events/SmartEvent.h"
#include "tests/TestDir.h"

namespace fs = std::filesystem;

namespace {

// Removed when the process ends.
const fs::path& Root() {
    static const TestDir dir("diduvoz-fuzz");
    if (!dir.made()) std::abort();
    static const fs::path root(dir.path());
    return root;
}

// Bytes XML 1.0 forbids would make the document ill-formed: dropped, the rest escaped.
std::string Escape(const std::string& s) {
    std::string allowed;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') allowed += c;
    return devsim::EscapeXml(allowed);
}

// Splits the input into up to count pieces at 0xFF bytes.
std::vector<std::string> Pieces(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && out.size() < count)
            out.emplace_back();
        else
            out.back() += static_cast<char>(data[i]);
    }
    out.resize(count);
    return out;
}

std::size_t CountFiles(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        n += it->is_regular_file();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const fs::path base = Root() / "base";
    CSmartEventSaver saver(base.string());
    saver.clock = [] { return std::time_t{1700000000}; };

    std::size_t expected = static_cast<std::size_t>(-1);
    if (data[0] & 1) {
        // smart type, then a source and up to three target texts
        const std::vector<std::string> p = Pieces(data + 1, size - 1, 5);
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><smartType>" +
                           Escape(p[0]) + "</smartType><sourceDataInfo><sourceBase64Data>" +
                           Escape(p[1]) +
                           "</sourceBase64Data></sourceDataInfo><listInfo count=\"3\">";
        for (int i = 2; i < 5; ++i)
            body += "<item><targetImageData><targetBase64Data type=\"string\">" + Escape(p[i]) +
                    "</targetBase64Data></targetImageData></item>";
        body += "</listInfo></config>";
        saver.SaveSmartEventPictures(body.data(), body.size());
        expected = 4;
    } else {
        saver.SaveSmartEventPictures(reinterpret_cast<const char*>(data) + 1, size - 1);
    }

    // Only base/ in the root, only pic/ in base/.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Root(), ec))
        if (e.path().filename() != "base") std::abort();
    if (fs::exists(base, ec))
        for (const auto& e : fs::directory_iterator(base, ec))
            if (e.path().filename() != "pic") std::abort();
    if (expected != static_cast<std::size_t>(-1) && CountFiles(base / "pic") != expected)
        std::abort();
    fs::remove_all(base, ec);
    return 0;
}
