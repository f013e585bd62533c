// "fleet DEVICES long ...": every device's long connection on one event loop.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "FleetCommand.h"
#include "LongCommand.h"
#include "LongOutput.h"
#include "platform/StopSignals.h"
#include "catalogue/InterfaceFiles.h"
#include "fleet/FleetLoop.h"

namespace {

// A Request failure maps to the unknown-interface status 3; every other failure maps to the
// send-failed status 5.
int FailureExit(IFleetDeviceSink::Failure failure) {
    return failure == IFleetDeviceSink::Failure::Request ? kExitUnknownInterface : kExitSendFailed;
}

// One device's lines, as "long" prints them with the device named.
class CFleetDeviceOutput : public IFleetDeviceSink {
public:
    // Each device gets its own CLongOutput, which writes under deviceDir and names the device in
    // its lines.
    CFleetDeviceOutput(const CliOptions& options, CPrinter& printer, const std::string& deviceDir,
                       const std::string& name)
        : out(options, printer, deviceDir, name) {}

    // Each override forwards to out unchanged, so a device's lines look as "long" prints them.
    void OnMessage(const FramedMessage& message) override { out.OnMessage(message); }
    void OnSmartEvent(const char* body, std::size_t length) override {
        out.OnSmartEvent(body, length);
    }
    // The body is mutable here, so out may work on it in place instead of copying it.
    void OnSmartEventInPlace(char* body, std::size_t length) override {
        out.OnSmartEventInPlace(body, length);
    }
    void OnNote(const std::string& note) override { out.OnNote(note); }
    void OnClosedByDevice() override { out.OnClosedByDevice(); }
    void OnNotKept(const NotKept& failure) override { out.OnNotKept(failure); }
    void OnRequest(const std::string& name, const std::string& file,
                   const std::string& request) override {
        out.PrintRequest(name, file, request);
    }
    void OnDiagnostic(const std::string& message) override { out.Diagnostic(message); }
    void OnFailure(const std::string& message, Failure failure) override {
        out.Error(message, FailureExit(failure));
    }

    // Public so that RunFleetLong can set onChange and read the counters once the loop has ended.
    CLongOutput out;
};

}  // namespace

int RunFleetLong(const CliOptions& options, const std::vector<FleetDevice>& devices,
                 const std::string& dataDir, CPrinter& printer) {
    // Resolved once for the whole fleet; on failure the resolver has already printed the error,
    // and 3 is returned.
    const auto subscriptions = ResolveLongSubscriptions(options, dataDir, printer);
    if (!subscriptions) return kExitUnknownInterface;

    FleetLoopOptions loopOptions;
    for (const LongSubscription& s : *subscriptions)
        loopOptions.subscriptions.push_back({s.file, s.name});
    // ceil rounds up, so 1.5 s gives 1500 ms and 0.0001 s gives 1 ms rather than 0.
    if (options.forSeconds)
        loopOptions.runFor = std::chrono::ceil<std::chrono::milliseconds>(
            std::chrono::duration<double>(*options.forSeconds));
    loopOptions.untilEvents = options.untilEvents;
    loopOptions.replyWait = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::duration<double>(options.replyWaitSeconds));
    // %g gives "10" for 10 and "2.5" for 2.5, for the loop to use in its text.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options.replyWaitSeconds);
    loopOptions.replyWaitText = seconds;

    // Heap-allocated so that each output keeps its address while the vector grows, since
    // loopDevices holds raw pointers to them.
    std::vector<std::unique_ptr<CFleetDeviceOutput>> outputs;
    std::vector<CFleetLoop::Device> loopDevices;
    for (const FleetDevice& device : devices) {
        const std::string dir = JoinPath(dataDir, device.name);
        std::error_code ec;
        // The error is ignored on purpose, and the output is still built for the device.
        std::filesystem::create_directories(dir, ec);  // a folder that cannot be made: no log
        outputs.push_back(std::make_unique<CFleetDeviceOutput>(options, printer, dir, device.name));
        loopDevices.push_back({device, JoinPath(dir, "ApiLog.txt"), outputs.back().get()});
    }

    CStopSignals signals;  // before the loop's thread, so it inherits the blocked mask
    CFleetLoop loop(std::move(loopOptions), std::move(loopDevices));
    for (auto& output : outputs)
        // Like a reader's Ctrl-C: "| head" ends the run instead of leaving it deaf.
        output->out.onChange = [&loop, &printer] {
            if (printer.OutputBroken()) loop.Stop("output closed");
        };
    if (!loop.Start()) {
        printer.Error("Cannot start the event loop", kExitSendFailed);
        return kExitSendFailed;
    }
    // Each wake-up is either the done descriptor or a signal. A signal asks the loop to stop with
    // the reason "signal", and the wait repeats until Done is true.
    while (!loop.Done()) {
        signals.Wait(loop.DoneFd(), std::nullopt);
        if (signals.Received()) loop.Stop("signal");
    }
    // Joined before results and outputs are read, because the loop's thread calls into the
    // outputs.
    loop.Join();

    const std::vector<FleetDeviceResult> results = loop.Results();
    std::vector<FleetDeviceSummary> summary;
    // Results, outputs and devices share one index order, the devices file's order.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        CLongOutput& out = outputs[i]->out;
        // Flushed before the counters are read, so a smart event still held is included.
        out.FlushSmartEvent();
        const FleetDeviceResult& r = results[i];
        FleetDeviceSummary s;
        s.device = devices[i].name;
        s.connected = r.connected;
        s.replies = out.Replies();
        s.pushed = out.Pushed();
        s.pictures = out.Pictures();
        s.bytes = r.bytes;
        s.errors = r.errors;
        s.reason = r.reason;
        // Precedence: a recorded failure (3 or 5), then a close by the device (6), then an unmet
        // --until-events (1); otherwise the status stays 0.
        if (r.failure)
            s.exit = FailureExit(*r.failure);
        else if (r.closed)
            s.exit = kExitDeviceClosed;
        else if (options.untilEvents && s.pushed < *options.untilEvents)
            s.exit = kExitCheckFailed;
        // WithNotKept combines the status with what could not be written to disk.
        s.exit = WithNotKept(s.exit, out.NotKeptSoFar());
        s.picturesNotKept = out.NotKeptSoFar().Pictures();
        s.bytesNotKept = out.NotKeptSoFar().LogBytes();
        summary.push_back(std::move(s));
    }
    PrintFleetSummary(summary, printer);
    return FleetExit(summary);
}
