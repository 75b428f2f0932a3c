#include "inspect/reports/report_json.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "inspect/reports/number_text.hpp"

namespace veltrim::inspect {
namespace {

// Writes the report's JSON text, laid out as nlohmann's dump(2) lays it out.
// Numbers are written here, as the shortest text that reads back as the very
// float or double (std::to_chars); nlohmann, which may write more digits and
// a ".0", only escapes the strings.
class JsonText {
public:
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // Inside an object: the member's name; its value follows.
    void key(std::string_view name)
    {
        element();
        out_ += string_text(std::string(name));
        out_ += ": ";
        keyed_ = true;
    }

    void raw(std::string_view text)
    {
        element();
        out_ += text;
    }
    void string(const std::string& text) { raw(string_text(text)); }
    void null() { raw("null"); }
    void boolean(bool value) { raw(value ? "true" : "false"); }
    template <typename Integer>
    void integer(Integer value)
    {
        raw(std::to_string(value));
    }
    // A float or a double that is not finite is null: JSON has no such number.
    template <typename Number>
    void number(Number value)
    {
        if (std::isfinite(value))
            raw(shortest_text(value));
        else
            null();
    }

    std::string finish() { return std::move(out_) + "\n"; }

    // With a drain, the text is handed to it whenever much of it has been
    // gathered, so that a report of any length takes little memory.
    void drain_into(std::FILE* drain) { drain_ = drain; }
    void maybe_drain()
    {
        constexpr std::size_t gathered = std::size_t{256} * 1024;
        if (drain_ != nullptr && out_.size() >= gathered)
            drain_now();
    }
    [[nodiscard]] bool finish_into()
    {
        out_ += '\n';
        drain_now();
        return drained_;
    }

private:
    static std::string string_text(const std::string& text)
    {
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    // Before a value: the comma after the one before it, and its line.
    void element()
    {
        if (keyed_) {
            keyed_ = false;
            return;
        }
        if (counts_.empty())
            return;
        if (counts_.back()++ > 0)
            out_ += ',';
        newline();
    }

    void open(char bracket)
    {
        element();
        out_ += bracket;
        counts_.push_back(0);
    }

    void close(char bracket)
    {
        const bool empty = counts_.back() == 0;
        counts_.pop_back();
        if (!empty)
            newline();
        out_ += bracket;
    }

    void newline()
    {
        out_ += '\n';
        out_.append(2 * counts_.size(), ' ');
    }

    void drain_now()
    {
        if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), drain_) != out_.size())
            drained_ = false;
        out_.clear();
    }

    std::FILE* drain_ = nullptr;
    bool drained_ = true;
    std::string out_;
    std::vector<std::size_t> counts_;  // the values so far of each open level
    bool keyed_ = false;               // a name was written, its value not yet
};

// `name` with its number, and `name`_text with the number's text, which
// stands for the value where the number is null.
template <typename Number>
void number_member(JsonText& out, std::string_view name, Number value)
{
    out.key(name);
    out.number(value);
    out.key(std::string(name) + "_text");
    out.string(shortest_text(value));
}

// Every finding of the table, found again as it is written.
void findings_members(JsonText& out, const Inspection& inspection)
{
    out.key("findings");
    out.begin_array();
    if (inspection.findings.total > 0) {
        FindingScan scan(inspection.file.c_str(), spare_values(inspection),
                         inspection.findings.alignment_sought);
        Finding finding;
        while (scan.next(finding)) {
            out.begin_object();
            out.key("kind");
            out.string(std::string(finding_kind_name(finding.kind)));
            out.key("line");
            out.integer(finding.line);
            out.key("text");
            out.string(finding.text);
            out.end_object();
            out.maybe_drain();
        }
    }
    out.end_array();
    out.key("finding_counts");
    out.begin_object();
    for (const FindingKind kind : all_finding_kinds()) {
        out.key(finding_kind_name(kind));
        out.integer(inspection.findings.counts[static_cast<std::size_t>(kind)]);
    }
    out.end_object();
}

void render_members(JsonText& out, const Inspection& inspection);

}  // namespace

std::string render_json(const Inspection& inspection)
{
    JsonText out;
    render_members(out, inspection);
    return out.finish();
}

bool write_json(const Inspection& inspection, std::FILE* stream)
{
    JsonText out;
    out.drain_into(stream);
    render_members(out, inspection);
    return out.finish_into();
}

namespace {

void render_members(JsonText& out, const Inspection& inspection)
{
    const UpdateArguments& arguments = inspection.arguments;
    const UpdateComputation& run = inspection.run;
    out.begin_object();
    out.key("schema");
    out.integer(json_report_schema);
    out.key("file");
    out.string(inspection.file);
    out.key("values");
    out.integer(run.value_count);
    out.key("taps");
    out.integer(arguments.taps);
    number_member(out, "cutoff", arguments.cutoff);
    out.key("limit");
    out.integer(arguments.error_limit);
    out.key("output_offset");
    out.integer(run.output_offset);
    out.key("tap_values");
    out.begin_array();
    for (const float tap : run.taps)
        out.number(tap);
    out.end_array();
    out.key("tap_values_text");
    out.begin_array();
    for (const float tap : run.taps)
        out.string(shortest_text(tap));
    out.end_array();
    // The sum, and its text as veltrim logs it ("%f"); no table, no sum.
    out.key("error_summation");
    if (run.value_count > 0)
        out.number(run.error_summation);
    else
        out.null();
    out.key("error_summation_text");
    if (run.value_count > 0)
        out.string(inspection.error_summation_text);
    else
        out.null();
    out.key("update_due");
    out.boolean(run.update_due);
    out.key("veltrim_status");
    out.integer(veltrim_status(inspection));
    out.key("largest_change");
    if (const std::optional<LargestChange>& largest = inspection.largest_change) {
        out.begin_object();
        out.key("index");
        out.integer(largest->index);
        number_member(out, "stored", largest->stored);
        number_member(out, "smoothed", largest->smoothed);
        number_member(out, "change", largest->change);
        out.end_object();
    } else {
        out.null();
    }
    out.key("log");
    out.begin_array();
    for (const LoggedLine& line : inspection.log) {
        out.begin_object();
        out.key("priority");
        out.string(priority_name(line.priority));
        out.key("text");
        out.string(line.text);
        out.end_object();
    }
    out.end_array();
    findings_members(out, inspection);
    out.end_object();
}

}  // namespace

}  // namespace veltrim::inspect
