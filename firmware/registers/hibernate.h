// Hibernation module at 0x400FC000.
#ifndef REGISTERS_HIBERNATE_H
#define REGISTERS_HIBERNATE_H

#include <cstdint>

// Supplies the addresses and bit fields for controlling the hibernation module and for packing its
// calendar into two words, one for the time and one for the date. An offset is added to HIB_BASE
// to reach a register; a calendar value is shifted into place and confined by its mask. The time
// 13:38:00, for instance, packs as 0x000D2600.
constexpr std::uint32_t HIB_BASE = 0x400FC000;

constexpr std::uint32_t HIB_CONTROL = 0x010;
constexpr std::uint32_t HIB_CAL_CONTROL = 0x300;
constexpr std::uint32_t HIB_CAL_TIME = 0x310;
constexpr std::uint32_t HIB_CAL_DATE = 0x314;
constexpr std::uint32_t HIB_CAL_LOAD_TIME = 0x320;
constexpr std::uint32_t HIB_CAL_LOAD_DATE = 0x324;
constexpr std::uint32_t HIB_WRITE_LOCK = 0x360;
constexpr std::uint32_t HIB_CLOCK_CONTROL = 0xFC8;

constexpr std::uint32_t HIB_CONTROL_RTC_ENABLE = 0x00000001;
constexpr std::uint32_t HIB_CONTROL_CLOCK_ENABLE = 0x00000040;
// Covers bits 19, 17 and 16 but not bit 18, so the field has a gap and one shifted number cannot
// fill it.
constexpr std::uint32_t HIB_CONTROL_CLOCK_CONFIG_MASK = 0x000B0000;
constexpr std::uint32_t HIB_CONTROL_CLOCK_CONFIG_BIT19 = 0x00080000;
constexpr std::uint32_t HIB_CONTROL_WRITE_COMPLETE = 0x80000000;

// HIB_CLOCK_CONTROL: the two clock-configuration bits.
constexpr std::uint32_t HIB_CLOCK_CONTROL_MASK = 0x00000003;

constexpr std::uint32_t HIB_CAL_CONTROL_CALENDAR = 0x1;
constexpr std::uint32_t HIB_CAL_CONTROL_24HOUR = 0x4;

// HIB_CAL_TIME / HIB_CAL_DATE and their load registers.
constexpr std::uint32_t HIB_CAL_VALID = 0x80000000;

constexpr std::uint32_t HIB_CAL_TIME_SECONDS_MASK = 0x0000003F;
constexpr std::uint32_t HIB_CAL_TIME_MINUTES_MASK = 0x00003F00;
constexpr std::uint32_t HIB_CAL_TIME_MINUTES_SHIFT = 8;
constexpr std::uint32_t HIB_CAL_TIME_HOURS_MASK = 0x001F0000;
constexpr std::uint32_t HIB_CAL_TIME_HOURS_SHIFT = 16;
constexpr std::uint32_t HIB_CAL_TIME_PM = 0x00400000;

constexpr std::uint32_t HIB_CAL_DATE_DAY_MASK = 0x0000001F;
constexpr std::uint32_t HIB_CAL_DATE_MONTH_MASK = 0x00000F00;
constexpr std::uint32_t HIB_CAL_DATE_MONTH_SHIFT = 8;
// Seven bits hold 0 to 127, so a full year such as 2018 has to be reduced to an offset first.
constexpr std::uint32_t HIB_CAL_DATE_YEAR_MASK = 0x007F0000;
constexpr std::uint32_t HIB_CAL_DATE_YEAR_SHIFT = 16;
constexpr std::uint32_t HIB_CAL_DATE_WEEKDAY_MASK = 0x07000000;
constexpr std::uint32_t HIB_CAL_DATE_WEEKDAY_SHIFT = 24;

constexpr std::uint32_t HIB_WRITE_LOCK_KEY = 0xA3359554;

#endif
