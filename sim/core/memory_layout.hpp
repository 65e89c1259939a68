// The address space as the core sees it. Where flash, the ROM, SRAM and the
// peripheral window lie is the board's to say (it fills a MemoryLayout); what
// the architecture fixes stays here: the bit-band regions and their aliases,
// and the system control space.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sim {

// ARMv7-M's fixed addresses.
namespace architecture {
// Each bit of the first MiB of the SRAM and of the peripheral region has a
// word of its own in the region's alias: bit b of the word at region + o is
// the word at alias + 32 o + 4 b.
inline constexpr std::uint32_t kSramBitBandRegion = 0x20000000;
inline constexpr std::uint32_t kSramBitBandAlias = 0x22000000;
inline constexpr std::uint32_t kPeripheralBitBandRegion = 0x40000000;
inline constexpr std::uint32_t kPeripheralBitBandAlias = 0x42000000;
inline constexpr std::uint32_t kBitBandRegionSize = 0x00100000;
inline constexpr std::uint32_t kBitBandAliasSize = kBitBandRegionSize * 32;
inline constexpr std::uint32_t kSystemControlSpaceBase = 0xE000E000;
inline constexpr std::uint32_t kSystemControlSpaceSize = 0x00001000;
// The instrumentation trace macrocell, the data watchpoint and trace unit and
// the flash patch and breakpoint unit, 4 KiB each from 0xE0000000.
inline constexpr std::uint32_t kDebugUnitsBase = 0xE0000000;
inline constexpr std::uint32_t kDebugUnitsSize = 0x00003000;
// The private peripheral bus: the system space's first MiB, the debug units
// and the system control space in it.
inline constexpr std::uint32_t kPrivatePeripheralBusBase = 0xE0000000;
inline constexpr std::uint32_t kPrivatePeripheralBusSize = 0x00100000;
}  // namespace architecture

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

// A span of addresses [base, base + size).
struct AddressSpan {
    std::uint32_t base = 0;
    std::uint32_t size = 0;

    bool contains(std::uint32_t address) const { return address - base < size; }
    std::uint32_t end() const { return base + size; }
};

// The flash's prefetch buffers: `buffers` lines of `line_bytes`, each refill
// taking the least recently used. In straight-line code they hold the line
// being run, the next (filled ahead) and the buffers - 2 lines before it; an
// instruction fetched from one of them waits no wait states. No history is
// kept beyond that: a return into a line that a long call left counts as a
// miss, as does any branch while there are no buffers (0).
struct FlashPrefetch {
    unsigned buffers = 0;
    std::uint32_t line_bytes = 0;

    // Whether a branch from the instruction that ends at `fall_through` finds
    // `target` in a buffer.
    bool holds(std::uint32_t target, std::uint32_t fall_through) const
    {
        if (buffers < 2 || line_bytes == 0) return false;
        const std::uint64_t running = (fall_through - 2u) / line_bytes;
        const std::uint64_t line = target / line_bytes;
        return line <= running + 1 && line + (buffers - 2) >= running;
    }
};

// The board's memories and its peripheral window; the rest follows from them.
struct MemoryLayout {
    AddressSpan flash;
    AddressSpan rom;
    AddressSpan sram;
    AddressSpan peripherals;  // the blocks' registers, inside the peripheral bit-band region
    // The ROM's table of function groups: group g's pointer is the word at rom_table + 4g.
    std::uint32_t rom_table = 0;
    FlashPrefetch flash_prefetch{};

    // The bit-banded part of SRAM, as its alias words serve it.
    AddressSpan sram_alias() const;
    // Every region, the architectural ones (aliases, system control space) included.
    std::vector<MemoryRegion> regions() const;
};

}  // namespace sim
