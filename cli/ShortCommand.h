#pragma once
#include <cstdint>
#include <string>

#include "CliOptions.h"
#include "Printer.h"
#include "catalogue/Catalogue.h"
#include "history/MessageHistory.h"

// "short NAME": one click and one "Short connect send", then "Send" with --pair.
int RunShort(const CliOptions& options, const std::string& dataDir, CPrinter& printer);

// Where one exchange's output goes: the printer itself for "short", one device's share of the
// output for a fleet.
class IExchangeOutput {
public:
    virtual ~IExchangeOutput() = default;
    virtual bool Json() const = 0;
    // JSON mode: one line.
    virtual void Object(const JsonObject& line) = 0;
    // Text mode: a reply (Reply or PairReply) as received.
    virtual void ReplyText(history::Kind kind, const std::string& reply) = 0;
    // The message to standard error; with JSON also an "error" line.
    virtual void Error(const std::string& message, int exitStatus) = 0;
    // The message to standard error only.
    virtual void Diagnostic(const std::string& message) = 0;
};

// The device one exchange goes to.
struct ShortTarget {
    std::string address;
    std::string port;
    std::string user;
    std::string password;
};

struct ShortExchangeEnd {
    int exit = kExitOk;  // what "short" returns for it
    long replies = 0;    // replies printed (a broken-off one included)
    std::uint64_t bytes = 0;
};

// The exchange of "short" with one device: the interface options.interfaceName (already known
// to the catalogue) clicked for target, or --request-file's text, then --pair's exchange. The
// catalogue is only read, so threads may share one.
ShortExchangeEnd RunShortExchange(const CliOptions& options, const CCatalogue& catalogue,
                                  const ShortTarget& target, IExchangeOutput& out);
