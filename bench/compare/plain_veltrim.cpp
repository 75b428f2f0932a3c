// veltrim written the obvious way, as a yardstick for the real tool: the same
// argument checks, the same arithmetic in the same order, the same files and
// log lines, but with a standard stream for the tokens, stdio for the copy, a
// scalar filter loop, and nothing done for speed.  It is plain about files
// too: the outcomes of the writes and closes of the copy are not examined,
// and the update file is opened in place with mode "w".
//
// It is a measuring stick for the speed comparison, never installed.

#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using FloatSeries = std::vector<float>;

constexpr char cal_file_path[] = "/opt/norvane/brennik/calibration/calibration.xml";
constexpr char updated_cal_path[] = "/tmp/calibration.xml";
constexpr char usage_line[] = "Usage: veltrim <fs> <# taps> <# error limit>\n";

constexpr int ex_usage = 64;
constexpr int ex_ioerr = 74;

// taps: number of taps, even, 32 to 1000.
// cutoff: cutoff frequency as a fraction of the sampling rate, below 1.
// out: empty on entry; receives the taps, tap 0 first.
void design_lowpass_taps(std::int32_t taps, float cutoff, FloatSeries& out)
{
    const double two_pi = 6.2831854820251465;
    const float pi = 3.1415927F;
    const float centre = static_cast<float>(static_cast<double>(taps - 1) * 0.5);
    const float wc = static_cast<float>(two_pi * static_cast<double>(cutoff));
    for (std::int32_t i = 0; i < taps; ++i) {
        const float offset = static_cast<float>(i) - centre;
        float ideal;
        if (offset != 0.0F) {
            const double s = std::sin(static_cast<double>(wc * offset));
            const double q = static_cast<double>(pi * offset);
            ideal = static_cast<float>(s / q);
        } else {
            ideal = static_cast<float>(static_cast<double>(cutoff) + static_cast<double>(cutoff));
        }
        const double angle = two_pi * static_cast<double>(static_cast<float>(i)) /
                             static_cast<double>(static_cast<float>(taps - 1));
        const double window = 0.54 - std::cos(angle) * 0.46;
        out.push_back(static_cast<float>(window * static_cast<double>(ideal)));
    }
    float sum = 0.0F;
    for (std::size_t i = 0; i < out.size(); ++i)
        sum = sum + out[i];
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = out[i] / sum;
}

// taps: at least 2, at most 1000.  input: any length.  output: as long as
// input, and not the same series.
void fir_filter(const FloatSeries& taps, const FloatSeries& input, FloatSeries& output)
{
    float first[999] = {};
    float second[999] = {};
    float* state = first;
    float* next = second;
    const std::size_t n = taps.size();
    for (std::size_t i = 0; i < input.size(); ++i) {
        output[i] = taps[0] * input[i] + state[0];
        for (std::size_t k = 1; k + 1 < n; ++k)
            next[k - 1] = taps[k] * input[i] + state[k];
        next[n - 2] = taps[n - 1] * input[i];
        std::swap(state, next);
    }
}

bool read_power_deltas(FloatSeries& values)
{
    std::ifstream in(cal_file_path);
    if (!in) {
        syslog(LOG_ERR, "Unable to read cal file %s", cal_file_path);
        return !values.empty();
    }
    const std::string closing_tag = "</power_delta>";
    const std::size_t opening_length = 13;
    std::string token;
    while (in >> token) {
        const std::size_t at = token.find(closing_tag);
        if (at == std::string::npos)
            continue;
        const std::string text = at < opening_length ? token.substr(opening_length)
                                                     : token.substr(opening_length, at - opening_length);
        values.push_back(static_cast<float>(std::strtod(text.c_str(), nullptr)));
    }
    return !values.empty();
}

// Written the obvious way on purpose: the outcomes of the copy's writes and
// closes and of the refusal's text are not examined (see the top of the file).
// NOLINTBEGIN(cert-err33-c)
bool write_power_deltas(std::int32_t start_index, const FloatSeries& values)
{
    FILE* in = std::fopen(cal_file_path, "r");
    FILE* out = std::fopen(updated_cal_path, "w");
    if (in == nullptr || out == nullptr) {
        syslog(LOG_ERR, "Unable to update cal file");
        if (in != nullptr)
            std::fclose(in);
        if (out != nullptr)
            std::fclose(out);
        return false;
    }
    syslog(LOG_INFO, "Updating Cal File");
    char line[128];
    auto k = static_cast<std::size_t>(start_index);
    bool complete = true;
    while (std::fgets(line, sizeof line, in) != nullptr) {
        if (std::strstr(line, "power_delta") != nullptr) {
            // More mentions than values: stop rather than read past them.
            if (k >= values.size()) {
                complete = false;
                break;
            }
            std::sprintf(line, " <power_delta>%-2.2f</power_delta>\n", static_cast<double>(values[k]));
            ++k;
        }
        std::fputs(line, out);
    }
    std::fclose(in);
    std::fclose(out);
    if (!complete)
        syslog(LOG_ERR, "Unable to update cal file");
    return complete;
}

int run_update(std::int32_t taps, float cutoff, std::int32_t error_limit)
{
    FloatSeries tap_series;
    design_lowpass_taps(taps, cutoff, tap_series);

    FloatSeries values;
    if (!read_power_deltas(values))
        return 0;
    const std::size_t count = values.size();

    const float first = values.front();
    const float last = values.back();
    values.insert(values.begin(), static_cast<std::size_t>(taps), first);
    values.insert(values.end(), static_cast<std::size_t>(taps), last);

    FloatSeries filtered(values.size(), 0.0F);
    fir_filter(tap_series, values, filtered);

    const std::int32_t output_offset = taps + taps / 2;
    float sum = 0.0F;
    for (std::size_t i = static_cast<std::size_t>(output_offset);
         i < static_cast<std::size_t>(output_offset) + count; ++i) {
        const float d = values[i] - filtered[i];
        sum = static_cast<float>(static_cast<double>(sum) + std::fabs(static_cast<double>(d)));
    }
    syslog(LOG_INFO, "Error Summation %f", static_cast<double>(sum));

    if (sum > static_cast<float>(error_limit))
        return write_power_deltas(output_offset, filtered) ? 0 : ex_ioerr;
    return 0;
}

int refuse(const char* message)
{
    std::fputs(message, stdout);
    std::fputs(usage_line, stdout);
    return ex_usage;
}
// NOLINTEND(cert-err33-c)

// strtol with the range of a signed 32-bit integer; false on EINVAL or ERANGE.
bool to_int32(const char* text, int base, std::int32_t& value)
{
    errno = 0;
    const long converted = std::strtol(text, nullptr, base);
    if (errno == EINVAL || errno == ERANGE || converted < INT32_MIN || converted > INT32_MAX)
        return false;
    value = static_cast<std::int32_t>(converted);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4)
        return refuse("Invalid number of arguments.\n");
    const auto cutoff = static_cast<float>(std::strtod(argv[1], nullptr));
    if (cutoff == 0.0F || cutoff >= 1.0F)
        return refuse("Invalid cutoff frequency\n");
    std::int32_t taps = 0;
    if (!to_int32(argv[2], 0, taps))
        return refuse("Invalid number of taps (32-1000)\n");
    if (taps % 2 != 0 || taps < 32 || taps > 1000)
        return refuse("Invalid number of taps. Taps must be even (32-1000)\n");
    std::int32_t error_limit = 0;
    if (!to_int32(argv[3], 10, error_limit) || error_limit < 1 || error_limit > 200)
        return refuse("Invalid error limit (1-200)\n");
    return run_update(taps, cutoff, error_limit);
}
