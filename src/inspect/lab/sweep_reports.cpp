/*
 * Renders a sweep as an aligned text grid, as CSV rows or as a JSON object, each returned as one
 * string, with the sweep left unchanged. The text and the JSON also name the best pair, which they
 * ask of the sweep, while the CSV holds the cells alone. When no value was read the pairs are
 * still listed, with a dash for the sum in the grid and null in the JSON.
 */
#include "inspect/lab/sweep_reports.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "inspect/lab/json_lines.hpp"
#include "inspect/reports/number_text.hpp"
#include "inspect/reports/report_json.hpp"
#include "inspect/reports/report_text.hpp"

namespace veltrim::inspect {
namespace {

// Text wider than `width` is kept whole, so it pushes the rest of its line to the right instead of
// being cut.
void pad_to(std::string& out, const std::string& text, std::size_t width)
{
    out += text;
    if (text.size() < width)
        out.append(width - text.size(), ' ');
}

// A number as the single report writes it: null when not finite.
template <typename Number>
std::string json_number(Number value)
{
    // JSON has no notation for an infinity or a NaN.
    return std::isfinite(value) ? shortest_text(value) : "null";
}

// `"name": number, "name_text": "text"`.
template <typename Number>
std::string json_number_member(const char* name, Number value)
{
    // The text member is written even where the number beside it is null.
    return json_string(name) + ": " + json_number(value) + ", " +
           json_string(std::string(name) + "_text") + ": " + json_string(shortest_text(value));
}

std::string json_largest_change(const std::optional<LargestChange>& largest)
{
    if (!largest)
        return "null";
    return "{\"index\": " + std::to_string(largest->index) + ", " +
           json_number_member("stored", largest->stored) + ", " +
           json_number_member("smoothed", largest->smoothed) + ", " +
           json_number_member("change", largest->change) + "}";
}

// Ends a grid line, without the padding of its last column.
void end_line(std::string& out)
{
    // The search runs back over the whole output but stops at the latest at the newline ending the
    // line before, so earlier lines are not touched.
    const std::size_t last = out.find_last_not_of(' ');
    out.erase(last == std::string::npos ? 0 : last + 1);
    out += '\n';
}

// A cell holds indexes into the axes, not their values, so it can be named only together with its
// own sweep.
std::string pair_text(const Sweep& sweep, const SweepCell& cell)
{
    return "cutoff " + text_escaped(sweep.values.cutoffs[cell.cutoff].text) + ", taps " +
           std::to_string(sweep.values.taps[cell.taps]);
}

}  // namespace

// Quotes go on only where a comma, a quote or a line break would otherwise split the field or its
// row. A quote inside is doubled: a"b becomes "a""b". The rows of a batch use this too.
std::string csv_field(const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

// Looks cells up by tap and cutoff index, so the sweep must hold one cell for each pair, tap
// counts outer, as sweep_table lays them out.
std::string render_sweep_text(const Sweep& sweep)
{
    const SweepValues& values = sweep.values;
    std::string out = "file:             " + text_escaped(sweep.file) + "\n";
    out += "values read:      " + std::to_string(sweep.value_count) + "\n";
    out += "error limit:      " + std::to_string(values.error_limit) + "\n";
    out += "error summation by taps (down) and cutoff (across), * an update is due:\n";

    // Every column as wide as its widest text, and one space apart.
    std::vector<std::size_t> widths;
    for (std::size_t c = 0; c < values.cutoffs.size(); ++c) {
        std::size_t width = text_escaped(values.cutoffs[c].text).size();
        // The extra one keeps room for the star, whether or not the pair is due: the sum
        // "12.500000" has 9 characters and makes its column at least 10 wide.
        for (std::size_t t = 0; t < values.taps.size(); ++t)
            width = std::max(width, sweep.cell(t, c).error_summation_text.size() + 1);
        widths.push_back(width);
    }
    // The rows below pad their tap counts to the same 6, which keeps the columns under their
    // cutoffs; a count of more digits would shift its row.
    pad_to(out, "taps", 6);
    for (std::size_t c = 0; c < values.cutoffs.size(); ++c) {
        out += ' ';
        pad_to(out, text_escaped(values.cutoffs[c].text), widths[c]);
    }
    end_line(out);
    for (std::size_t t = 0; t < values.taps.size(); ++t) {
        pad_to(out, std::to_string(values.taps[t]), 6);
        for (std::size_t c = 0; c < values.cutoffs.size(); ++c) {
            const SweepCell& cell = sweep.cell(t, c);
            out += ' ';
            const std::string sum = sweep.value_count == 0 ? "-" : cell.error_summation_text;
            pad_to(out, sum + (cell.update_due ? "*" : ""), widths[c]);
        }
        end_line(out);
    }
    out += "best:             ";
    // Asked before best(), which also gives null when no value was read; the last branch would
    // then say that every pair would update.
    if (sweep.value_count == 0)
        out += "none, no value read\n";
    else if (const SweepCell* best = sweep.best())
        out += pair_text(sweep, *best) + ": error summation " + best->error_summation_text +
               ", no update due\n";
    else
        out += "none, every pair would update\n";
    return out;
}

std::string render_sweep_csv(const Sweep& sweep)
{
    std::string out = "cutoff,taps,error_summation,update_due,largest_change\n";
    // One row for each cell in stored order. A pair with no largest change leaves its last field
    // empty, so the row keeps the five fields of the header.
    for (const SweepCell& cell : sweep.cells) {
        out += csv_field(sweep.values.cutoffs[cell.cutoff].text) + ',' +
               std::to_string(sweep.values.taps[cell.taps]) + ',' + cell.error_summation_text +
               ',' + (cell.update_due ? "true" : "false") + ',' +
               (cell.largest_change ? shortest_text(cell.largest_change->change) : "") + '\n';
    }
    return out;
}

std::string render_sweep_json(const Sweep& sweep)
{
    const SweepValues& values = sweep.values;
    std::string out = "{\n  \"schema\": " + std::to_string(json_report_schema) +
                      ",\n  \"file\": " + json_string(sweep.file) + ",\n";
    out += "  \"values\": " + std::to_string(sweep.value_count) + ",\n";
    out += "  \"limit\": " + std::to_string(values.error_limit) + ",\n";
    out += "  \"update_due\": " + std::string(sweep.any_due() ? "true" : "false") + ",\n";
    out += "  \"cells\": [";
    const SweepCell* const best = sweep.best();
    std::string best_member = "null";
    for (std::size_t i = 0; i < sweep.cells.size(); ++i) {
        const SweepCell& cell = sweep.cells[i];
        const SweepCutoff& cutoff = values.cutoffs[cell.cutoff];
        // The comma goes before each cell but the first, so none is left hanging after the last.
        out += i == 0 ? "\n    " : ",\n    ";
        // The sum is null when no value was read and also when it is not finite; only in the
        // second case does its text member still hold a string.
        out += "{\"cutoff_argument\": " + json_string(cutoff.text) + ", " +
               json_number_member("cutoff", cutoff.value) +
               ", \"taps\": " + std::to_string(values.taps[cell.taps]) +
               ", \"error_summation\": " +
               (sweep.value_count > 0 ? json_number(cell.error_summation) : "null") +
               ", \"error_summation_text\": " +
               (sweep.value_count > 0 ? json_string(cell.error_summation_text) : "null") +
               ", \"update_due\": " + (cell.update_due ? "true" : "false") +
               ", \"largest_change\": " + json_largest_change(cell.largest_change) + "}";
        // best() points into sweep.cells, so comparing addresses finds its index. This needs
        // `cell` to be a reference, as a copy would never match; a null best matches no cell and
        // the member stays null.
        if (&cell == best)
            best_member = std::to_string(i);
    }
    // Without cells the array closes at once as "[]"; otherwise its bracket gets a line of its
    // own.
    out += sweep.cells.empty() ? "],\n" : "\n  ],\n";
    out += "  \"best\": " + best_member + "\n}\n";
    return out;
}

}  // namespace veltrim::inspect
