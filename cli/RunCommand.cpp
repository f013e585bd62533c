/*
 * Prepares and runs test plans against one device. LoadPlanSetup reads the environment files,
 * refuses any password key, and moves the device settings out of the variables with TakeDevice and
 * TakePassword. It then adds the --var values and loads the plans; fleet run shares this step.
 * RunPlans builds the catalogue, sends results to standard output and to any requested report
 * files, checks interface names before connecting, and drives the run. A report that failed to
 * write, or data the driver could not keep, turns a passing or assertion-failed status into
 * kExitNotKept.
 */
#include "RunCommand.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "catalogue/Catalogue.h"
#include "common/Limits.h"
#include "common/PortNumber.h"
#include "fleet/DeviceList.h"
#include "history/JsonLine.h"
#include "plan/PlanFile.h"
#include "plan/Variables.h"
#include "platform/StopSignals.h"
#include "runner/BlockingDriver.h"
#include "platform/OwnerOnlyFile.h"
#include "report/FanOut.h"
#include "report/JUnitReport.h"
#include "report/JsonLinesReport.h"
#include "report/TapReport.h"
#include "report/TextReport.h"
#include "runner/PlanRun.h"

// The build fails unless the runner's assertion-failed status equals the command line's, because
// summary.exit is returned as it is.
static_assert(runner::kExitAssertionFailedStatus == kExitAssertionFailed);

namespace {

// True only when the option's exact spelling is in givenSettings; this decides whether an
// environment key may take effect.
bool Given(const CliOptions& o, const char* option) {
    for (const std::string& given : o.givenSettings)
        if (given == option) return true;
    return false;
}

struct SetupError {
    std::string message;
};

// The device from the defaults, the environment files' keys, then the options given. Those keys
// leave the variables: they are settings, not plan values.
std::optional<SetupError> TakeDevice(const CliOptions& o, plan::Variables& values,
                                     runner::DeviceSettings& d) {
    // take erases the key even when the matching option was given and the value is ignored, so
    // none of these device keys stays among the plan variables.
    const auto take = [&values](const char* key) -> std::optional<std::string> {
        const auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        std::string value = it->second;
        values.erase(it);
        return value;
    };
    d.address = o.ip;
    d.shortPort = o.shortPort;
    d.longPort = o.longPort;
    d.user = o.user;
    d.auth = o.auth;
    d.https = o.https;
    d.caFile = o.caFile;
    d.insecure = o.insecure;
    // The timeout stays in seconds until every source has been seen, and is converted to
    // milliseconds once, at the end.
    double timeout = o.replyTimeoutSeconds;
    if (auto v = take("address"); v && !Given(o, "--ip")) d.address = *v;
    if (auto v = take("user"); v && !Given(o, "--user")) d.user = *v;
    // Each port is checked only when it comes from the environment; when the option was given, it
    // wins and the key is dropped unchecked. The string is stored, not the parsed number.
    for (auto [key, option, target] : {std::tuple{"short_port", "--short-port", &d.shortPort},
                                       std::tuple{"long_port", "--long-port", &d.longPort}}) {
        auto v = take(key);
        if (!v || Given(o, option)) continue;
        if (!port_number::Parse(*v))
            return SetupError{std::string("the environment's ") + key + " \"" + *v + "\" is not " +
                              port_number::RangeText()};
        *target = *v;
    }
    if (auto v = take("auth"); v && !Given(o, "--auth")) {
        const auto scheme = ParseAuthScheme(*v);
        if (!scheme)
            return SetupError{"the environment's auth \"" + *v + "\" is not basic, digest or auto"};
        d.auth = *scheme;
    }
    if (auto v = take("https"); v && !Given(o, "--https")) {
        if (*v != "yes" && *v != "no")
            return SetupError{"the environment's https \"" + *v + "\" is not yes or no"};
        d.https = *v == "yes";
    }
    if (auto v = take("ca_file"); v && !Given(o, "--ca")) d.caFile = *v;
    if (auto v = take("reply_timeout"); v && !Given(o, "--reply-timeout")) {
        errno = 0;
        char* end = nullptr;
        const double seconds = std::strtod(v->c_str(), &end);
        // Rejects "" and "3s" (parsing stops before the end), "1e999" (errno is set to ERANGE),
        // "nan" and "inf", then any value outside reply_timeout's range.
        if (v->empty() || errno != 0 || *end != '\0' || !std::isfinite(seconds) ||
            !reply_timeout::InRange(seconds))
            return SetupError{"the environment's reply_timeout \"" + *v + "\" is not " +
                              reply_timeout::RangeText()};
        timeout = seconds;
    }
    // Rounded to the nearest millisecond: 2.5 seconds becomes 2500 ms, and 0.0015 becomes 2.
    d.replyTimeout = std::chrono::milliseconds(std::llround(timeout * 1000));
    // Checked after all sources are merged: a CA file from the environment passes when https = yes
    // is set too, while --insecure without https fails whatever its source.
    if ((!d.caFile.empty() || d.insecure) && !d.https)
        return SetupError{"--ca (ca_file) and --insecure go with --https (https = yes)"};
    return std::nullopt;
}

// --password-file (the line of the device's address, else "*"), else DIDUVOZ_PASSWORD, else
// the default: as the other commands take it.
std::optional<SetupError> TakePassword(const CliOptions& o, runner::DeviceSettings& d) {
    // Needs d.address already set by TakeDevice, because the file is looked up by that exact
    // string. Without --password-file, o.password is used as it is.
    d.password = o.password;
    if (o.passwordFile.empty()) return std::nullopt;
    auto table = ReadPasswordFile(o.passwordFile);
    if (!table) return SetupError{DeviceListMessage(table.error())};
    const PasswordTable& t = table.value();
    // A line for the exact address wins over "*"; with neither, the setup stops instead of falling
    // back to the default password.
    if (const auto own = t.byName.find(d.address); own != t.byName.end())
        d.password = own->second;
    else if (t.others)
        d.password = *t.others;
    else
        return SetupError{"The password file " + o.passwordFile + " has no line for " + d.address +
                          " and no \"*\" line"};
    return std::nullopt;
}

}  // namespace

