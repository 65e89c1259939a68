// A profile of a run in the callgrind format (valgrind's callgrind_annotate
// and KCachegrind read it): for each function of the image and of the ROM
// stand-in, the instructions run at each of its positions (its address and
// source line: "positions: instr line", event Ir), and for each call site
// the calls made from it with what they cost inclusively. Exception handlers
// are roots of their own.
#pragma once

#include <string>
#include <string_view>

#include "core/call_graph.hpp"
#include "core/executed_code.hpp"
#include "coverage/line_table.hpp"
#include "loader/image.hpp"

namespace sim {

// `lines`: the firmware's source lines (null: none known, line 0 throughout);
// `command`: the image as the run named it.
std::string callgrind_profile(const ExecutedCode& executed, const CallGraph::Edges& calls, const Image& firmware,
                              const LineTable* lines, const Image& rom, std::string_view command);

}  // namespace sim
