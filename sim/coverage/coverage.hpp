// Coverage of the firmware: which of its instructions ran, and the lcov
// tracefile of the source lines and functions that shows it (genhtml, from
// Debian's lcov, renders it as pages).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/executed_code.hpp"
#include "loader/image.hpp"
#include "coverage/line_table.hpp"

namespace sim {

// The tracefile: one record per source file, with its functions (FNDA: how
// often their first instruction ran), its conditional branches (BRDA: per
// branch instruction of a line, taken and not taken; "-" where the line never
// ran) and its lines (DA: the most often any instruction of the line ran).
// `image` gives the instructions, to tell the branches.
std::string lcov_tracefile(const LineTable& lines, const ExecutedCode& executed, const Image& image,
                           std::string_view test_name);

}  // namespace sim
