// The state of every block of the board as one record, for a script to keep
// and give back: each block by name with the state its model saves
// (core/model_state.hpp). The core's registers, memory and time are not in
// it; a block's state is restored into the same block of a board built from
// the same description.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "machine/machine.hpp"

namespace sim {

std::vector<std::uint8_t> save_blocks(const Machine& machine);
// Throws StateError with one line, before any block is changed, for a record
// that is not one (cut short, too long, another format) or is of another
// board (its blocks, by name and number); and naming the block, for a
// state its model refuses (the blocks before it then hold the record's).
void restore_blocks(Machine& machine, std::span<const std::uint8_t> record);

}  // namespace sim
