// Hibernation module driver: clocking, the RTC and its calendar.
//
// The module's registers sit in its slow clock domain: after every write to
// one of them the write-complete flag drops until the module has taken the
// write, so every writing operation waits for the flag before it returns and
// the next operation may write at once. The waits have no time-out.

#include "driverlib/hibernate.h"

#include "registers/hibernate.h"
#include "registers/hw.h"
#include "registers/sysctl.h"

namespace
{
// The calendar counts years from 2000, tm from 1900; months from 1, tm from 0.
constexpr std::int32_t HIB_CAL_YEAR_OFFSET = 100;
constexpr std::int32_t HIB_CAL_MONTH_OFFSET = 1;
// An hour of 255 loads the hour field as all ones, whatever the format.
constexpr std::int32_t HIB_CAL_HOUR_ANY = 255;
constexpr std::int32_t HIB_CAL_HOURS_PER_HALF_DAY = 12;

// Kept out of line so that every wait is one call to one poll loop.
__attribute__((noinline)) void _HibernateWriteComplete()
{
    while (!(HWREG(HIB_BASE + HIB_CONTROL) & HIB_CONTROL_WRITE_COMPLETE))
    {
    }
}

// One store to a register of the module, then the wait for it.
__attribute__((noinline)) void WriteAndWait(std::uint32_t ui32Register, std::uint32_t ui32Value)
{
    HWREG(HIB_BASE + ui32Register) = ui32Value;
    _HibernateWriteComplete();
}

// Sets bits of HIB_CONTROL (read, OR, write back) and waits.
__attribute__((noinline)) void ControlBitsSet(std::uint32_t ui32Bits)
{
    WriteAndWait(HIB_CONTROL, HWREG(HIB_BASE + HIB_CONTROL) | ui32Bits);
}

// The time word of psTime in the hour format the calendar now holds. Only
// seconds and minutes are masked to their fields: the caller keeps the hour in
// range.
std::uint32_t TimeWord(const tm* psTime)
{
    std::uint32_t ui32Time = (static_cast<std::uint32_t>(psTime->tm_sec) & HIB_CAL_TIME_SECONDS_MASK) |
                             ((static_cast<std::uint32_t>(psTime->tm_min) << HIB_CAL_TIME_MINUTES_SHIFT) &
                              HIB_CAL_TIME_MINUTES_MASK);
    std::int32_t i32Hour = psTime->tm_hour;
    if (!(HWREG(HIB_BASE + HIB_CAL_CONTROL) & HIB_CAL_CONTROL_24HOUR))
    {
        if (i32Hour == HIB_CAL_HOUR_ANY)
        {
            i32Hour = static_cast<std::int32_t>(HIB_CAL_TIME_HOURS_MASK >> HIB_CAL_TIME_HOURS_SHIFT);
        }
        else if (i32Hour >= HIB_CAL_HOURS_PER_HALF_DAY)
        {
            i32Hour -= HIB_CAL_HOURS_PER_HALF_DAY;
            ui32Time |= HIB_CAL_TIME_PM;
        }
    }
    return ui32Time | (static_cast<std::uint32_t>(i32Hour) << HIB_CAL_TIME_HOURS_SHIFT);
}

// Day, month, year and weekday are combined unmasked: the caller keeps them
// in range.
std::uint32_t DateWord(const tm* psTime)
{
    return static_cast<std::uint32_t>(psTime->tm_mday) |
           (static_cast<std::uint32_t>(psTime->tm_mon + HIB_CAL_MONTH_OFFSET) << HIB_CAL_DATE_MONTH_SHIFT) |
           (static_cast<std::uint32_t>(psTime->tm_year - HIB_CAL_YEAR_OFFSET) << HIB_CAL_DATE_YEAR_SHIFT) |
           (static_cast<std::uint32_t>(psTime->tm_wday) << HIB_CAL_DATE_WEEKDAY_SHIFT);
}

// Loads the running calendar through its load registers, behind the write
// lock: the device takes the loads only while the lock holds its key.
void _HibernateCalendarSet(const tm* psTime)
{
    const std::uint32_t ui32Time = TimeWord(psTime);
    const std::uint32_t ui32Date = DateWord(psTime);

    WriteAndWait(HIB_WRITE_LOCK, HIB_WRITE_LOCK_KEY);
    WriteAndWait(HIB_CAL_LOAD_TIME, ui32Time);
    WriteAndWait(HIB_CAL_LOAD_DATE, ui32Date);
    WriteAndWait(HIB_WRITE_LOCK, 0);
}

// Reads the calendar register until its valid flag is set; returns that value.
std::uint32_t ValidRead(std::uint32_t ui32Register)
{
    std::uint32_t ui32Value;
    do
    {
        ui32Value = HWREG(HIB_BASE + ui32Register);
    } while (!(ui32Value & HIB_CAL_VALID));
    return ui32Value;
}
}  // namespace

