#include "inspect/inspect_options.hpp"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace veltrim::inspect {
namespace {

// getopt_long's codes for the options that have no short form.
enum : int {
    json_option = 256,
    output_option,
    svg_option,
    sweep_option,
    batch_option,
    jobs_option,
    csv_option,
    strict_option,
    all_findings_option,
};

constexpr option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"json", no_argument, nullptr, json_option},
    {"output", required_argument, nullptr, output_option},
    {"svg", required_argument, nullptr, svg_option},
    {"sweep", required_argument, nullptr, sweep_option},
    {"batch", no_argument, nullptr, batch_option},
    {"jobs", required_argument, nullptr, jobs_option},
    {"csv", no_argument, nullptr, csv_option},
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
    case sweep_option:
        return "--sweep";
    case jobs_option:
        return "--jobs";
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

// Whether strtod(3), as veltrim reads FS, finds a number at the start of
// `text`: "-0.25", "-inf" and "-.5" do, "-h" and "--csv" do not.
bool reads_as_number(const char* text)
{
    char* end = nullptr;
    (void)std::strtod(text, &end);
    return end != text;
}

// The number of threads --jobs names: a decimal number from 1 on.
bool read_jobs(const char* text, std::size_t& jobs)
{
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0)
        return false;
    jobs = static_cast<std::size_t>(value);
    return true;
}

// The options and operands of the lab modes, once getopt_long is done.
InspectCommandLine lab_operands(InspectCommandLine command_line, int argc,
                                const char* const argv[], int index)
{
    InspectOptions& options = command_line.options;
    if (options.batch && options.sweep_cutoffs != nullptr)
        return refuse("options --sweep and --batch exclude each other");
    if (options.csv && options.json)
        return refuse("options --csv and --json exclude each other");
    if (options.output_path != nullptr)
        return refuse("option --output takes one table, not --sweep or --batch");
    if (options.sweep_cutoffs != nullptr) {
        if (options.jobs != 0)
            return refuse("option --jobs is for --batch");
        if (argc - index != 2)
            return refuse("--sweep takes CALIBRATION-FILE LIMIT after its options");
        options.calibration_path = argv[index];
        options.sweep_limit = argv[index + 1];
        return command_line;
    }
    if (options.json)
        return refuse("option --json is for a single table or --sweep; --batch writes JSON Lines");
    if (options.svg_path != nullptr)
        return refuse("option --svg is for a single table or --sweep");
    if (argc - index < 4)
        return refuse("--batch takes FS TAPS LIMIT and at least one CALIBRATION-FILE");
    // veltrim's checks see the three numbers where they see their own.
    const char* const numbers[] = {"", argv[index], argv[index + 1], argv[index + 2]};
    const ArgumentCheck check = check_arguments(4, numbers);
    if (check.refusal != nullptr)
        return refuse(one_line(check.refusal));
    options.arguments = check.arguments;
    options.batch_paths.assign(argv + index + 3, argv + argc);
    return command_line;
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
        // --batch's first operand is FS: a negative one is a number, not an
        // option, as it is for veltrim.
        if (options.batch && optind < argc && reads_as_number(argv[optind]))
            break;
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
        case sweep_option:
            // --sweep CUTOFFS TAPS: the second list is the word after it.
            if (optind >= argc)
                return refuse("option --sweep needs CUTOFFS and TAPS");
            options.sweep_cutoffs = optarg;
            options.sweep_taps = argv[optind++];
            break;
        case batch_option:
            options.batch = true;
            break;
        case csv_option:
            options.csv = true;
            break;
        case jobs_option:
            if (!read_jobs(optarg, options.jobs))
                return refuse(std::string("option --jobs needs a number from 1 on, not \"") +
                              optarg + "\"");
            break;
        case ':':
            if (optopt == sweep_option)
                return refuse("option --sweep needs CUTOFFS and TAPS");
            if (optopt == jobs_option)
                return refuse("option --jobs needs a number from 1 on");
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
    if (options.batch || options.sweep_cutoffs != nullptr)
        return lab_operands(std::move(command_line), argc, argv, index);
    if (options.csv)
        return refuse("option --csv is for --sweep or --batch");
    if (options.jobs != 0)
        return refuse("option --jobs is for --batch");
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
