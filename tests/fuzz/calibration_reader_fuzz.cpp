// Arbitrary bytes as the calibration file: the token scan must give, for
// every whitespace-separated token that holds "</power_delta>", the value
// that strtod reads from its value text, and nothing for any other token.
// From the same bytes a well-formed table is made too, each element alone on
// its line, on which the reader and the writer must agree on the count.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "calfile/power_delta_reader.hpp"
#include "calfile/power_delta_writer.hpp"
#include "fuzz/fuzz_files.hpp"
#include "support/syslog_capture.hpp"

namespace {

using veltrim::FloatSeries;
using veltrim::fuzz::require;

constexpr std::string_view closing_tag = "</power_delta>";
constexpr std::size_t value_offset = 13;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool same_bits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The value text of a token that holds the closing tag, found the long way.
std::string value_text(const std::string& token, std::size_t tag)
{
    if (token.size() <= value_offset)
        return "";
    const std::size_t end = tag >= value_offset ? tag : token.size();
    return token.substr(value_offset, end - value_offset);
}

float strtod_value(const std::string& text)
{
    // strtod stops at a NUL byte, as it does in the reader.
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

void check_token_scan(std::string_view bytes)
{
    FloatSeries expected;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (is_space(bytes[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < bytes.size() && !is_space(bytes[end]))
            ++end;
        const std::string token(bytes.substr(i, end - i));
        i = end;

        std::string scratch = token;
        const std::optional<float> value = veltrim::power_delta_value(scratch);
        const std::size_t tag = token.find(closing_tag);
        if (tag == std::string::npos) {
            require(!value.has_value(), "a token without the closing tag gave a value");
            continue;
        }
        require(value.has_value(), "a token with the closing tag gave no value");
        const float wanted = strtod_value(value_text(token, tag));
        require(same_bits(*value, wanted), "a token's value differs from strtod's");
        expected.push_back(wanted);
    }

    const std::string& path = veltrim::fuzz::scratch_path("calibration.xml");
    veltrim::fuzz::put_file(path, bytes);
    veltrim::test::clear_log();
    // A value already in the series stays in front of what is read.
    FloatSeries values = {-7.5F};
    const bool read = veltrim::read_power_deltas(path.c_str(), values);
    require(read, "a series that held a value was reported empty");
    require(values.size() == expected.size() + 1, "the reader found another number of values");
    require(same_bits(values[0], -7.5F), "the value in front was changed");
    for (std::size_t k = 0; k < expected.size(); ++k)
        require(same_bits(values[k + 1], expected[k]), "the reader's value differs from strtod's");
    require(veltrim::test::logged().empty(), "a readable file was logged as unreadable");

    FloatSeries fresh;
    require(veltrim::read_power_deltas(path.c_str(), fresh) == !expected.empty(),
            "the result does not say whether a value was read");
}

// Each line of `bytes` that mentions "power_delta" becomes a whole element
// alone on its line, keeping its indentation and the characters of a number
// that it holds; every other line stays as it is.
std::string well_formed_table(std::string_view bytes, std::size_t& elements, FloatSeries& numbers)
{
    std::string table;
    elements = 0;
    while (!bytes.empty()) {
        const std::size_t newline = bytes.find('\n');
        const std::string_view line = bytes.substr(0, newline);
        bytes.remove_prefix(newline == std::string_view::npos ? bytes.size() : newline + 1);
        if (line.find("power_delta") == std::string_view::npos) {
            table.append(line);
        } else {
            std::size_t indent = 0;
            while (indent < line.size() && indent < 16 && (line[indent] == ' ' || line[indent] == '\t'))
                ++indent;
            std::string number;
            for (const char c : line.substr(indent))
                if (number.size() < 40 && std::strchr("0123456789.eE+-xXpPaAfFinINtTy", c) != nullptr && c != '\0')
                    number += c;
            table.append(line.substr(0, indent));
            table += "<power_delta>" + number + "</power_delta>";
            numbers.push_back(strtod_value(number));
            ++elements;
        }
        table += '\n';
    }
    return table;
}

void check_reader_and_writer_agree(std::string_view bytes)
{
    std::size_t elements = 0;
    FloatSeries numbers;
    const std::string table = well_formed_table(bytes, elements, numbers);
    const std::string& source = veltrim::fuzz::scratch_path("table.xml");
    const std::string& target = veltrim::fuzz::scratch_path("update.xml");
    veltrim::fuzz::put_file(source, table);

    FloatSeries values;
    static_cast<void>(veltrim::read_power_deltas(source.c_str(), values));
    require(values.size() == elements, "the reader missed or added an element alone on its line");
    for (std::size_t k = 0; k < elements; ++k)
        require(same_bits(values[k], numbers[k]), "an element alone on its line was misread");

    veltrim::test::clear_log();
    require(veltrim::write_power_deltas(source.c_str(), target.c_str(), 0, values),
            "the writer wanted more values than the reader found");
    if (!values.empty()) {
        values.pop_back();
        require(!veltrim::write_power_deltas(source.c_str(), target.c_str(), 0, values),
                "the writer wanted fewer values than the reader found");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_token_scan(bytes);
    check_reader_and_writer_agree(bytes);
    return 0;
}
