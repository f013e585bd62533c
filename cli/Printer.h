#pragma once
// Standard output and error of diduvoz-cli, shared by the main thread and the receiver.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/EscapeControls.h"
#include "common/TimeStamp.h"

// Keys stay in the order written, so "kind" leads every line.
using JsonObject = nlohmann::ordered_json;

class CPrinter {
public:
    // raw: text mode writes device bytes as received, control bytes included.
    explicit CPrinter(bool json, bool raw = false, std::FILE* out = stdout,
                      std::FILE* err = stderr);

    bool Json() const { return m_json; }
    // Text to standard output, flushed (text mode); control bytes escaped unless raw.
    void Text(const std::string& bytes);
    // One object per line, flushed. Invalid UTF-8 in strings becomes U+FFFD rather than failing.
    void Object(const JsonObject& object);
    // The message to standard error; with --json also an "error" object on standard output.
    void Error(const std::string& message, int exitStatus);
    // Standard output could not be written (a reader that went away).
    bool OutputBroken() const { return m_outBroken.load(); }
    // The message to standard error only.
    void Diagnostic(const std::string& message);

private:
    void Write(const std::string& bytes);

    bool m_json;
    bool m_raw;
    std::atomic<bool> m_outBroken{false};
    std::FILE* m_out;
    std::FILE* m_err;
    std::mutex m_mutex;
};
