#pragma once

// veltrim-inspect's lab: the reports of a sweep, as text, CSV and JSON.

#include <string>

#include "inspect/lab/sweep.hpp"

namespace veltrim::inspect {

// A grid for a person: tap counts down, cutoffs across, each cell the sum
// as veltrim logs it, "*" after a sum that would update; then the pair with
// the smallest sum that would not.
std::string render_sweep_text(const Sweep& sweep);

// A header, then one row per pair, tap counts outer:
// cutoff,taps,error_summation,update_due,largest_change.
std::string render_sweep_csv(const Sweep& sweep);

// One JSON object (docs/veltrim-inspect.schema.json, its sweep form) with a
// `cells` array, one object per pair, each member named and written as the
// single report names and writes it.
std::string render_sweep_json(const Sweep& sweep);

// `field` for a CSV row: quoted, its quotes doubled, when it holds a comma,
// a quote or a line end.
std::string csv_field(const std::string& field);

}  // namespace veltrim::inspect
