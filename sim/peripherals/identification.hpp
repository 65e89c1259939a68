// The identification words at the top of a block's 4 KiB (offsets 0xFD0 to
// 0xFFC), as the blocks of this family carry them: four peripheral
// identification words 4 to 7, four words 0 to 3, then four component
// identification words. Each word holds one byte; only the byte of the first
// peripheral word (the block type) differs between blocks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

inline constexpr std::uint32_t kIdentificationOffset = 0xFD0;
inline constexpr unsigned kIdentificationWords = 12;

// The word at `index` (0 for 0xFD0) of a block whose type byte is `type`.
constexpr std::uint32_t identification_word(unsigned index, std::uint8_t type)
{
    constexpr std::array<std::uint8_t, kIdentificationWords> kWords = {
        0x00, 0x00, 0x00, 0x00,  // peripheral identification 4-7
        0x00, 0x00, 0x18, 0x01,  // peripheral identification 0-3 (0: the type)
        0x0D, 0xF0, 0x05, 0xB1,  // component identification 0-3
    };
    return index == 4 ? type : kWords.at(index);
}

// "GPIO_PERIPH_ID4" ... "GPIO_PERIPH_ID3", "GPIO_PCELL_ID0" ... for prefix "GPIO".
inline std::string identification_name(std::string_view prefix, unsigned index)
{
    std::string name(prefix);
    if (index < 4) return name + "_PERIPH_ID" + std::to_string(index + 4);
    if (index < 8) return name + "_PERIPH_ID" + std::to_string(index - 4);
    return name + "_PCELL_ID" + std::to_string(index - 8);
}

}  // namespace sim
