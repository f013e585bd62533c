#pragma once
// "run": test plans against one device, with their reports.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "plan/Plan.h"
#include "platform/OwnerOnlyFile.h"
#include "runner/PlanRun.h"

#include "CliOptions.h"
#include "Printer.h"

int RunPlans(const CliOptions& options, const std::string& dataDir, CPrinter& printer);

// What run and fleet run share: the environment files and --var, the options of the run and
// its device settings (fleet run takes address, ports, user and password from DEVICES), the
// plans. None after the error was printed; status is its exit status then.
struct PlanSetup {
    runner::RunOptions run;
    std::vector<plan::Plan> plans;
};
std::optional<PlanSetup> LoadPlanSetup(const CliOptions& options, CPrinter& printer,
                                       bool takePassword, int& status);

// --report-json's file: the JSON lines as --json prints them, owner-only (they hold replies).
class CJsonFile {
public:
    explicit CJsonFile(std::string path) : m_path(std::move(path)) {
        m_file = OpenOwnerOnly(m_path, false);
        if (!m_file) m_error = std::error_code(errno, std::generic_category()).message();
    }
    ~CJsonFile() { Close(); }
    CJsonFile(const CJsonFile&) = delete;
    CJsonFile& operator=(const CJsonFile&) = delete;
    void Write(const JsonObject& line) {
        if (!m_file) return;
        const std::string text =
            line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size() ||
            std::fflush(m_file) != 0)
            Fail();
    }
    void Close() {
        if (m_file && std::fclose(m_file) != 0 && !m_error)
            m_error = std::error_code(errno, std::generic_category()).message();
        m_file = nullptr;
    }
    // Why the file is not whole, if it is not.
    std::optional<std::string> Error() const {
        if (!m_error) return std::nullopt;
        return "Cannot write the report " + m_path + ": " + *m_error;
    }

private:
    void Fail() {
        m_error = std::error_code(errno, std::generic_category()).message();
        (void)std::fclose(m_file);  // already failed: what matters is the first error
        m_file = nullptr;
    }
    std::string m_path;
    std::FILE* m_file = nullptr;
    std::optional<std::string> m_error;
};

// --report-json's file for a run (none when not asked for); false once a file that cannot be
// opened was reported (a usage error).
inline bool OpenJsonReport(const std::string& path, CPrinter& printer,
                           std::unique_ptr<CJsonFile>& file) {
    if (path.empty()) return true;
    file = std::make_unique<CJsonFile>(path);
    if (const auto error = file->Error()) {
        printer.Error(*error, kExitUsage);
        return false;
    }
    return true;
}

// Ends --report-json's file; a write that failed is reported and kept among errors.
inline void CloseJsonReport(CJsonFile* file, CPrinter& printer, std::vector<std::string>& errors) {
    if (!file) return;
    file->Close();
    if (const auto error = file->Error()) {
        printer.Diagnostic(*error);
        errors.push_back(*error);
    }
}
