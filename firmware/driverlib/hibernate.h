// Hibernation module: clocking, the RTC and its calendar.
#ifndef DRIVERLIB_HIBERNATE_H
#define DRIVERLIB_HIBERNATE_H

#include <cstdint>
#include <ctime>

constexpr std::uint32_t HIBERNATE_COUNTER_24HR = 0x00000005;  // calendar mode, 24-hour clock
constexpr std::uint32_t HIBERNATE_COUNTER_12HR = 0x00000001;  // calendar mode, 12-hour clock

void HibernateEnableExpClk(std::uint32_t ui32HibClk);
void HibernateClockConfig(std::uint32_t ui32Config);
void HibernateRTCEnable();
void HibernateCounterMode(std::uint32_t ui32Config);
void HibernateCalendarSet(const tm* psTime);
int HibernateCalendarGet(tm* psTime);

#endif