// The module runs from its own 32.768 kHz clock; the system clock is not needed.
void HibernateEnableExpClk(std::uint32_t)
{
    ControlBitsSet(HIB_CONTROL_CLOCK_ENABLE);
}

void HibernateClockConfig(std::uint32_t ui32Config)
{
    std::uint32_t ui32HIBCtl = HWREG(HIB_BASE + HIB_CONTROL) & ~HIB_CONTROL_CLOCK_CONFIG_MASK;
    ui32HIBCtl |= ui32Config & HIB_CONTROL_CLOCK_CONFIG_MASK;
    if (ui32Config & HIB_CONTROL_CLOCK_CONFIG_BIT19)
    {
        ui32HIBCtl |= HIB_CONTROL_CLOCK_ENABLE;
    }
    WriteAndWait(HIB_CONTROL, ui32HIBCtl);

    // Only the TM4C129 class has the clock-control register. Its write is
    // the last access and is not waited for.
    if ((HWREG(SYSCTL_BASE + SYSCTL_DEVICE_ID0) & SYSCTL_DEVICE_ID0_CLASS_MASK) ==
        SYSCTL_DEVICE_ID0_CLASS_TM4C129)
    {
        HWREG(HIB_BASE + HIB_CLOCK_CONTROL) = ui32Config & HIB_CLOCK_CONTROL_MASK;
    }
}

void HibernateRTCEnable()
{
    ControlBitsSet(HIB_CONTROL_RTC_ENABLE);
}

void HibernateCounterMode(std::uint32_t ui32Config)
{
    WriteAndWait(HIB_CAL_CONTROL, ui32Config);
}

void HibernateCalendarSet(const tm* psTime)
{
    _HibernateCalendarSet(psTime);
}

// The date is read before and after the time: a date that changed in between
// (midnight passed) could pair the time with the wrong day, so the read fails
// and leaves the record as it was.
int HibernateCalendarGet(tm* psTime)
{
    const std::uint32_t ui32Date = ValidRead(HIB_CAL_DATE);
    const std::uint32_t ui32Time = ValidRead(HIB_CAL_TIME);
    if (HWREG(HIB_BASE + HIB_CAL_DATE) != ui32Date)
    {
        return -1;
    }

    psTime->tm_sec = static_cast<int>(ui32Time & HIB_CAL_TIME_SECONDS_MASK);
    psTime->tm_min = static_cast<int>((ui32Time & HIB_CAL_TIME_MINUTES_MASK) >> HIB_CAL_TIME_MINUTES_SHIFT);
    psTime->tm_hour = static_cast<int>((ui32Time & HIB_CAL_TIME_HOURS_MASK) >> HIB_CAL_TIME_HOURS_SHIFT);
    psTime->tm_mday = static_cast<int>(ui32Date & HIB_CAL_DATE_DAY_MASK);
    psTime->tm_mon =
        static_cast<int>((ui32Date & HIB_CAL_DATE_MONTH_MASK) >> HIB_CAL_DATE_MONTH_SHIFT) - HIB_CAL_MONTH_OFFSET;
    psTime->tm_year =
        static_cast<int>((ui32Date & HIB_CAL_DATE_YEAR_MASK) >> HIB_CAL_DATE_YEAR_SHIFT) + HIB_CAL_YEAR_OFFSET;
    psTime->tm_wday = static_cast<int>((ui32Date & HIB_CAL_DATE_WEEKDAY_MASK) >> HIB_CAL_DATE_WEEKDAY_SHIFT);

    if (!(HWREG(HIB_BASE + HIB_CAL_CONTROL) & HIB_CAL_CONTROL_24HOUR) && (ui32Time & HIB_CAL_TIME_PM))
    {
        psTime->tm_hour += HIB_CAL_HOURS_PER_HALF_DAY;
    }
    return 0;
}
