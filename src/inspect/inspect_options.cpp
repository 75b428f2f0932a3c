#include "inspect/inspect_options.hpp"

#include <getopt.h>

#include <cstring>
#include <string_view>
#include <utility>

namespace veltrim::inspect {
namespace {

// getopt_long's codes for the options that have no short form.
enum : int { json_option = 256, output_option, svg_option, strict_option, all_findings_option };

constexpr option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"json", no_argument, nullptr, json_option},
    {"output", required_argument, nullptr, output_option},
    {"svg", required_argument, nullptr, svg_option},
    {"strict", no_argument, nullptr, strict_option},
    {"all-findings", no_argument, nullptr, all_findings_option},
    {nullptr, 0, nullptr, 0},
};

// "+": stop at the first operand.  ":": a missing argument is told apart
// from an unknown option.
constexpr char short_options[] = "+:hV";

const char* option_name(int code)
{
    switch (code) {
    case output_option:
        return "--output";
    case svg_option:
        return "--svg";
    default:
        return "";
    }
}

InspectCommandLine refuse(std::string message)
{
    InspectCommandLine command_line;
    command_line.refusal = std::move(message);
    return command_line;
}

// veltrim's refusals end in a newline, which a one-line refusal leaves out.
std::string one_line(const char* message)
{
    std::string_view text(message);
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

bool names_standard_output(const char* path)
{
    return path != nullptr && std::strcmp(path, "-") == 0;
}

InspectCommandLine parse_inspect_options(int argc, const char* const argv[])
{
    InspectCommandLine command_line;
    InspectOptions& options = command_line.options;

    // 0, not 1: glibc starts afresh, so that every call reads its own argv.
    optind = 0;
    opterr = 0;
    // getopt_long takes `char* const[]` for the permuting it may do; with "+"
    // in the option string it never permutes, and argv is only read.
    char* const* arguments = const_cast<char* const*>(argv);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    for (;;) {
        const int code = getopt_long(argc, arguments, short_options, long_options, nullptr);
        if (code == -1)
            break;
        switch (code) {
        case 'h':
            options.help = true;
            return command_line;
        case 'V':
            options.version = true;
            return command_line;
        case json_option:
            options.json = true;
            break;
        case strict_option:
            options.strict = true;
            break;
        case all_findings_option:
            options.all_findings = true;
            break;
        case output_option:
        case svg_option:
            if (*optarg == '\0')
                return refuse(std::string("option ") + option_name(code) + " needs a file name");
            (code == output_option ? options.output_path : options.svg_path) = optarg;
            break;
        case ':':
            return refuse(std::string("option ") + option_name(optopt) + " needs a file name");
        default:
            // An unknown long option, or one that takes no argument given
            // one, is the argument just passed; a short one is `optopt`.
            if (optopt > 0 && optopt < json_option)
                return refuse(std::string("unknown option -") + static_cast<char>(optopt));
            return refuse(std::string("unknown option ") + argv[optind - 1]);
        }
    }

    const int index = optind;
    if (index >= argc)
        return refuse("missing calibration file");
    options.calibration_path = argv[index];

    // veltrim's checks see the three numbers where they see their own: after
    // a program name.
    const char* const* numbers = argv + index;
    const ArgumentCheck check = check_arguments(argc - index, numbers);
    if (check.refusal != nullptr)
        return refuse(one_line(check.refusal));
    options.arguments = check.arguments;
    return command_line;
}

}  // namespace veltrim::inspect
