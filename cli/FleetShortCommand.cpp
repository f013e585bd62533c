// "fleet DEVICES short NAME": each device's exchange as "short" makes it, on a few workers.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "FleetCommand.h"
#include "ShortCommand.h"

namespace {

// Exchanges block for up to --reply-timeout each; this many run at once.
constexpr std::size_t kShortWorkers = 8;

// One device's output, kept until its exchange is over and then printed as one block, so the
// lines of devices served at the same time never interleave.
class CDeviceOutput : public IExchangeOutput {
public:
    // Keeps a reference to the device name, not a copy, so the string must outlive this object;
    // RunFleetShort passes the FleetDevice's own name, which lives as long as the device list.
    CDeviceOutput(const std::string& device, bool json) : m_device(device), m_json(json) {}

    bool Json() const override { return m_json; }
    // Copies the object key by key and adds the device key when it meets the kind key, so an
    // object without kind gets no device. In a JSON type that keeps insertion order, device sits
    // right after kind.
    void Object(const JsonObject& line) override {
        JsonObject named;
        for (auto it = line.begin(); it != line.end(); ++it) {
            named[it.key()] = it.value();
            if (it.key() == "kind") named["device"] = m_device;
        }
        m_lines.emplace_back(std::move(named));
    }
    // Records two text entries: a stamped header with the device and the reply's byte count, then
    // the reply itself, given a final newline if it lacks one. For a reply "OK" the header says 2
    // bytes and the stored body is "OK\n"; an empty reply stays empty.
    void ReplyText(history::Kind kind, const std::string& reply) override {
        m_lines.emplace_back(Plain{"[" + LocalTimeStamp(std::chrono::system_clock::now(), false) +
                                   "] " + m_device + ": " +
                                   (kind == history::Kind::PairReply ? "pair-reply" : "reply") +
                                   ", " + std::to_string(reply.size()) + " bytes\n"});
        m_lines.emplace_back(Plain{reply.empty() || reply.back() == '\n' ? reply : reply + "\n"});
    }
    // Every error is counted for the summary and kept as a diagnostic; in JSON mode it is also
    // kept as an error object, which Object tags with the device.
    void Error(const std::string& message, int exitStatus) override {
        ++m_errors;
        Diagnostic(message);
        if (m_json) Object({{"kind", "error"}, {"message", message}, {"exit", exitStatus}});
    }
    void Diagnostic(const std::string& message) override {
        m_lines.emplace_back(Note{m_device + ": " + message});
    }

    long Errors() const { return m_errors; }
    // Replays the entries in the order they were recorded, each through the printer call for its
    // kind; the caller holds the printing lock so the block stays whole.
    void PrintTo(CPrinter& printer) const {
        for (const auto& line : m_lines) {
            if (const auto* object = std::get_if<JsonObject>(&line))
                printer.Object(*object);
            else if (const auto* text = std::get_if<Plain>(&line))
                printer.Text(text->bytes);
            else
                printer.Diagnostic(std::get<Note>(line).message);
        }
    }

private:
    struct Plain {
        std::string bytes;
    };
    struct Note {
        std::string message;
    };
    const std::string& m_device;
    bool m_json;
    long m_errors = 0;
    // Entries of three kinds in arrival order, so within one device the JSON objects, reply text
    // and diagnostics print as they happened.
    std::vector<std::variant<JsonObject, Plain, Note>> m_lines;
};

}  // namespace

int RunFleetShort(const CliOptions& options, const std::vector<FleetDevice>& devices,
                  const std::string& dataDir, CPrinter& printer) {
    // The catalogue's built-in ModifyPassword carries the password: one catalogue per password,
    // built before the workers start and only read by them.
    std::map<std::string, std::unique_ptr<CCatalogue>> catalogues;
    for (const FleetDevice& d : devices) {
        // A later device with the same password finds the slot filled and reuses that catalogue.
        std::unique_ptr<CCatalogue>& catalogue = catalogues[d.password];
        if (catalogue) continue;
        catalogue = std::make_unique<CCatalogue>(dataDir, d.password);
        catalogue->RebuildCatalogue(kLinkShort);
    }
    if (!catalogues.begin()->second->FindByName(options.interfaceName)) {
        printer.Error("Unknown interface: " + options.interfaceName, kExitUnknownInterface);
        return kExitUnknownInterface;
    }
    if (options.requestFile && !std::ifstream(*options.requestFile, std::ios::binary)) {
        printer.Error("Cannot read the request file " + *options.requestFile, kExitUsage);
        return kExitUsage;
    }

    std::vector<FleetDeviceSummary> summaries(devices.size());
    std::atomic<std::size_t> next{0};
    std::mutex printing;
    auto work = [&] {
        // Each worker claims the next index atomically, so each device is served exactly once and
        // its summary slot is written by one thread only.
        for (std::size_t i; (i = next.fetch_add(1)) < devices.size();) {
            const FleetDevice& d = devices[i];
            FleetDeviceSummary& summary = summaries[i];
            summary.device = d.name;
            // Nobody reads the output any more: the devices not yet served are left alone.
            if (printer.OutputBroken()) {
                summary.reason = "stopped";
                continue;
            }
            CDeviceOutput out(d.name, printer.Json());
            const ShortExchangeEnd end =
                RunShortExchange(options, *catalogues.at(d.password),
                                 {d.address, d.shortPort, d.user, d.password}, out);
            summary.connected = end.replies > 0;
            summary.replies = end.replies;
            summary.bytes = end.bytes;
            summary.errors = out.Errors();
            summary.exit = end.exit;
            summary.reason = "done";
            std::lock_guard<std::mutex> lock(printing);
            out.PrintTo(printer);
        }
    };
    std::vector<std::thread> workers;
    // No more workers than devices: 3 devices start 3 threads, not 8.
    const std::size_t count = std::min(kShortWorkers, devices.size());
    workers.reserve(count);
    for (std::size_t k = 0; k < count; ++k) workers.emplace_back(work);
    // All workers are joined before the summaries are read, so their unlocked writes are complete
    // here.
    for (std::thread& worker : workers) worker.join();

    PrintFleetSummary(summaries, printer);
    return FleetExit(summaries);
}
