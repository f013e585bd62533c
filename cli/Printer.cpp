#include "Printer.h"

#include <ctime>

std::string LocalTimeStamp(std::chrono::system_clock::time_point when, bool iso) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char head[32], zone[16] = "";
    std::strftime(head, sizeof head, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
    if (iso) std::strftime(zone, sizeof zone, "%z", &local);
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03d%s", head, static_cast<int>(millis), zone);
    return out;
}

CPrinter::CPrinter(bool json, std::FILE* out, std::FILE* err) : m_json(json), m_out(out), m_err(err) {}

void CPrinter::Text(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_out) != bytes.size() || std::fflush(m_out) != 0)
        m_outBroken.store(true);
}

void CPrinter::Object(const JsonObject& object) {
    const std::string line = object.dump(-1, ' ', false, JsonObject::error_handler_t::replace) + "\n";
    Text(line);
}

void CPrinter::Diagnostic(const std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fprintf(m_err, "%s\n", message.c_str());
    std::fflush(m_err);
}

void CPrinter::Error(const std::string& message, int exitStatus) {
    Diagnostic(message);
    if (m_json) Object({{"kind", "error"}, {"message", message}, {"exit", exitStatus}});
}
