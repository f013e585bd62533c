#include "Printer.h"

#include <ctime>

std::string EscapeControls(const std::string& bytes, bool lineBreaks) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c == 0x7f) {
            if (lineBreaks && (c == '\t' || c == '\n' || c == '\r'))
                out += char(c);
            else
                escape(c);
        } else if (c == 0xc2 && i + 1 < bytes.size() &&
                   (static_cast<unsigned char>(bytes[i + 1]) & 0xe0) == 0x80) {
            escape(c);
            escape(static_cast<unsigned char>(bytes[++i]));
        } else {
            out += char(c);
        }
    }
    return out;
}

CPrinter::CPrinter(bool json, bool raw, std::FILE* out, std::FILE* err)
    : m_json(json), m_raw(raw), m_out(out), m_err(err) {}

void CPrinter::Text(const std::string& bytes) { Write(m_raw ? bytes : EscapeControls(bytes)); }

void CPrinter::Write(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_out) != bytes.size() ||
        std::fflush(m_out) != 0)
        m_outBroken.store(true);
}

void CPrinter::Object(const JsonObject& object) {
    // JSON escapes control characters itself.
    Write(object.dump(-1, ' ', false, JsonObject::error_handler_t::replace) + "\n");
}

void CPrinter::Diagnostic(const std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string shown = m_raw ? message : EscapeControls(message);
    std::fprintf(m_err, "%s\n", shown.c_str());
    (void)std::fflush(m_err);  // standard error has nowhere to report its own failure
}

void CPrinter::Error(const std::string& message, int exitStatus) {
    Diagnostic(message);
    if (m_json) Object({{"kind", "error"}, {"message", message}, {"exit", exitStatus}});
}
