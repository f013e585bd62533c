/*
 * Serialises text, JSON lines and diagnostics from several threads through one mutex, and flushes
 * each write so every line appears whole and at once. A failed write to standard output is
 * recorded in m_outBroken rather than reported.
 */
#include "Printer.h"

#include <ctime>

CPrinter::CPrinter(bool json, bool raw, std::FILE* out, std::FILE* err)
    : m_json(json), m_raw(raw), m_out(out), m_err(err) {}

void CPrinter::Text(const std::string& bytes) { Write(m_raw ? bytes : EscapeControls(bytes)); }

// The flag never clears, even if later writes succeed.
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