std::optional<PlanSetup> LoadPlanSetup(const CliOptions& options, CPrinter& printer,
                                       bool takePassword, int& status) {
    // Preset to kExitUsage so that every early return leaves the right status; it becomes kExitOk
    // only at the end.
    status = kExitUsage;
    plan::Environment environment;
    for (const std::string& file : options.envFiles) {
        auto loaded = plan::LoadEnvironmentFile(file, environment);
        if (!loaded) {
            printer.Error(plan::EnvironmentErrorMessage(loaded.error()), kExitUsage);
            return std::nullopt;
        }
    }
    plan::Variables values = environment.values;
    // Names are compared in lower case, so "Password" or "PASSWORD" in any environment file is
    // refused as well.
    for (const auto& [name, value] : values) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "password") {
            printer.Error(
                "An environment file may not hold a password: give it by "
                "DIDUVOZ_PASSWORD or --password-file FILE (owner-only)",
                kExitUsage);
            return std::nullopt;
        }
    }
    PlanSetup setup;
    runner::RunOptions& run = setup.run;
    // Device keys leave values here, before --var is applied, so a --var named address stays a
    // plan variable and never changes the device.
    if (auto bad = TakeDevice(options, values, run.device)) {
        printer.Error(bad->message, kExitUsage);
        return std::nullopt;
    }
    if (takePassword)
        if (auto bad = TakePassword(options, run.device)) {
            printer.Error(bad->message, kExitUsage);
            return std::nullopt;
        }
    for (const std::string& assignment : options.vars) {
        const std::size_t eq = assignment.find('=');
        values[assignment.substr(0, eq)] = assignment.substr(eq + 1);
    }
    run.variables = std::move(values);
    run.bail = options.bail;
    run.stepPatterns = options.stepPatterns;
    // Capped at one million before narrowing, so a very large --repeat cannot overflow int.
    run.repeat = static_cast<int>(std::min<long>(options.repeat, 1000000));

    // The first plan that fails to load stops the setup, and the plans loaded before it are
    // dropped.
    for (const std::string& file : options.plans) {
        auto loaded = plan::LoadPlanFile(file);
        if (!loaded) {
            printer.Error(plan::PlanErrorMessage(loaded.error()), kExitUsage);
            return std::nullopt;
        }
        setup.plans.push_back(std::move(loaded).value());
    }
    status = kExitOk;
    return setup;
}

