#pragma once

// The two file paths of the tool: the calibration table it reads and the
// update file it makes.

namespace veltrim {

// The calibration table of the device.  The tool only ever reads it.
inline constexpr char cal_file_path[] =
    "/opt/norvane/brennik/calibration/calibration.xml";

// Where the smoothed copy goes.  It is replaced as a whole, never written
// through, so whatever is found at this name beforehand is left intact.
inline constexpr char updated_cal_path[] = "/tmp/calibration.xml";

}  // namespace veltrim
