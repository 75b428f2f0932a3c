/*
 * Refuses outputs that would overwrite the calibration table, spoil each other or replace a
 * symbolic link. output_refusal turns each path into a FileIdentity with identify and compares
 * them in pairs with same_file, so different spellings of one file are still recognised. The first
 * check that fails supplies the message, and an empty string means that none did. The file system
 * is only queried here; no file is opened or changed.
 */
#include "inspect/output_checks.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "inspect/reports/report_text.hpp"

namespace veltrim::inspect {
namespace {

// What a name stands for: an existing file by its device and inode, a name
// that does not exist yet by its directory, resolved, and its last part.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;
};

FileIdentity identify(const char* path)
{
    FileIdentity identity;
    struct stat status {};
    // stat follows links, so a link and its target get the same device and inode.
    if (::stat(path, &status) == 0) {
        identity.exists = true;
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        return identity;
    }
    const std::string_view name(path);
    const std::size_t slash = name.rfind('/');
    // Split at the last slash: "out.svg" gives ".", "/out.svg" gives "/" and "a/b/out.svg" gives
    // "a/b". Only the directory is resolved, because realpath needs a name that exists.
    const std::string directory = slash == std::string_view::npos ? std::string(".")
                                  : slash == 0                    ? std::string("/")
                                                                  : std::string(name.substr(0, slash));
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    char resolved[PATH_MAX];
    // A directory that cannot be resolved leaves the name as it is given;
    // nothing can be made there anyway.
    identity.resolved = ::realpath(directory.c_str(), resolved) != nullptr
                            ? std::string(resolved) + "/" + std::string(last)
                            : std::string(path);
    return identity;
}

bool same_file(const FileIdentity& a, const FileIdentity& b)
{
    // A name that exists and one that does not cannot be the same file. Inode numbers are unique
    // only within a device, so both are compared.
    if (a.exists != b.exists)
        return false;
    return a.exists ? a.device == b.device && a.inode == b.inode : a.resolved == b.resolved;
}

bool is_link_to_regular_file(const char* path)
{
    struct stat link {};
    struct stat target {};
    // lstat sees the link itself and stat what it leads to, so a link to a device or a dangling
    // link does not count.
    return ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path, &target) == 0 &&
           S_ISREG(target.st_mode);
}

std::string named(const char* option, const char* path)
{
    return std::string(option) + " " + text_escaped(path);
}

}  // namespace

std::string output_refusal(const InspectOptions& options)
{
    struct Output {
        const char* option;
        const char* path;
    };
    const Output outputs[] = {{"--output", options.output_path}, {"--svg", options.svg_path}};
    // Checked first, because the loop and the last comparison both leave "-" out.
    if (names_standard_output(options.output_path) && names_standard_output(options.svg_path))
        return "--output - and --svg - both name standard output: one would be mixed into the "
               "other";
    const FileIdentity input = identify(options.calibration_path);
    for (const Output& output : outputs) {
        // "-" is standard output, never a file of that name.
        if (output.path == nullptr || names_standard_output(output.path))
            continue;
        // Comes before the link check, so that a link to the calibration file is reported as the
        // calibration file.
        if (same_file(identify(output.path), input))
            return named(output.option, output.path) +
                   " is the calibration file: writing it would destroy the table";
        if (is_link_to_regular_file(output.path))
            return named(output.option, output.path) +
                   " is a symbolic link to a regular file: the staged write would replace the "
                   "link; name the file itself";
    }
    if (options.output_path != nullptr && options.svg_path != nullptr &&
        !names_standard_output(options.output_path) && !names_standard_output(options.svg_path) &&
        same_file(identify(options.output_path), identify(options.svg_path)))
        return std::string("--output and --svg name the same file, ") +
               text_escaped(options.output_path) + ": one would overwrite the other";
    return "";
}

}  // namespace veltrim::inspect