int RunPlans(const CliOptions& options, const std::string& dataDir, CPrinter& printer) {
    int setupStatus = kExitOk;
    std::optional<PlanSetup> setup = LoadPlanSetup(options, printer, true, setupStatus);
    if (!setup) return setupStatus;
    runner::RunOptions run = std::move(setup->run);
    std::vector<plan::Plan> plans = std::move(setup->plans);

    // The catalogue uses the password from the setup rather than --password directly, so a
    // password file applies here too.
    CCatalogue catalogue(dataDir, run.device.password);
    catalogue.RebuildCatalogue(kLinkShort);
    const runner::DeviceSettings device = run.device;
    const std::vector<std::string> secrets = runner::SecretsOf(device);

    // Every report asked for, and standard output's; a report that cannot be written is said
    // at once and makes the status 9 at the end.
    report::CFanOut reports;
    std::vector<std::string> reportErrors;
    const auto onError = [&reportErrors, &printer](const report::ReportError& error) {
        const std::string message = report::ReportErrorMessage(error);
        printer.Diagnostic(message);
        reportErrors.push_back(message);
    };
    if (printer.Json())
        reports.Add(std::make_unique<report::CJsonLinesReport>(
            [&printer](const JsonObject& line) { printer.Object(line); }, secrets));
    else
        reports.Add(std::make_unique<report::CTextReport>(
            [&printer](const std::string& line) { printer.Text(line + "\n"); }, secrets));
    std::unique_ptr<CJsonFile> jsonFile;
    // A report file that cannot be opened ends the run before anything connects.
    if (!OpenJsonReport(options.reportJson, printer, jsonFile)) return kExitUsage;
    if (jsonFile) {
        CJsonFile* file = jsonFile.get();
        reports.Add(std::make_unique<report::CJsonLinesReport>(
            [file](const JsonObject& line) { file->Write(line); }, secrets));
    }
    if (!options.reportJunit.empty()) {
        auto junit = std::make_unique<report::CJUnitReport>(options.reportJunit, secrets);
        junit->SetHostname(device.address);
        junit->SetErrorHandler(onError);
        reports.Add(std::move(junit));
    }
    if (!options.reportTap.empty()) {
        auto tap = std::make_unique<report::CTapReport>(options.reportTap, secrets);
        tap->SetErrorHandler(onError);
        reports.Add(std::move(tap));
    }

    run.steadyAnchor = runner::Clock::now();
    run.wallAnchor = std::chrono::system_clock::now();
    runner::CPlanRun planRun(std::move(plans), std::move(run), catalogue, &reports);
    // Names are checked before the driver exists: each unknown one is reported with its place, and
    // nothing is sent.
    if (const auto unknown = planRun.CheckNames(); !unknown.empty()) {
        for (const runner::UnknownName& u : unknown)
            printer.Error(plan::PlaceText(u.place) + ": " + u.message, kExitUnknownInterface);
        return kExitUnknownInterface;
    }

    CStopSignals signals;  // before the receiver exists, so it inherits the blocked mask
    runner::CBlockingDriver driver(device, dataDir, signals.Fd());
    const runner::RunSummary summary = driver.Run(planRun);
    int status = summary.exit;
    // Closed only after the run, so a failure to flush or close joins reportErrors before the
    // status is decided.
    CloseJsonReport(jsonFile.get(), printer, reportErrors);
    const bool notKept = driver.NotKeptCount() > 0 || !reportErrors.empty();
    // Only a passing or assertion-failed run becomes kExitNotKept; any other status stays as it
    // is.
    if (notKept && (status == kExitOk || status == kExitAssertionFailed)) status = kExitNotKept;
    return status;
}
