// Coverage of the firmware: which of its instructions ran, and the lcov
// tracefile of the source lines and functions that shows it (genhtml, from
// Debian's lcov, renders it as pages).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/executed_code.hpp"
#include "coverage/line_table.hpp"

namespace sim {

// The tracefile: one record per source file, with its functions (hit when
// their first instruction ran) and its lines (hit when any instruction of
// theirs ran). Counts are 1 for what ran, 0 for what did not.
std::string lcov_tracefile(const LineTable& lines, const ExecutedCode& executed, std::string_view test_name);

}  // namespace sim
