/*
 * Prints the interface catalogue grouped by module, for long connections, short connections or
 * both. Each listing rebuilds the catalogue for its link kind before reading modules from it. It
 * then prints, per module, either one JSON object holding an array of interfaces or one text
 * block: a heading line and one indented line per interface. RunList runs the long listing before
 * the short one on the same catalogue object.
 */
#include "ListCommand.h"

#include "catalogue/Catalogue.h"
#include "longconn/Subscription.h"

namespace {

void ListLong(CCatalogue& catalogue, CPrinter& printer) {
    catalogue.RebuildCatalogue(kLinkLong);
    for (const ModuleEntry& module : catalogue.Modules()) {
        // Each row's subscription name is what InterfaceNameFromPath derives from the row taken as
        // an .xml file name.
        const auto rows = catalogue.InterfacesOfModule(kLinkLong, module.name, module.number);
        if (printer.Json()) {
            JsonObject interfaces = JsonObject::array();
            for (const std::string& row : rows)
                interfaces.push_back(
                    {{"name", row}, {"subscription", InterfaceNameFromPath(row + ".xml")}});
            printer.Object({{"kind", "module"},
                            {"connection", "long"},
                            {"name", module.name},
                            {"interfaces", interfaces}});
            continue;
        }
        // Names come from file names, which may hold any byte but "/": one name, one line.
        std::string text = "long " + EscapeControls(module.name, false) + "\n";
        for (const std::string& row : rows) {
            text += "  " + EscapeControls(row, false);
            const std::string name = InterfaceNameFromPath(row + ".xml");
            // The derived name is shown only when it is non-empty and differs from the row, so a
            // row whose derived name equals it prints alone.
            if (!name.empty() && name != row) text += "  (" + EscapeControls(name, false) + ")";
            text += "\n";
        }
        printer.Text(text);
    }
}

void ListShort(CCatalogue& catalogue, CPrinter& printer) {
    catalogue.RebuildCatalogue(kLinkShort);
    for (const ModuleEntry& module : catalogue.Modules()) {
        // The records themselves, not names looked up again: a name may occur twice.
        if (printer.Json()) {
            JsonObject interfaces = JsonObject::array();
            // Every record is scanned again for each module, keeping those whose module number
            // matches; they keep their catalogue order.
            for (const API_INTERFACE& rec : catalogue.Records())
                if (rec.nModule == module.number)
                    interfaces.push_back({{"name", rec.strName},
                                          {"pair", rec.strPairName},
                                          {"channel", rec.bChannel}});
            printer.Object({{"kind", "module"},
                            {"connection", "short"},
                            {"name", module.name},
                            {"number", module.number},
                            {"interfaces", interfaces}});
            continue;
        }
        std::string text = "short " + EscapeControls(module.name, false) + "\n";
        for (const API_INTERFACE& rec : catalogue.Records()) {
            if (rec.nModule != module.number) continue;
            text += "  " + EscapeControls(rec.strName, false);
            // The pair name and the channel flag add their markers only when present.
            if (!rec.strPairName.empty()) text += " -> " + EscapeControls(rec.strPairName, false);
            if (rec.bChannel) text += "  [channel]";
            text += "\n";
        }
        printer.Text(text);
    }
}

}  // namespace

int RunList(const CliOptions& options, const std::string& dataDir, CPrinter& printer) {
    CCatalogue catalogue(dataDir, options.password);
    if (options.listLong) ListLong(catalogue, printer);
    if (options.listShort) ListShort(catalogue, printer);
    return kExitOk;
}
