#include "inspect/reports/report_json.hpp"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "inspect/reports/number_text.hpp"

namespace veltrim::inspect {
namespace {

using json = nlohmann::ordered_json;

// A float as the shortest decimal that reads back as it, so that a reader
// narrowing the number to float gets the very value.
json float_value(float value)
{
    const std::string text = shortest_text(value);
    if (!std::isfinite(value))
        return text;
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

std::string render_json(const Inspection& inspection)
{
    const UpdateArguments& arguments = inspection.arguments;
    const UpdateComputation& run = inspection.run;
    json report = json::object();
    report["file"] = inspection.file;
    report["values"] = run.value_count;
    report["taps"] = arguments.taps;
    report["cutoff"] = float_value(arguments.cutoff);
    report["limit"] = arguments.error_limit;
    report["output_offset"] = run.output_offset;
    json taps = json::array();
    for (const float tap : run.taps)
        taps.push_back(float_value(tap));
    report["tap_values"] = taps;
    report["error_summation"] =
        run.value_count > 0 ? json(inspection.error_summation_text) : json(nullptr);
    report["update_due"] = run.update_due;
    report["veltrim_status"] = veltrim_status(inspection);
    if (const std::optional<LargestChange>& largest = inspection.largest_change) {
        json change = json::object();
        change["index"] = largest->index;
        change["stored"] = float_value(largest->stored);
        change["smoothed"] = float_value(largest->smoothed);
        change["change"] = std::isfinite(largest->change) ? json(largest->change)
                                                          : json(shortest_text(largest->change));
        report["largest_change"] = change;
    } else {
        report["largest_change"] = nullptr;
    }
    json log = json::array();
    for (const LoggedLine& line : inspection.log)
        log.push_back({{"priority", priority_name(line.priority)}, {"text", line.text}});
    report["log"] = log;
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace veltrim::inspect
