#pragma once

// veltrim-inspect's tests: every JSON report they get is held to the schema
// that ships with the tool, by Python's jsonschema (draft 2020-12).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace veltrim::test {

// Success when `report` conforms to docs/veltrim-inspect.schema.json; else
// the checker's account of every violation.
inline testing::AssertionResult conforms_to_report_schema(const std::string& report)
{
    char path[] = "/tmp/inspect-report.XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return testing::AssertionFailure() << "no file for the report";
    const bool stored = ::write(fd, report.data(), report.size()) ==
                        static_cast<ssize_t>(report.size());
    const bool closed = ::close(fd) == 0;
    if (!stored || !closed) {
        ::unlink(path);
        return testing::AssertionFailure() << "cannot store the report in " << path;
    }
    const std::string command = std::string("python3 '") + VELTRIM_JSON_REPORT_CHECK + "' '" +
                                VELTRIM_JSON_REPORT_SCHEMA + "' '" + path + "' 2>&1";
    std::string account;
    std::FILE* const checker = ::popen(command.c_str(), "r");
    if (checker == nullptr) {
        ::unlink(path);
        return testing::AssertionFailure() << "cannot run " << command;
    }
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, checker)) > 0;)
        account.append(buffer, n);
    const int status = ::pclose(checker);
    ::unlink(path);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && account.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the report does not conform to the schema:\n"
                                       << account << "report:\n"
                                       << report;
}

}  // namespace veltrim::test
