// The board's address space: where flash, the ROM, SRAM and the register
// spaces lie. The one place that says so; everything else asks here.
#pragma once

#include <cstdint>
#include <string_view>

namespace sim {

namespace memory_map {
inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 0x00100000;
inline constexpr std::uint32_t kRomBase = 0x01000000;
// The ROM's function table: group g's pointer is the word at kRomTable + 4g.
inline constexpr std::uint32_t kRomTable = kRomBase + 0x10;
inline constexpr std::uint32_t kRomSize = 0x00010000;
inline constexpr std::uint32_t kSramBase = 0x20000000;
inline constexpr std::uint32_t kSramSize = 0x00040000;
// One word per bit of SRAM.
inline constexpr std::uint32_t kSramBitBandBase = 0x22000000;
inline constexpr std::uint32_t kSramBitBandSize = kSramSize * 32;
inline constexpr std::uint32_t kPeripheralBase = 0x40000000;
inline constexpr std::uint32_t kPeripheralSize = 0x00100000;
inline constexpr std::uint32_t kBitBandBase = 0x42000000;
inline constexpr std::uint32_t kBitBandSize = 0x02000000;
inline constexpr std::uint32_t kSystemControlSpaceBase = 0xE000E000;
inline constexpr std::uint32_t kSystemControlSpaceSize = 0x00001000;
}  // namespace memory_map

// One region of the address space.
struct MemoryRegion {
    enum class Kind {
        Flash,      // the image's code and constants; read-only to the program
        Rom,        // the on-chip ROM; read-only
        Sram,       // read-write memory
        SramAlias,  // the bit-band alias of SRAM, served by the core: memory to its users
        Registers,  // register models, reached through the bus: whole words only
    };
    std::uint32_t base;
    std::uint32_t size;
    Kind kind;
    std::string_view name;

    bool contains(std::uint32_t address) const { return address - base < size; }
    bool is_memory() const { return kind != Kind::Registers; }
};

inline constexpr MemoryRegion kMemoryRegions[] = {
    {memory_map::kFlashBase, memory_map::kFlashSize, MemoryRegion::Kind::Flash, "flash"},
    {memory_map::kRomBase, memory_map::kRomSize, MemoryRegion::Kind::Rom, "ROM"},
    {memory_map::kSramBase, memory_map::kSramSize, MemoryRegion::Kind::Sram, "SRAM"},
    {memory_map::kSramBitBandBase, memory_map::kSramBitBandSize, MemoryRegion::Kind::SramAlias, "SRAM bit-band alias"},
    {memory_map::kPeripheralBase, memory_map::kPeripheralSize, MemoryRegion::Kind::Registers, "peripherals"},
    {memory_map::kBitBandBase, memory_map::kBitBandSize, MemoryRegion::Kind::Registers, "peripheral bit-band alias"},
    {memory_map::kSystemControlSpaceBase, memory_map::kSystemControlSpaceSize, MemoryRegion::Kind::Registers,
     "system control space"},
};

}  // namespace sim
