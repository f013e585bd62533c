/*
 * Streams a TAP version 13 file as the run goes: RunStarting writes the version and the 1..N plan
 * from the planned step counts, StepFinished writes an ok or not ok line numbered by m_number and,
 * under a failure or error, a YAML diagnostic block, and RunFinished writes a summary comment.
 * Every piece goes through Write, which opens the file on first use and flushes each piece. Line
 * and Yaml mask secrets and escape device text so it cannot break the TAP lines or the YAML block.
 */
#include "report/TapReport.h"

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "common/NotKept.h"

namespace report {

CTapReport::CTapReport(std::string path, std::vector<std::string> secrets)
    : m_path(std::move(path)), m_secrets(std::move(secrets)) {}

CTapReport::~CTapReport() {
    // Every line was flushed as it was written, and a failure then was reported.
    if (m_file) (void)std::fclose(m_file);
}

void CTapReport::Write(const std::string& text) {
    // Once an error is recorded every later write returns at once, so the handler is called a
    // single time.
    if (m_error) return;
    // errno is cleared first, so a failure that sets none is reported as EIO rather than with a
    // stale value.
    errno = 0;
    // The file is created only at the first write, and "wb" truncates one that exists.
    if (!m_file) m_file = std::fopen(m_path.c_str(), "wb");
    if (!m_file || std::fwrite(text.data(), 1, text.size(), m_file) != text.size() ||
        std::fflush(m_file) != 0) {
        const int error = errno != 0 ? errno : EIO;
        m_error = ReportError{m_path, NotKeptReason(error)};
        if (m_onError) m_onError(*m_error);
    }
}

// A test line's description on one line, and without a "#" that would start a directive.
std::string CTapReport::Line(std::string_view text) const {
    const std::string safe = SafeText(MaskSecrets(text, m_secrets), true);
    std::string out;
    for (const char c : safe) {
        if (c == '#') out += '\\';
        out += c;
    }
    return out;
}

// A YAML value: a literal block for readable multi-line text, else a double-quoted scalar
// (JSON's string escapes are YAML's too).
std::string CTapReport::Yaml(std::string_view text, const std::string& indent) const {
    // No oneLine here: line breaks survive so a literal block can show them.
    std::string safe = SafeText(ReportExcerpt(text, m_secrets));
    std::string lines;
    for (std::size_t i = 0; i < safe.size(); ++i) {
        // CR LF pairs become LF; a lone CR stays and forces the quoted form below.
        if (safe[i] == '\r' && i + 1 < safe.size() && safe[i + 1] == '\n') continue;
        lines += safe[i];
    }
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    // A literal block takes its indentation from its first line, and a harness may end the YAML
    // at any line that reads "..." whatever its indentation: such texts are quoted instead.
    bool block = lines.find('\n') != std::string::npos && lines.find('\r') == std::string::npos &&
                 lines.front() != ' ' && lines.front() != '\t' && lines.front() != '\n';
    // Every line, the last included even when empty, is checked for "..." or "---" after its
    // leading blanks.
    for (std::size_t at = 0; block && at <= lines.size();) {
        const std::size_t end = std::min(lines.size(), lines.find('\n', at));
        const std::string_view line = std::string_view(lines).substr(at, end - at);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            const std::string_view rest = line.substr(first);
            if (rest.rfind("...", 0) == 0 || rest.rfind("---", 0) == 0) block = false;
        }
        at = end + 1;
    }
    // The replace handler substitutes invalid UTF-8 rather than throwing, and ensure_ascii false
    // keeps other text as it is; the result sits after the key, e.g. message: "a\tb".
    if (!block)
        return " " +
               nlohmann::json(lines).dump(-1, ' ', false,
                                          nlohmann::json::error_handler_t::replace) +
               "\n";
    // "|-" drops the final line break; each line is indented two spaces past the key, so with
    // indent "  " the text lines start at four spaces.
    std::string out = " |-\n";
    std::size_t at = 0;
    while (at <= lines.size()) {
        const std::size_t end = std::min(lines.size(), lines.find('\n', at));
        out += indent + "  " + lines.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return out;
}

void CTapReport::RunStarting(const std::vector<runner::PlanRunInfo>& plans) {
    std::size_t steps = 0;
    // N is the sum of every plan's step count, taken before any step runs.
    for (const runner::PlanRunInfo& plan : plans) steps += plan.steps;
    Write("TAP version 13\n1.." + std::to_string(steps) + "\n");
}

void CTapReport::StepFinished(const runner::StepResult& result) {
    // Test numbers start at 1 and advance with each finished step, whatever its verdict.
    ++m_number;
    const std::string description = Line(result.plan + ": " + result.step);
    const std::string number = std::to_string(m_number);
    switch (result.verdict) {
    case runner::Verdict::Pass: Write("ok " + number + " - " + description + "\n"); return;
    case runner::Verdict::Skip: {
        std::string line = "ok " + number + " - " + description + " # SKIP";
        // Only the first failure text is given as the skip reason.
        if (!result.failures.empty()) line += " " + Line(result.failures.front());
        Write(line + "\n");
        return;
    }
    case runner::Verdict::Fail:
    case runner::Verdict::Error: break;
    }
    // Failures are joined by LF, so several of them make a multi-line message.
    std::string message;
    for (const std::string& failure : result.failures) {
        if (!message.empty()) message += '\n';
        message += failure;
    }
    std::string block = "not ok " + number + " - " + description + "\n  ---\n";
    block += "  message:" + Yaml(message, "  ");
    block += std::string("  severity: ") + runner::VerdictName(result.verdict) + "\n";
    block += "  at:" + Yaml(plan::PlaceText(result.place), "  ");
    if (result.attempts > 1) block += "  attempts: " + std::to_string(result.attempts) + "\n";
    if (!result.request.empty()) block += "  request:" + Yaml(result.request, "  ");
    if (!result.reply.empty()) block += "  reply:" + Yaml(result.reply, "  ");
    if (!result.pushed.empty()) {
        block += "  pushed:\n";
        // Each pushed message is one YAML sequence item; the value Yaml returns begins with its
        // own blank.
        for (const std::string& pushed : result.pushed) block += "    -" + Yaml(pushed, "    ");
    }
    // This line closes the YAML block, which is why Yaml quotes any text holding a line that reads
    // "...".
    block += "  ...\n";
    Write(block);
}

void CTapReport::RunFinished(const runner::RunSummary& summary) {
    std::string tail = "# " + std::to_string(summary.passed) + " passed, " +
                       std::to_string(summary.failed) + " failed, " +
                       std::to_string(summary.errors) + " errors, " +
                       std::to_string(summary.skipped) + " skipped\n";
    // The bail-out line follows the summary comment.
    if (summary.bailed) tail += "Bail out! Stopped after the first step that failed or erred.\n";
    Write(tail);
}

}  // namespace report
