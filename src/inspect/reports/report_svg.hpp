#pragma once

// veltrim-inspect's reports: the picture.

#include <string>
#include <string_view>

#include "inspect/analysis/inspection.hpp"

namespace veltrim::inspect {

// Columns of the value plot: a longer table is drawn as each column's
// smallest and greatest value.
inline constexpr std::size_t plot_columns = 880;

// Steps between 0 and half the sampling rate in the response plot.
inline constexpr std::size_t response_intervals = 512;

// The picture of an inspection as an SVG document: the stored and the
// smoothed values over the table's index, and the filter's magnitude
// response in dB with the cutoff marked.
std::string render_svg(const Inspection& inspection);

// `text` made fit for XML character data and attribute values: markup
// characters as references, bytes that are no valid UTF-8 and control
// characters that XML forbids as the visible text "\xNN".
std::string xml_escaped(std::string_view text);

}  // namespace veltrim::inspect
