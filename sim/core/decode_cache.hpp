// The decode cache: what execution needs to know of each instruction, worked
// out from its halfwords when it is first met and kept in one halfword of
// bits per instruction address, in flat tables for flash and the ROM and in a
// map for any other address (code in SRAM).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/memory_layout.hpp"

namespace sim {

// The bits of a cache entry.
namespace decoded {
inline constexpr std::uint16_t kDecoded = 1u << 15;
inline constexpr std::uint16_t kCyclesMask = 0x0F;
inline constexpr std::uint16_t kLong = 1u << 4;
// Checked before it runs whatever the configuration: a floating-point
// instruction (the FPU may be off), an access that must be word-aligned.
inline constexpr std::uint16_t kChecked = 1u << 5;
inline constexpr std::uint16_t kSelfBranch = 1u << 6;
inline constexpr std::uint16_t kWritesSp = 1u << 7;
inline constexpr std::uint16_t kDelayLoop = 1u << 8;
inline constexpr std::uint16_t kSpecial = 1u << 9;  // execute hook, breakpoint or ROM entry
inline constexpr std::uint16_t kStores = 1u << 10;
inline constexpr std::uint16_t kIt = 1u << 11;
inline constexpr std::uint16_t kSystem = 1u << 12;  // a sleep, SEV or a change of the masks
// Checked only while its trap is armed: a divide (CCR.DIV_0_TRP), a single
// halfword or word access (CCR.UNALIGN_TRP). Rare only then.
inline constexpr std::uint16_t kDivideChecked = 1u << 13;
inline constexpr std::uint16_t kAlignmentChecked = 1u << 14;
inline constexpr std::uint16_t kRare = kChecked | kSelfBranch | kDelayLoop | kSpecial | kSystem;
// The rare bits while the traps `armed` (kTrap... of instruction_timing.hpp) are.
constexpr std::uint16_t rare_with(unsigned armed)
{
    return static_cast<std::uint16_t>(kRare | ((armed & 1u) ? kDivideChecked : 0) | ((armed & 2u) ? kAlignmentChecked : 0));
}
}  // namespace decoded

class DecodeCache {
public:
    explicit DecodeCache(const MemoryLayout& layout)
        : flash_(layout.flash), rom_(layout.rom), flash_info_(layout.flash.size / 2), rom_info_(layout.rom.size / 2)
    {
    }

    // The entry of the instruction at `address`: 0 until it is decoded.
    std::uint16_t& slot(std::uint32_t address)
    {
        if (flash_.contains(address)) return flash_info_[(address - flash_.base) / 2];
        if (rom_.contains(address)) return rom_info_[(address - rom_.base) / 2];
        return other_info_[address];
    }
    // An entry was filled in.
    void note_decoded() { used_ = true; }
    // Every entry back to 0.
    void clear();
    // The same, where any entry was filled in since (clearing the tables of a
    // MiB of flash costs a start-up that decoded nothing yet).
    void clear_if_used()
    {
        if (used_) clear();
    }

private:
    AddressSpan flash_;
    AddressSpan rom_;
    std::vector<std::uint16_t> flash_info_;
    std::vector<std::uint16_t> rom_info_;
    std::unordered_map<std::uint32_t, std::uint16_t> other_info_;
    bool used_ = false;
};

}  // namespace sim
