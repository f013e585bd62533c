/*
 * Shortens received text for display in two passes: ShortenLongLines cuts the middle out of each
 * over-long line, then LimitTotal cuts the middle out of the whole result if it is still too big.
 * Both passes move their cut points off UTF-8 continuation bytes and leave a marker that counts
 * the bytes dropped.
 */
#include "DisplayText.h"

#include <cstring>

namespace {

// True for a byte of the form 10xxxxxx, which never starts a UTF-8 character.
bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

namespace {

std::string ShortenLongLines(const std::string& bytes, std::size_t runLimit) {
    const std::size_t half = runLimit / 2;
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::string out;
    std::size_t copied = 0;  // bytes[0, copied) are settled in out
    std::size_t lineStart = 0;
    while (lineStart < size) {
        const void* nl = std::memchr(data + lineStart, '\n', size - lineStart);
        const std::size_t lineEnd = nl ? static_cast<const char*>(nl) - data : size;
        // With runLimit 2048, a 5000-byte line at offset 0 keeps bytes 0 to 1024 and 3976 to 5000,
        // and its marker says 2952 bytes.
        if (lineEnd - lineStart > runLimit) {
            // Cut between characters, so that UTF-8 text keeps showing as such.
            std::size_t headEnd = lineStart + half;
            // A UTF-8 character has at most three continuation bytes, so three steps are enough to
            // reach its lead byte.
            for (int i = 0; i < 3 && headEnd > lineStart && IsUtf8Continuation(data[headEnd]); ++i)
                --headEnd;
            std::size_t tailStart = lineEnd - half;
            for (int i = 0; i < 3 && tailStart < lineEnd && IsUtf8Continuation(data[tailStart]);
                 ++i)
                ++tailStart;
            if (out.empty()) out.reserve(size < 4 * runLimit ? size : 4 * runLimit);
            out.append(data + copied, headEnd - copied);
            out += "... [" + std::to_string(tailStart - headEnd) + " bytes not shown] ...";
            copied = tailStart;
        }
        lineStart = lineEnd + 1;
    }
    // No line was over the limit, so the input comes back as it is.
    if (copied == 0) return bytes;
    out.append(data + copied, size - copied);
    return out;
}

std::string LimitTotal(std::string text, std::size_t totalLimit) {
    // A totalLimit of 0 turns this pass off.
    if (totalLimit == 0 || text.size() <= totalLimit) return text;
    std::size_t headEnd = totalLimit / 4 * 3;
    std::size_t tailStart = text.size() - totalLimit / 4;
    // Prefer whole lines; otherwise cut between characters.
    const std::size_t lineBreak = text.rfind('\n', headEnd);
    // The line break is used only if it keeps at least half of the planned head; otherwise the cut
    // stays near headEnd.
    if (lineBreak != std::string::npos && lineBreak + 1 > headEnd / 2)
        headEnd = lineBreak + 1;
    else
        for (int i = 0; i < 3 && headEnd > 0 && IsUtf8Continuation(text[headEnd]); ++i) --headEnd;
    const std::size_t nextLine = text.find('\n', tailStart);
    if (nextLine != std::string::npos && nextLine + 1 < text.size())
        tailStart = nextLine + 1;
    else
        for (int i = 0; i < 3 && tailStart < text.size() && IsUtf8Continuation(text[tailStart]);
             ++i)
            ++tailStart;
    std::string out;
    out.reserve(totalLimit + 64);
    out.append(text, 0, headEnd);
    out += "\n... [" + std::to_string(tailStart - headEnd) + " bytes not shown] ...\n";
    out.append(text, tailStart, std::string::npos);
    return out;
}

}  // namespace

std::string ShortenForDisplay(const std::string& bytes, std::size_t runLimit,
                              std::size_t totalLimit) {
    return LimitTotal(ShortenLongLines(bytes, runLimit), totalLimit);
}
