/*
 * Turns the three argument texts of a sweep into checked numbers, or into a one-line refusal. Each
 * list is first split and its ranges expanded into plain texts, and these then pass one by one
 * through the same checks, so a value from a range is treated like one typed by hand. The first
 * failure ends the reading, and callers must look at `refusal` before using the lists.
 */
#include "inspect/lab/sweep_values.hpp"

#include <string_view>

#include "inspect/lab/decimal_steps.hpp"
#include "inspect/reports/report_text.hpp"
#include "update/argument_checks.hpp"

namespace veltrim::inspect {
namespace {

// veltrim's refusals end in a newline, which a one-line refusal leaves out.
std::string one_line(std::string_view message)
{
    if (!message.empty() && message.back() == '\n')
        message.remove_suffix(1);
    return std::string(message);
}

// Empty parts are kept: "a,,b" gives three, and an empty text gives one empty part, so a stray
// comma reaches the checks as an empty value. The parts are views into `text`, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// The texts of a list, its ranges expanded; `refusal` set on failure.
std::vector<std::string> list_texts(std::string_view list, const char* name, bool whole,
                                    std::string& refusal)
{
    std::vector<std::string> texts;
    for (const std::string_view item : split(list, ',')) {
        if (item.find(':') == std::string_view::npos) {
            texts.emplace_back(item);
        } else {
            const std::vector<std::string_view> bounds = split(item, ':');
            DecimalSteps steps;
            if (bounds.size() != 3) {
                // Set on the same member that decimal_steps reports through, so one test below
                // handles all three kinds of failure.
                steps.refusal = "a range is START:STOP:STEP";
            } else if (whole && (bounds[0].find('.') != std::string_view::npos ||
                                 bounds[1].find('.') != std::string_view::npos ||
                                 bounds[2].find('.') != std::string_view::npos)) {
                steps.refusal = "a range of tap counts takes whole numbers";
            } else {
                steps = decimal_steps(bounds[0], bounds[1], bounds[2], max_sweep_pairs);
            }
            if (!steps.refusal.empty()) {
                refusal = std::string(name) + " range \"" + text_escaped(item) +
                          "\" refused: " + steps.refusal;
                return {};
            }
            texts.insert(texts.end(), steps.values.begin(), steps.values.end());
        }
        // Tested after each item, so a long run of ranges stops early instead of being expanded to
        // its end.
        if (texts.size() > max_sweep_pairs) {
            refusal = std::string(name) + ": more than " + std::to_string(max_sweep_pairs) +
                      " values";
            return {};
        }
    }
    return texts;
}

// The message loses its newline first, so that the quoted value follows on the same line.
std::string refused_value(const char* message, const std::string& text)
{
    return one_line(message) + ": \"" + text_escaped(text) + "\"";
}

// Starts from fresh values, so a refusal carries none of the cutoffs or tap counts accepted before
// it.
SweepValues refuse(std::string refusal)
{
    SweepValues values;
    values.refusal = std::move(refusal);
    return values;
}

}  // namespace

SweepValues read_sweep_values(const char* cutoffs, const char* taps, const char* limit)
{
    SweepValues values;
    const std::vector<std::string> cutoff_texts =
        list_texts(cutoffs, "CUTOFFS", false, values.refusal);
    if (!values.refusal.empty())
        return values;
    for (const std::string& text : cutoff_texts) {
        SweepCutoff cutoff{text, 0.0F};
        // A null result means the cutoff was taken; otherwise it is the message.
        if (const char* refusal = check_cutoff(text.c_str(), cutoff.value))
            return refuse(refused_value(refusal, text));
        values.cutoffs.push_back(std::move(cutoff));
    }

    const std::vector<std::string> tap_texts = list_texts(taps, "TAPS", true, values.refusal);
    if (!values.refusal.empty())
        return refuse(std::move(values.refusal));
    for (const std::string& text : tap_texts) {
        std::int32_t count = 0;
        if (const char* refusal = check_taps(text.c_str(), count))
            return refuse(refused_value(refusal, text));
        values.taps.push_back(count);
    }

    if (const char* refusal = check_error_limit(limit, values.error_limit))
        return refuse(refused_value(refusal, limit));

    // Each list may be within its own cap and still make too many pairs: 200 cutoffs and 100 tap
    // counts make 20000. Those caps also keep the product at 100 million or less, so it cannot
    // overflow.
    if (values.cutoffs.size() * values.taps.size() > max_sweep_pairs)
        return refuse(std::to_string(values.cutoffs.size()) + " cutoffs and " +
                      std::to_string(values.taps.size()) + " tap counts make more than " +
                      std::to_string(max_sweep_pairs) + " pairs");
    return values;
}

}  // namespace veltrim::inspect
