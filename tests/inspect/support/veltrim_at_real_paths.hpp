#pragma once

// veltrim-inspect's end-to-end tests: the installed veltrim run at its real
// paths, for the reports to be held to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_paths.hpp"
#include "sandbox/sandbox.hpp"

namespace veltrim::test {

// veltrim with `arguments` on `calibration`, lying at the calibration path;
// the outcome shows the update file.
inline sandbox::Outcome run_installed_veltrim(const std::string& calibration,
                                              const std::vector<std::string>& arguments)
{
    sandbox::Setup setup;
    setup.arguments = arguments;
    setup.calibration = calibration;
    setup.observe = {updated_cal_path};
    sandbox::Outcome outcome = sandbox::run(VELTRIM_INSTALLED, setup);
    EXPECT_EQ(outcome.failure, "");
    return outcome;
}

}  // namespace veltrim::test
