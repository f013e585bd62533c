/*
 * Builds the JUnit report in two passes. StepFinished updates its suite's counts and appends the
 * test case's XML to a spool file, recording each suite's byte ranges there as Chunks. RunFinished
 * writes the header and each suite's element, copies the suite's chunks back from the spool into
 * PATH.part, and renames that file over the path. Suites are looked up by (plan, repetition)
 * through m_suiteIndex and kept in first-seen order in m_suites. Every error passes through Tell.
 */
#include "report/JUnitReport.h"

#include <algorithm>
#include <cerrno>

#include "common/NotKept.h"
#include "common/TimeStamp.h"

namespace report {

namespace {

std::string SystemWords(int error) { return NotKeptReason(error); }

// ISO 8601 local time without a zone, the form JUnit readers parse.
std::string JUnitTimeStamp(std::chrono::system_clock::time_point when) {
    return LocalTimeStamp(when, true).substr(0, 19);
}

bool Put(std::FILE* file, std::string_view text) {
    // Returns true only when every byte was written; after a short write, errno is left for the
    // caller to report.
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Failures joined for the element's text are bounded as the excerpts are, a few of them.
constexpr std::size_t kFailureTextBytes = 4 * kExcerptBytes;

}  // namespace

CJUnitReport::CJUnitReport(std::string path, std::vector<std::string> secrets)
    : m_path(std::move(path)), m_spoolPath(m_path + ".cases.part"), m_secrets(std::move(secrets)) {}

CJUnitReport::~CJUnitReport() {
    if (m_spool) {
        // Only a scratch file is closed and removed; nothing of the report is lost here.
        (void)std::fclose(m_spool);
        (void)std::remove(m_spoolPath.c_str());
    }
}

void CJUnitReport::Tell(const ReportError& error) {
    // m_error keeps only the latest error, while the handler hears each one.
    m_error = error;
    if (m_onError) m_onError(error);
}

std::string CJUnitReport::Text(std::string_view text, bool attribute) const {
    // Secrets are masked before escaping, so they are matched against the raw text rather than its
    // escaped form.
    return XmlText(MaskSecrets(text, m_secrets), attribute);
}

// Every suite is created up front in plan order. The file's suites therefore follow the plan list,
// and m_repeated is settled before any step is spooled.
void CJUnitReport::RunStarting(const std::vector<runner::PlanRunInfo>& plans) {
    for (const runner::PlanRunInfo& info : plans) {
        Suite& suite = SuiteFor(info.plan, info.repetition);
        suite.planFile = info.planFile;
        suite.started = info.started;
    }
}

void CJUnitReport::PlanStarted(const runner::PlanRunInfo& plan) {
    Suite& suite = SuiteFor(plan.plan, plan.repetition);
    suite.planFile = plan.planFile;
    suite.started = plan.started;
}

CJUnitReport::Suite& CJUnitReport::SuiteFor(const std::string& plan, int repetition) {
    // Any repetition above 1 makes SuiteName number every suite: plan "login" becomes "login #1"
    // and "login #2".
    if (repetition > 1) m_repeated = true;
    // try_emplace stores m_suites.size(), the index the new suite is about to take, only when the
    // key is new; a known key keeps its index. The returned reference lasts only until the next
    // new suite, because push_back may move m_suites.
    const auto [it, added] = m_suiteIndex.try_emplace({plan, repetition}, m_suites.size());
    if (added) {
        Suite suite;
        suite.plan = plan;
        suite.repetition = repetition;
        m_suites.push_back(std::move(suite));
    }
    return m_suites[it->second];
}

// CI readers want names: a plan or step without one is named by where it stands.
std::string CJUnitReport::SuiteName(const Suite& suite) const {
    std::string plan = !suite.plan.empty()       ? suite.plan
                       : !suite.planFile.empty() ? suite.planFile
                                                 : std::string("plan");
    if (!m_repeated) return plan;
    return plan + " #" + std::to_string(suite.repetition);
}

std::string CJUnitReport::CaseXml(const runner::StepResult& result, const Suite& suite) const {
    const std::string name = SuiteName(suite);
    // A step without a name is called by its index, for example "step 3".
    std::string xml =
        "    <testcase classname=\"" + Text(name, true) + "\" name=\"" +
        Text(result.step.empty() ? "step " + std::to_string(result.index) : result.step, true) +
        "\" time=\"" + SecondsText(result.duration.count()) + "\"";
    if (!result.place.file.empty()) xml += " file=\"" + Text(result.place.file, true) + "\"";
    // A line of 0 or below means no line is known, so the attribute is left out.
    if (result.place.line > 0) xml += " line=\"" + std::to_string(result.place.line) + "\"";
    xml += ">\n";

    // All failures joined by newlines form the element's text, and the first failure alone forms
    // its message. With no failures, the verdict's fallback wording serves for both.
    std::string all;
    for (const std::string& failure : result.failures) {
        if (!all.empty()) all += '\n';
        all += failure;
    }
    const std::string first = result.failures.empty() ? std::string() : result.failures.front();
    const auto problem = [&](const char* element, const char* type, const std::string& fallback) {
        const std::string message = first.empty() ? fallback : first;
        // The message is cut to the default excerpt size and the text to kFailureTextBytes, both
        // through ReportExcerpt with the secrets, then escaped.
        xml +=
            std::string("      <") + element + " message=\"" +
            Text(ReportExcerpt(message, m_secrets), true) + "\" type=\"" + type + "\">" +
            Text(ReportExcerpt(all.empty() ? message : all, m_secrets, kFailureTextBytes), false) +
            "</" + element + ">\n";
    };
    switch (result.verdict) {
    case runner::Verdict::Pass: break;
    case runner::Verdict::Fail:
        problem("failure", "assertion", "an expectation did not hold");
        break;
    case runner::Verdict::Error: problem("error", "error", "the step could not be judged"); break;
    case runner::Verdict::Skip:
        // A skip with no reason gets an empty skipped element.
        if (first.empty())
            xml += "      <skipped/>\n";
        else
            xml += "      <skipped message=\"" + Text(ReportExcerpt(first, m_secrets), true) +
                   "\"/>\n";
        break;
    }

    std::string out;
    // The retry count, the request, the reply and each pushed text go into system-out, each
    // section ending in a newline. The element is left out when the step ran once and all texts
    // are empty.
    if (result.attempts > 1) out += "attempts: " + std::to_string(result.attempts) + "\n";
    const auto section = [&](const char* title, const std::string& text) {
        if (text.empty()) return;
        out += std::string(title) + ":\n" + ReportExcerpt(text, m_secrets);
        if (out.back() != '\n') out += '\n';
    };
    section("request", result.request);
    section("reply", result.reply);
    for (const std::string& pushed : result.pushed) section("pushed", pushed);
    if (!out.empty()) xml += "      <system-out>" + Text(out, false) + "</system-out>\n";
    xml += "    </testcase>\n";
    return xml;
}

void CJUnitReport::StepFinished(const runner::StepResult& result) {
    Suite& suite = SuiteFor(result.plan, result.repetition);
    if (suite.planFile.empty()) suite.planFile = result.planFile;
    // A step whose plan run was never announced fills in the suite's file and start time from the
    // step itself. A zero time_point means the start is unset.
    if (suite.started == std::chrono::system_clock::time_point{}) suite.started = result.started;
    ++suite.tests;
    switch (result.verdict) {
    case runner::Verdict::Pass: break;
    case runner::Verdict::Fail: ++suite.failures; break;
    case runner::Verdict::Error: ++suite.errors; break;
    case runner::Verdict::Skip: ++suite.skipped; break;
    }
    suite.milliseconds += result.duration.count();
    // After a spool failure the counts still grow, but no more cases are written, and WriteFile
    // then refuses to write the report.
    if (m_spoolFailed) return;

    if (!m_spool) {
        // The spool is opened at the first step, for reading and writing so WriteFile can read it
        // back, and any earlier content is truncated.
        m_spool = std::fopen(m_spoolPath.c_str(), "w+b");
        if (!m_spool) {
            m_spoolFailed = true;
            Tell({m_spoolPath, SystemWords(errno)});
            return;
        }
    }
    // m_repeated is final here: RunStarting has named every plan run before the first step.
    const std::string xml = CaseXml(result, suite);
    if (!Put(m_spool, xml)) {
        m_spoolFailed = true;
        Tell({m_spoolPath, SystemWords(errno)});
        return;
    }
    const long length = static_cast<long>(xml.size());
    // Consecutive cases of one suite merge into one chunk when the suite's last chunk ends where
    // the spool ends. For example, {0,300} plus a 200-byte case becomes {0,500}; a case from
    // another suite in between starts a new chunk.
    if (!suite.cases.empty() &&
        suite.cases.back().offset + suite.cases.back().length == m_spoolSize)
        suite.cases.back().length += length;
    else
        suite.cases.push_back({m_spoolSize, length});
    m_spoolSize += length;
}

Result<void, ReportError> CJUnitReport::WriteFile(const runner::RunSummary& summary) {
    // This returns before the output is opened, so a partial spool never becomes a report and an
    // existing file at the path is left in place.
    if (m_spoolFailed) return ::Fail(ReportError{m_path, "its test cases could not be kept"});
    // C stdio needs a flush or a seek between writing and reading on one stream; the flush here
    // also surfaces any delayed write error.
    if (m_spool && std::fflush(m_spool) != 0)
        return ::Fail(ReportError{m_spoolPath, SystemWords(errno)});

    const std::string partPath = m_path + ".part";
    std::FILE* out = std::fopen(partPath.c_str(), "wb");
    if (!out) return ::Fail(ReportError{partPath, SystemWords(errno)});
    int error = 0;
    // put records the first write error and skips every later write, so the file is built in one
    // pass and checked once at the end. EIO is used when fwrite left errno at 0.
    const auto put = [&](std::string_view text) {
        if (error == 0 && !Put(out, text)) error = errno != 0 ? errno : EIO;
    };

    put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // The total counts every verdict: 5 passed, 1 failed, 0 errors and 2 skipped give tests="8".
    put("<testsuites name=\"diduvoz-cli run\" tests=\"" +
        std::to_string(summary.passed + summary.failed + summary.errors + summary.skipped) +
        "\" failures=\"" + std::to_string(summary.failed) + "\" errors=\"" +
        std::to_string(summary.errors) + "\" skipped=\"" + std::to_string(summary.skipped) +
        "\" time=\"" + SecondsText(summary.duration.count()) + "\">\n");
    // Cases are copied back in 64 KiB pieces, so the spool never sits in memory whole.
    std::vector<char> buffer(std::size_t{64} * 1024);
    for (const Suite& suite : m_suites) {
        std::string head = "  <testsuite name=\"" + Text(SuiteName(suite), true) + "\" tests=\"" +
                           std::to_string(suite.tests) + "\" failures=\"" +
                           std::to_string(suite.failures) + "\" errors=\"" +
                           std::to_string(suite.errors) + "\" skipped=\"" +
                           std::to_string(suite.skipped) + "\" time=\"" +
                           SecondsText(suite.milliseconds) + "\" timestamp=\"" +
                           JUnitTimeStamp(suite.started == std::chrono::system_clock::time_point{}
                                              ? std::chrono::system_clock::now()
                                              : suite.started) +
                           "\"";
        if (!m_hostname.empty()) head += " hostname=\"" + Text(m_hostname, true) + "\"";
        if (!suite.planFile.empty()) head += " file=\"" + Text(suite.planFile, true) + "\"";
        // A suite without cases is written self-closed, and its closing tag is skipped to match.
        put(head + (suite.cases.empty() ? "/>\n" : ">\n"));
        for (const Chunk& chunk : suite.cases) {
            if (error != 0) break;
            // Each chunk is read from its recorded offset, because one suite's chunks are not
            // adjacent when steps of different suites alternate.
            if (std::fseek(m_spool, chunk.offset, SEEK_SET) != 0) {
                error = errno != 0 ? errno : EIO;
                break;
            }
            long left = chunk.length;
            while (left > 0 && error == 0) {
                const std::size_t want = std::min(buffer.size(), static_cast<std::size_t>(left));
                if (std::fread(buffer.data(), 1, want, m_spool) != want) {
                    error = errno != 0 ? errno : EIO;
                    break;
                }
                put(std::string_view(buffer.data(), want));
                left -= static_cast<long>(want);
            }
        }
        if (!suite.cases.empty()) put("  </testsuite>\n");
    }
    put("</testsuites>\n");
    if (std::fflush(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (std::fclose(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    // The rename happens only after a clean close, so the path holds either the previous file or a
    // complete new one.
    if (error == 0 && std::rename(partPath.c_str(), m_path.c_str()) != 0)
        error = errno != 0 ? errno : EIO;
    if (error != 0) {
        // The half-written file is of no use to anyone; the error says what went wrong.
        (void)std::remove(partPath.c_str());
        return ::Fail(ReportError{m_path, SystemWords(error)});
    }
    return {};
}

void CJUnitReport::RunFinished(const runner::RunSummary& summary) {
    // errno is cleared so that a failing call which leaves it untouched reads as EIO, not as an
    // older error.
    errno = 0;
    Result<void, ReportError> written = WriteFile(summary);
    if (!written.ok()) Tell(written.error());
    if (m_spool) {
        // The scratch file's test cases are in the report now (or the error says why not).
        (void)std::fclose(m_spool);
        (void)std::remove(m_spoolPath.c_str());
        m_spool = nullptr;
        m_spoolSize = 0;
        // The chunks point into the removed spool, so they are cleared. Later steps start a new
        // spool at offset 0, while the suite counts stay.
        for (Suite& suite : m_suites) suite.cases.clear();
    }
}

}  // namespace report
