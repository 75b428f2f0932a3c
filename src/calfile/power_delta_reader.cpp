#include "calfile/power_delta_reader.hpp"

#include <syslog.h>

#include <cstddef>
#include <cstdlib>

#include "calfile/input_file.hpp"
#include "common/file_paths.hpp"
#include "common/log_line.hpp"

namespace veltrim {
namespace {

constexpr char closing_tag[] = "</power_delta>";
// Where the value text starts: the length of "<power_delta>".  The opening
// tag itself is never looked at.
constexpr std::size_t value_offset = 13;

void report_unreadable(const char* path)
{
    log_line(LOG_ERR, "Unable to read cal file %s", path);
}

}  // namespace

std::optional<float> power_delta_value(std::string& token)
{
    const std::size_t tag = token.find(closing_tag);
    if (tag == std::string::npos)
        return std::nullopt;
    // A closing tag that starts before the value offset leaves the value text
    // inside the tag itself; it then runs to the end and converts to 0.
    if (tag >= value_offset)
        token.resize(tag);
    const char* text = token.size() > value_offset ? token.c_str() + value_offset : "";
    return static_cast<float>(std::strtod(text, nullptr));
}

bool read_power_deltas(FloatSeries& values)
{
    return read_power_deltas(cal_file_path, values);
}

bool read_power_deltas(const char* path, FloatSeries& values)
{
    InputFile file(path);
    if (!file.is_open()) {
        report_unreadable(path);
        return !values.empty();
    }

    const std::size_t kept = values.size();
    std::string token;
    while (file.next_token(token)) {
        if (const std::optional<float> value = power_delta_value(token))
            values.push_back(*value);
    }

    // A file read only in part is no calibration table: nothing of it counts.
    if (file.failed()) {
        values.resize(kept);
        report_unreadable(path);
    }
    return !values.empty();
}

}  // namespace veltrim
