#include "inspect/reports/report_json.hpp"

#include <cmath>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "inspect/reports/number_text.hpp"

namespace veltrim::inspect {
namespace {

using json = nlohmann::ordered_json;

// A float as the shortest decimal that reads back as it, so that a reader
// narrowing the number to float gets the very value; null for one that is
// no number, which JSON cannot hold.
json float_value(float value)
{
    if (!std::isfinite(value))
        return nullptr;
    return std::strtod(shortest_text(value).c_str(), nullptr);
}

// A double as it is: nlohmann's output is the shortest text that reads back
// as the same double.
json double_value(double value)
{
    return std::isfinite(value) ? json(value) : json(nullptr);
}

// `key` with its number, and `key`_text with the number's text, which stands
// for the value where the number is null.
void put_number(json& object, const char* key, json number, std::string text)
{
    object[key] = std::move(number);
    object[std::string(key) + "_text"] = std::move(text);
}

}  // namespace

std::string render_json(const Inspection& inspection)
{
    const UpdateArguments& arguments = inspection.arguments;
    const UpdateComputation& run = inspection.run;
    json report = json::object();
    report["schema"] = json_report_schema;
    report["file"] = inspection.file;
    report["values"] = run.value_count;
    report["taps"] = arguments.taps;
    put_number(report, "cutoff", float_value(arguments.cutoff), shortest_text(arguments.cutoff));
    report["limit"] = arguments.error_limit;
    report["output_offset"] = run.output_offset;
    json taps = json::array();
    json tap_texts = json::array();
    for (const float tap : run.taps) {
        taps.push_back(float_value(tap));
        tap_texts.push_back(shortest_text(tap));
    }
    report["tap_values"] = taps;
    report["tap_values_text"] = tap_texts;
    // The sum as veltrim logs it ("%f"); no table, no sum.
    if (run.value_count > 0) {
        put_number(report, "error_summation", float_value(run.error_summation),
                   inspection.error_summation_text);
    } else {
        report["error_summation"] = nullptr;
        report["error_summation_text"] = nullptr;
    }
    report["update_due"] = run.update_due;
    report["veltrim_status"] = veltrim_status(inspection);
    if (const std::optional<LargestChange>& largest = inspection.largest_change) {
        json change = json::object();
        change["index"] = largest->index;
        put_number(change, "stored", float_value(largest->stored), shortest_text(largest->stored));
        put_number(change, "smoothed", float_value(largest->smoothed),
                   shortest_text(largest->smoothed));
        put_number(change, "change", double_value(largest->change),
                   shortest_text(largest->change));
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
