// The board's address space: where flash, the ROM, SRAM and the peripheral
// window lie, as the core's memory layout takes it.
#pragma once

#include <cstdint>

#include "core/memory_layout.hpp"

namespace sim::memory_map {

inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 0x00100000;
inline constexpr std::uint32_t kRomBase = 0x01000000;
inline constexpr std::uint32_t kRomSize = 0x00010000;
inline constexpr std::uint32_t kSramBase = 0x20000000;
inline constexpr std::uint32_t kSramSize = 0x00040000;
inline constexpr std::uint32_t kPeripheralBase = 0x40000000;
inline constexpr std::uint32_t kPeripheralSize = 0x00100000;

inline MemoryLayout board_layout()
{
    return {{kFlashBase, kFlashSize},
            {kRomBase, kRomSize},
            {kSramBase, kSramSize},
            {kPeripheralBase, kPeripheralSize},
            kRomBase + 0x10};
}

}  // namespace sim::memory_map
