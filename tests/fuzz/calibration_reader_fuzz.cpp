// Arbitrary bytes as the calibration file: the token scan must give, for
// every whitespace-separated token that holds "</power_delta>", the value
// that strtod reads from its value text, and nothing for any other token.
// From the same bytes a well-formed table is made too, each element alone on
// its line, on which the reader and the writer must agree on the count.
// The same tokens streamed through a scan buffer far smaller than they are
// give the same values, and the bytes, with runs in them drawn out to
// thousands of characters, are a value text whose value, taken in pieces
// and cut down as it comes, is the one strtod gives for the whole text.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "calfile/input/input_file.hpp"
#include "calfile/reader/power_delta_reader.hpp"
#include "calfile/reader/streamed_value_text.hpp"
#include "calfile/reader/tagged_tokens.hpp"
#include "calfile/writer/power_delta_writer.hpp"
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

    // The smallest scan buffer: nearly every token streams through it.
    veltrim::InputFile file(path.c_str());
    require(file.is_open(), "the scratch file cannot be opened");
    veltrim::TaggedTokens tokens(file, veltrim::TaggedTokens::least_capacity);
    FloatSeries streamed;
    float value = 0.0F;
    while (tokens.next(value))
        streamed.push_back(value);
    require(streamed.size() == expected.size(), "a small buffer found another number of values");
    for (std::size_t k = 0; k < expected.size(); ++k)
        require(same_bits(streamed[k], expected[k]), "a streamed token's value differs from strtod's");
}

// The bytes as a value text, each "#" and the byte after it standing for
// that many more copies, times 37, of the character before them.
std::string drawn_out(std::string_view bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '#' && i + 1 < bytes.size() && !text.empty()) {
            text.append(static_cast<std::size_t>(static_cast<unsigned char>(bytes[i + 1])) * 37,
                        text.back());
            ++i;
            continue;
        }
        text += bytes[i];
    }
    return text;
}

void check_long_value_text(std::string_view bytes)
{
    if (bytes.empty())
        return;
    // The first byte chooses the size of the pieces.
    const std::size_t piece = static_cast<unsigned char>(bytes[0]) % 61 + 1;
    const std::string text = drawn_out(bytes.substr(1));
    veltrim::StreamedValueText streamed;
    for (std::size_t at = 0; at < text.size(); at += piece)
        streamed.add(text.data() + at, std::min(piece, text.size() - at));
    const std::string reduced(streamed.reduced());
    require(reduced.size() <= veltrim::StreamedValueText::kept_digits + 40,
            "a reduced value text is not short");
    // strtod reads up to a NUL byte in both.
    const double whole = std::strtod(text.c_str(), nullptr);
    const double cut_down = std::strtod(reduced.c_str(), nullptr);
    require(std::bit_cast<std::uint64_t>(whole) == std::bit_cast<std::uint64_t>(cut_down),
            "a reduced value text gives another double than the whole text");
    require(same_bits(streamed.value(), static_cast<float>(whole)),
            "a streamed value text gives another float than strtod");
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
    check_long_value_text(bytes);
    return 0;
}
