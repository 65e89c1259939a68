// The on-chip ROM's function table: the pointer to group g is the word at
// 0x01000010 + 4g, entry e of a group is the function pointer at group + 4e.
// Both words are fetched anew at every call, so nothing is cached.
#ifndef REGISTERS_ROM_H
#define REGISTERS_ROM_H

#include <cstdint>

constexpr std::uint32_t ROM_API_TABLE = 0x01000010;

constexpr std::uint32_t ROM_GROUP_UART = 1;
constexpr std::uint32_t ROM_GROUP_GPIO = 4;
constexpr std::uint32_t ROM_GROUP_SYSCTL = 13;

constexpr std::uint32_t ROM_UART_CHAR_PUT = 0;       // (base, byte)
constexpr std::uint32_t ROM_UART_CONFIG_SET_EXP_CLK = 5;  // (base, clock, baud, format)
constexpr std::uint32_t ROM_UART_ENABLE = 7;         // (base)
constexpr std::uint32_t ROM_GPIO_PIN_TYPE_UART = 21; // (port, pins)
constexpr std::uint32_t ROM_GPIO_PIN_CONFIGURE = 26; // (pin-mux code)
constexpr std::uint32_t ROM_SYSCTL_PERIPH_PRESENT = 4;  // (peripheral) -> bool
constexpr std::uint32_t ROM_SYSCTL_PERIPH_ENABLE = 6;   // (peripheral)

template <typename tFunction>
inline tFunction ROMFunction(std::uint32_t ui32Group, std::uint32_t ui32Entry)
{
    const std::uint32_t ui32GroupTable =
        *reinterpret_cast<const volatile std::uint32_t*>(ROM_API_TABLE + 4 * ui32Group);
    const std::uint32_t ui32Function =
        *reinterpret_cast<const volatile std::uint32_t*>(ui32GroupTable + 4 * ui32Entry);
    return reinterpret_cast<tFunction>(ui32Function);
}

#endif
