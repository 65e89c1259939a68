#include "core/memory_layout.hpp"

#include <algorithm>

namespace sim {

using namespace architecture;

AddressSpan MemoryLayout::sram_alias() const
{
    const std::uint64_t begin = std::max<std::uint64_t>(sram.base, kSramBitBandRegion);
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{sram.base} + sram.size,
                                                      std::uint64_t{kSramBitBandRegion} + kBitBandRegionSize);
    if (begin >= end) return {};
    return {static_cast<std::uint32_t>(kSramBitBandAlias + (begin - kSramBitBandRegion) * 32),
            static_cast<std::uint32_t>((end - begin) * 32)};
}

std::vector<MemoryRegion> MemoryLayout::regions() const
{
    using Kind = MemoryRegion::Kind;
    std::vector<MemoryRegion> list{
        {flash.base, flash.size, Kind::Flash, "flash"},
        {rom.base, rom.size, Kind::Rom, "ROM"},
        {sram.base, sram.size, Kind::Sram, "SRAM"},
    };
    if (const AddressSpan alias = sram_alias(); alias.size != 0) {
        list.push_back({alias.base, alias.size, Kind::SramAlias, "SRAM bit-band alias"});
    }
    list.push_back({peripherals.base, peripherals.size, Kind::Registers, "peripherals"});
    list.push_back({kPeripheralBitBandAlias, kBitBandAliasSize, Kind::Registers, "peripheral bit-band alias"});
    list.push_back({kDebugUnitsBase, kDebugUnitsSize, Kind::Registers, "debug units"});
    list.push_back({kSystemControlSpaceBase, kSystemControlSpaceSize, Kind::Registers, "system control space"});
    return list;
}

}  // namespace sim
