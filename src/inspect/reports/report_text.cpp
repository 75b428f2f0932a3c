/*
 * Builds the report as one string, appending labelled lines in a fixed order and then the log. The
 * file name and the logged texts go through text_escaped first, so a line break inside them cannot
 * start a new line of the report.
 */
#include "inspect/reports/report_text.hpp"

#include <cstdio>

#include "inspect/reports/number_text.hpp"

namespace veltrim::inspect {
namespace {

void line(std::string& out, const char* label, const std::string& value)
{
    // The longest label passed here, "error summation:", has 16 characters, so a width of 18 keeps
    // the values in one column. A label of 18 or more would touch its value, and one past 31 would
    // be cut.
    char padded[32];
    std::snprintf(padded, sizeof padded, "%-18s", label);
    out += padded;
    out += value;
    out += '\n';
}

}  // namespace

std::string text_escaped(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A plain char may be negative, and its shift would then index before hex. Unsigned, 0xE9
        // gives 14 and 9, hence "\xE9".
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte > 0x7e) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

std::string render_text(const Inspection& inspection)
{
    const UpdateArguments& arguments = inspection.arguments;
    const UpdateComputation& run = inspection.run;
    std::string out;
    line(out, "file:", text_escaped(inspection.file));
    line(out, "values read:", std::to_string(run.value_count));
    line(out, "taps:", std::to_string(arguments.taps));
    line(out, "cutoff:", shortest_text(arguments.cutoff));
    line(out, "error limit:", std::to_string(arguments.error_limit));
    // With no value read, the output offset is left out; the update and status lines still follow.
    if (run.value_count == 0) {
        line(out, "error summation:", "none, no value read");
    } else {
        line(out, "output offset:", std::to_string(run.output_offset));
        line(out, "error summation:", inspection.error_summation_text);
    }
    line(out, "update due:", run.update_due ? "yes" : "no");
    line(out, "veltrim status:", std::to_string(veltrim_status(inspection)));
    if (const std::optional<LargestChange>& largest = inspection.largest_change) {
        line(out, "largest change:",
             // The change is a double: a float would make -4.19e38 -inf.
             shortest_text(largest->change) + " at value " + std::to_string(largest->index) +
                 " (stored " + shortest_text(largest->stored) + ", smoothed " +
                 shortest_text(largest->smoothed) + ")");
    } else {
        line(out, "largest change:", "none");
    }
    out += "log:\n";
    // Entries keep the log's order; an empty log leaves the heading alone.
    for (const LoggedLine& logged : inspection.log) {
        out += "  ";
        out += priority_name(logged.priority);
        out += " \"";
        out += text_escaped(logged.text);
        out += "\"\n";
    }
    return out;
}

}  // namespace veltrim::inspect
