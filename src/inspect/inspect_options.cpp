#include "inspect/inspect_options.hpp"

#include <cstring>

namespace veltrim::inspect {
namespace {

constexpr char missing_file[] = "Missing calibration file.\n";
constexpr char missing_value[] = "Option needs a file name.\n";
constexpr char unknown_option[] = "Unknown option.\n";

InspectCommandLine refuse(const char* message)
{
    InspectCommandLine command_line;
    command_line.refusal = message;
    return command_line;
}

// Matches "--name VALUE" and "--name=VALUE".  Sets `value` and advances
// `index` past what was used; `missing` tells a match without a value.
bool take_valued_option(const char* name, int argc, const char* const argv[], int& index,
                        const char*& value, bool& missing)
{
    const char* argument = argv[index];
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0)
        return false;
    if (argument[length] == '=') {
        value = argument + length + 1;
        missing = *value == '\0';
        return true;
    }
    if (argument[length] != '\0')
        return false;
    if (index + 1 >= argc) {
        missing = true;
        return true;
    }
    value = argv[++index];
    missing = *value == '\0';
    return true;
}

}  // namespace

InspectCommandLine parse_inspect_options(int argc, const char* const argv[])
{
    InspectCommandLine command_line;
    InspectOptions& options = command_line.options;

    int index = 1;
    for (; index < argc; ++index) {
        const char* argument = argv[index];
        if (argument[0] != '-' || argument[1] == '\0')
            break;
        if (std::strcmp(argument, "--") == 0) {
            ++index;
            break;
        }
        bool missing = false;
        if (std::strcmp(argument, "--json") == 0) {
            options.json = true;
        } else if (std::strcmp(argument, "--help") == 0) {
            options.help = true;
            return command_line;
        } else if (take_valued_option("--output", argc, argv, index, options.output_path,
                                      missing) ||
                   take_valued_option("--svg", argc, argv, index, options.svg_path, missing)) {
            if (missing)
                return refuse(missing_value);
        } else {
            return refuse(unknown_option);
        }
    }

    if (index >= argc)
        return refuse(missing_file);
    options.calibration_path = argv[index];

    // veltrim's checks see the three numbers where they see their own: after
    // a program name.
    const char* const* numbers = argv + index;
    const ArgumentCheck check = check_arguments(argc - index, numbers);
    if (check.refusal != nullptr)
        return refuse(check.refusal);
    options.arguments = check.arguments;
    return command_line;
}

}  // namespace veltrim::inspect
