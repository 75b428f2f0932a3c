/*
 * Writes strings as JSON through the JSON library, and folds laid-out JSON into one line in a
 * single scan that tracks whether it is inside a string.
 */
#include "inspect/lab/json_lines.hpp"

#include <nlohmann/json.hpp>

namespace veltrim::inspect {

std::string json_string(const std::string& text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string one_json_line(const std::string& laid_out)
{
    std::string line;
    line.reserve(laid_out.size());
    bool in_string = false;
    bool escaped = false;
    bool after_break = false;
    for (const char c : laid_out) {
        if (in_string) {
            line += c;
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '\n') {
            after_break = true;
            continue;
        }
        // Only spaces straight after a break are indentation; the one after a colon stays.
        if (after_break && c == ' ')
            continue;
        after_break = false;
        if (c == '"')
            in_string = true;
        line += c;
    }
    return line;
}

}  // namespace veltrim::inspect
