#pragma once

// veltrim-inspect's front end for its lab modes: --sweep and --batch, from
// the options read to the exit status.

#include "inspect/inspect_options.hpp"

namespace veltrim::inspect {

// --sweep: 0 when no pair would update, 1 when any would; 64 a refused
// value or output, 66 an unreadable table, 74 an output failed.
int sweep_command(const InspectOptions& options);

// --batch: the worst of the tables' statuses (66 over 1 over 0); 74 when
// standard output fails.
int batch_command(const InspectOptions& options);

}  // namespace veltrim::inspect
