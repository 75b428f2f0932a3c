#pragma once

// veltrim-inspect's lab: the picture of a sweep.

#include <string>

#include "inspect/lab/sweep.hpp"

namespace veltrim::inspect {

// A heat map of the sums over cutoff (across) and tap count (down) on a
// colour scale, logarithmic where the sums allow, with its legend; cells
// whose sum exceeds the limit are crossed, sums that are no number grey.
std::string render_sweep_svg(const Sweep& sweep);

}  // namespace veltrim::inspect
