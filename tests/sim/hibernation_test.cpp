// The hibernation module model alone: write-complete timing, the write lock,
// calendar loads, the calendar counting in simulated time and its encodings.
#include "peripherals/hibernation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "harness/harness.hpp"
#include "peripherals/system_control.hpp"

namespace {

using namespace std::chrono;
using sim::Hibernation;
using sim::SimTime;

constexpr std::uint32_t kWriteComplete = 0x80000000;
constexpr std::uint32_t kValid = 0x80000000;
constexpr std::uint32_t kPm = 0x00400000;
constexpr std::uint32_t kModuleClockAndRtc = 0x00000041;
constexpr std::uint32_t kModuleClock = 0x00000040;
constexpr std::uint32_t kRtc = 0x00000001;
constexpr std::uint32_t kCalendar24Hour = 0x5;
constexpr std::uint32_t kCalendar12Hour = 0x1;

constexpr std::uint32_t time_word(unsigned hour, unsigned minute, unsigned second)
{
    return hour << 16 | minute << 8 | second;
}

constexpr std::uint32_t date_word(unsigned year, unsigned month, unsigned day, unsigned weekday)
{
    return weekday << 24 | (year - 2000) << 16 | month << 8 | day;
}

sys_seconds at(year_month_day date, hours h, minutes m, seconds s)
{
    return sys_days{date} + h + m + s;
}

class HibernationTest : public ::testing::Test {
protected:
    void write(std::uint32_t offset, std::uint32_t value)
    {
        ASSERT_TRUE(hib.write(offset, value, now)) << "offset 0x" << std::hex << offset;
    }
    std::uint32_t read(std::uint32_t offset)
    {
        const auto value = hib.read(offset, now);
        EXPECT_TRUE(value.has_value()) << "offset 0x" << std::hex << offset;
        return value.value_or(0);
    }
    bool write_complete() { return read(Hibernation::kControl) & kWriteComplete; }

    // Module clock and RTC on, calendar mode in the given hour format.
    void start_calendar(std::uint32_t format = kCalendar24Hour)
    {
        write(Hibernation::kControl, kModuleClockAndRtc);
        write(Hibernation::kCalControl, format);
    }
    void load(std::uint32_t time, std::uint32_t date)
    {
        write(Hibernation::kWriteLock, Hibernation::kWriteLockKey);
        write(Hibernation::kCalLoadTime, time);
        write(Hibernation::kCalLoadDate, date);
        write(Hibernation::kWriteLock, 0);
    }

    Hibernation hib{Hibernation::Config{.write_delay = microseconds(100)}};
    SimTime now{0};
};

// ---- Write complete ----------------------------------------------------------

TEST_F(HibernationTest, EverySlowRegisterWriteDropsWriteCompleteForTheWriteDelay)
{
    EXPECT_EQ(read(Hibernation::kControl), kWriteComplete);
    for (std::uint32_t offset :
         {Hibernation::kControl, Hibernation::kRtcLoad, Hibernation::kCalControl, Hibernation::kCalTime,
          Hibernation::kCalDate, Hibernation::kCalLoadTime, Hibernation::kCalLoadDate, Hibernation::kWriteLock,
          Hibernation::kData + 0x3C}) {
        SCOPED_TRACE(hib.register_name(offset));
        now += milliseconds(1);
        const SimTime written = now;
        write(offset, offset == Hibernation::kControl ? kModuleClock : 0);  // the clock keeps running
        EXPECT_FALSE(write_complete());
        EXPECT_EQ(hib.next_event(now), written + microseconds(100));
        now = written + microseconds(100) - SimTime{1};
        EXPECT_FALSE(write_complete());
        now = written + microseconds(100);
        EXPECT_TRUE(write_complete());
        EXPECT_EQ(hib.next_event(now), std::nullopt);
    }
    ASSERT_EQ(hib.log().notes().size(), 2u) << "the two read-only registers, and no write while low";
    EXPECT_EQ(hib.log().notes()[0].message, "write to the read-only register HIB_CAL_TIME");
}

// HIB_CLOCK_CONTROL sits on the module's system-clock side: its write needs
// no write-complete and does not drop it. So the driver's one write that is
// not waited for (HibernateClockConfig's, right before HibernateRTCEnable's
// control write) is legal.
TEST_F(HibernationTest, ClockControlIsTakenAtOnceAndLeavesWriteCompleteAlone)
{
    write(Hibernation::kControl, kModuleClock);
    EXPECT_FALSE(write_complete());
    write(Hibernation::kClockControl, 0x3);  // while write-complete is low: still legal
    EXPECT_EQ(read(Hibernation::kClockControl), 0x3u);
    now = microseconds(100);
    EXPECT_TRUE(write_complete());
    write(Hibernation::kClockControl, 0);
    EXPECT_TRUE(write_complete());
    write(Hibernation::kControl, kModuleClockAndRtc);  // straight after it
    EXPECT_TRUE(hib.log().notes().empty());
}

TEST_F(HibernationTest, AWriteWhileWriteCompleteIsLowIsMisuseNamingTheRegister)
{
    write(Hibernation::kControl, kModuleClock);
    now = microseconds(50);
    write(Hibernation::kCalControl, kCalendar24Hour);  // noted, and taken: the delay starts again
    EXPECT_EQ(read(Hibernation::kCalControl), kCalendar24Hour);
    ASSERT_EQ(hib.log().notes().size(), 1u);
    EXPECT_EQ(hib.log().notes()[0].kind, sim::GuestEventKind::Misuse);
    EXPECT_EQ(hib.log().notes()[0].message, "write to HIB_CAL_CONTROL while write-complete (HIB_CONTROL bit 31) is low");
    EXPECT_EQ(hib.next_event(now), microseconds(150));

    hib.log().set_policy(sim::GuestEventKind::Misuse, sim::GuestPolicy::Fault);
    EXPECT_FALSE(hib.write(Hibernation::kCalControl, kCalendar12Hour, now)) << "refused under the strict policy";
    EXPECT_EQ(read(Hibernation::kCalControl), kCalendar24Hour);
}

// Write-complete and the count follow the module clock: the oscillator runs
// a start-up time after the enable, writes are taken on it, and with the
// enable clear nothing takes a write.
TEST(HibernationClock, WritesAndTheCountWaitForTheOscillator)
{
    constexpr SimTime kStartup = milliseconds(400);
    Hibernation hib{Hibernation::Config{.write_delay = microseconds(100), .oscillator_startup = kStartup}};
    const auto complete = [&](SimTime at) { return (*hib.read(Hibernation::kControl, at) & kWriteComplete) != 0; };

    ASSERT_TRUE(hib.write(Hibernation::kControl, kModuleClockAndRtc, SimTime{0}));
    EXPECT_EQ(hib.next_event(SimTime{0}), kStartup) << "the oscillator starts";
    EXPECT_FALSE(complete(kStartup + microseconds(100) - SimTime{1}));
    EXPECT_TRUE(complete(kStartup + microseconds(100)));
    EXPECT_EQ(hib.calendar(kStartup), hib.calendar(SimTime{0})) << "nothing counted before the oscillator ran";
    EXPECT_EQ(hib.calendar(kStartup + seconds(2)), hib.calendar(SimTime{0}) + seconds(2));

    ASSERT_TRUE(hib.write(Hibernation::kControl, kRtc, seconds(5)));  // taken by the running clock, which stops
    EXPECT_TRUE(complete(seconds(5) + microseconds(100)));
    ASSERT_TRUE(hib.write(Hibernation::kCalControl, kCalendar24Hour, seconds(6)));
    EXPECT_FALSE(complete(seconds(100))) << "no clock takes the write";
    EXPECT_EQ(hib.calendar(seconds(100)), hib.calendar(seconds(5)));
}

TEST_F(HibernationTest, WriteDuringAPendingWriteRestartsTheDelay)
{
    write(Hibernation::kControl, 0x40);
    now = microseconds(60);
    write(Hibernation::kControl, 0x41);
    now = microseconds(159);
    EXPECT_FALSE(write_complete());
    now = microseconds(160);
    EXPECT_TRUE(write_complete());
}

TEST(HibernationDefaults, WriteCompleteTakesThreePeriodsOfTheSlowClock)
{
    Hibernation hib;
    ASSERT_TRUE(hib.write(Hibernation::kControl, 0x40, SimTime{0}));
    EXPECT_EQ(*hib.read(Hibernation::kControl, microseconds(91)), 0x40u);
    EXPECT_EQ(*hib.read(Hibernation::kControl, microseconds(92)), 0x40u | kWriteComplete);
}

TEST_F(HibernationTest, ControlKeepsItsBitsButNotTheWrittenFlag)
{
    write(Hibernation::kControl, 0xFFFFFFFF);
    EXPECT_EQ(read(Hibernation::kControl), 0x7FFFFFFFu);
    now = milliseconds(1);
    EXPECT_EQ(read(Hibernation::kControl), 0xFFFFFFFFu);
    write(Hibernation::kClockControl, 0x3);
    EXPECT_EQ(read(Hibernation::kClockControl), 0x3u);
}

TEST_F(HibernationTest, HeldWriteCompleteRisesOnlyWhenTheHoldEnds)
{
    hib.hold_write_complete_low(milliseconds(5));
    write(Hibernation::kControl, 0x40);
    now = milliseconds(1);
    EXPECT_FALSE(write_complete());
    EXPECT_EQ(hib.next_event(now), milliseconds(5));
    now = milliseconds(5);
    EXPECT_TRUE(write_complete());

    hib.hold_write_complete_low(Hibernation::kForever);
    now = hours(24 * 100);
    EXPECT_FALSE(write_complete());
    EXPECT_EQ(hib.next_event(now), std::nullopt);
}

// ---- Lock and loads ----------------------------------------------------------

TEST_F(HibernationTest, LoadRegistersTakeWritesOnlyWhileTheLockHoldsTheKey)
{
    start_calendar();
    hib.set_calendar(at(2018y / November / 24, 13h, 38min, 0s), now);
    const sys_seconds before = hib.calendar(now);
    for (std::uint32_t lock : {0u, Hibernation::kWriteLockKey + 1, Hibernation::kWriteLockKey & 0xFFFF}) {
        SCOPED_TRACE(lock);
        write(Hibernation::kWriteLock, lock);
        write(Hibernation::kCalLoadTime, time_word(1, 2, 3));
        write(Hibernation::kCalLoadDate, date_word(2019, 1, 2, 3));
        EXPECT_EQ(hib.calendar(now), before);
        EXPECT_EQ(read(Hibernation::kCalLoadTime), 0u);
        EXPECT_EQ(read(Hibernation::kCalLoadDate), 0u);
    }
    load(time_word(1, 2, 3), date_word(2019, 1, 2, 3));
    EXPECT_EQ(hib.calendar(now), at(2019y / January / 2, 1h, 2min, 3s));
    EXPECT_EQ(read(Hibernation::kCalLoadTime), time_word(1, 2, 3));
    EXPECT_EQ(read(Hibernation::kWriteLock), 0u);
}

TEST_F(HibernationTest, StartRecordReadsBackWithValidFlags)
{
    start_calendar();
    load(0x000D2600, 0x06120B18);
    EXPECT_EQ(read(Hibernation::kCalTime), 0x800D2600u);
    EXPECT_EQ(read(Hibernation::kCalDate), 0x86120B18u);
}

TEST_F(HibernationTest, EachLoadReplacesItsHalfOfTheRunningCalendar)
{
    start_calendar();
    hib.set_calendar(at(2018y / November / 24, 13h, 38min, 0s), now);
    write(Hibernation::kWriteLock, Hibernation::kWriteLockKey);

    now = milliseconds(10'700);  // 13:38:10 and 0.7 s into the second
    write(Hibernation::kCalLoadDate, date_word(2019, 3, 4, 1));
    EXPECT_EQ(hib.calendar(now), at(2019y / March / 4, 13h, 38min, 10s));
    now = milliseconds(11'000);  // the date load kept the divider's phase
    EXPECT_EQ(hib.calendar(now), at(2019y / March / 4, 13h, 38min, 11s));

    now = milliseconds(11'300);
    write(Hibernation::kCalLoadTime, time_word(9, 5, 7));
    EXPECT_EQ(hib.calendar(now), at(2019y / March / 4, 9h, 5min, 7s));
    now = milliseconds(12'299);  // the time load restarted the divider
    EXPECT_EQ(hib.calendar(now), at(2019y / March / 4, 9h, 5min, 7s));
    now = milliseconds(12'300);
    EXPECT_EQ(hib.calendar(now), at(2019y / March / 4, 9h, 5min, 8s));
    EXPECT_EQ(read(Hibernation::kCalDate), kValid | date_word(2019, 3, 4, 1));
}

TEST_F(HibernationTest, TwelveHourLoadsAddTwelveHoursWithThePmFlag)
{
    start_calendar(kCalendar12Hour);
    load(0x00412600, 0x06120B18);  // hour field 1 with PM: 13:38
    EXPECT_EQ(hib.calendar(now), at(2018y / November / 24, 13h, 38min, 0s));
    write(Hibernation::kCalControl, kCalendar24Hour);
    load(kPm | time_word(1, 0, 0), 0x06120B18);  // the flag means nothing in 24-hour format
    EXPECT_EQ(hib.calendar(now), at(2018y / November / 24, 1h, 0min, 0s));
}

TEST_F(HibernationTest, OutOfRangeFieldsCarryIntoTheNextUnit)
{
    start_calendar(kCalendar12Hour);
    load(0x001F0000, date_word(2019, 2, 31, 4));  // hour field all ones, 31 February
    EXPECT_EQ(hib.calendar(now), at(2019y / March / 3, 7h, 0min, 0s));  // the date load replaces the carried day
    load(time_word(0, 0, 0), date_word(2019, 13, 1, 3));
    EXPECT_EQ(hib.calendar(now), at(2020y / January / 1, 0h, 0min, 0s));
}

// ---- Counting ----------------------------------------------------------------

TEST_F(HibernationTest, CalendarCountsOnlyWithRtcModuleClockAndCalendarMode)
{
    // The RTC counts with its enable and the module clock; the calendar words
    // are valid in calendar mode only.
    struct Case {
        std::uint32_t control;
        std::uint32_t cal_control;
        bool counts;
        bool valid;
    };
    for (const Case& c : {Case{0x41, 0x5, true, true}, Case{0x40, 0x5, false, false}, Case{0x01, 0x5, false, false},
                          Case{0x41, 0x4, true, false}, Case{0x41, 0x1, true, true}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.control << " " << c.cal_control);
        write(Hibernation::kControl, c.control);
        write(Hibernation::kCalControl, c.cal_control);
        hib.set_calendar(at(2018y / November / 24, 13h, 38min, 0s), now);
        now += seconds(3);
        EXPECT_EQ(hib.calendar_counting(), c.valid);
        EXPECT_EQ(hib.calendar(now), at(2018y / November / 24, 13h, 38min, c.counts ? 3s : 0s));
        EXPECT_EQ(read(Hibernation::kCalTime) & kValid, c.valid ? kValid : 0);
        EXPECT_EQ(read(Hibernation::kCalDate) & kValid, c.valid ? kValid : 0);
    }
}

TEST_F(HibernationTest, StoppedCalendarKeepsThePartOfASecondItHadCounted)
{
    start_calendar();
    hib.set_calendar(at(2018y / November / 24, 13h, 38min, 0s), now);
    now = milliseconds(1'600);
    write(Hibernation::kControl, 0x40);  // RTC off
    now = seconds(100);
    EXPECT_EQ(hib.calendar(now), at(2018y / November / 24, 13h, 38min, 1s));
    write(Hibernation::kControl, kModuleClockAndRtc);
    now = milliseconds(100'399);
    EXPECT_EQ(hib.calendar(now), at(2018y / November / 24, 13h, 38min, 1s));
    now = milliseconds(100'400);
    EXPECT_EQ(hib.calendar(now), at(2018y / November / 24, 13h, 38min, 2s));
}

TEST_F(HibernationTest, CalendarWordsRollOverMinutesHoursDaysMonthsAndYears)
{
    struct Case {
        const char* what;
        sys_seconds start;
        SimTime run;
        std::uint32_t time;
        std::uint32_t date;
    };
    const Case cases[] = {
        {"minute", at(2018y / November / 24, 13h, 38min, 59s), seconds(1), time_word(13, 39, 0),
         date_word(2018, 11, 24, 6)},
        {"hour", at(2018y / November / 24, 13h, 59min, 59s), seconds(1), time_word(14, 0, 0),
         date_word(2018, 11, 24, 6)},
        {"midnight", at(2018y / November / 24, 23h, 59min, 59s), seconds(1), time_word(0, 0, 0),
         date_word(2018, 11, 25, 0)},
        {"30-day month", at(2018y / April / 30, 23h, 59min, 59s), seconds(1), time_word(0, 0, 0),
         date_word(2018, 5, 1, 2)},
        {"28 Feb, leap year", at(2020y / February / 28, 23h, 59min, 59s), seconds(1), time_word(0, 0, 0),
         date_word(2020, 2, 29, 6)},
        {"29 Feb", at(2020y / February / 29, 23h, 59min, 59s), seconds(1), time_word(0, 0, 0),
         date_word(2020, 3, 1, 0)},
        {"28 Feb, common year", at(2019y / February / 28, 23h, 59min, 59s), seconds(1), time_word(0, 0, 0),
         date_word(2019, 3, 1, 5)},
        {"year end", at(2018y / December / 31, 23h, 59min, 59s), seconds(1), time_word(0, 0, 0),
         date_word(2019, 1, 1, 2)},
        {"90 days over a leap day", at(2019y / December / 15, 10h, 0min, 0s),
         hours(24 * 90 + 1) + minutes(2) + seconds(3), time_word(11, 2, 3), date_word(2020, 3, 14, 6)},
        {"just before the second", at(2018y / November / 24, 13h, 38min, 0s), seconds(1) - SimTime{1},
         time_word(13, 38, 0), date_word(2018, 11, 24, 6)},
    };
    start_calendar();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hib.set_calendar(c.start, now);
        now += c.run;
        EXPECT_EQ(read(Hibernation::kCalTime), kValid | c.time);
        EXPECT_EQ(read(Hibernation::kCalDate), kValid | c.date);
    }
}

TEST_F(HibernationTest, DayOfWeekCountsOnFromTheLoadedValue)
{
    start_calendar();
    load(time_word(23, 59, 59), date_word(2018, 11, 24, 2));  // not the date's own weekday
    now = seconds(1);
    EXPECT_EQ(read(Hibernation::kCalDate), kValid | date_word(2018, 11, 25, 3));
}

TEST_F(HibernationTest, TwelveHourFormatEncodesHoursZeroToElevenWithPmFlag)
{
    struct Case {
        hours hour;
        std::uint32_t field;
        bool pm;
    };
    write(Hibernation::kControl, kModuleClockAndRtc);
    for (const Case& c : {Case{0h, 0, false}, Case{11h, 11, false}, Case{12h, 0, true},
                          Case{13h, 1, true}, Case{23h, 11, true}}) {
        SCOPED_TRACE(c.hour.count());
        hib.set_calendar(at(2018y / November / 24, c.hour, 5min, 6s), now);
        write(Hibernation::kCalControl, kCalendar12Hour);
        EXPECT_EQ(read(Hibernation::kCalTime), kValid | (c.pm ? kPm : 0) | time_word(c.field, 5, 6));
        write(Hibernation::kCalControl, kCalendar24Hour);  // the format applies at each read
        EXPECT_EQ(read(Hibernation::kCalTime), kValid | time_word(static_cast<unsigned>(c.hour.count()), 5, 6));
    }
}

TEST_F(HibernationTest, TwelveHourFormatRollsOverNoonAndMidnight)
{
    start_calendar(kCalendar12Hour);
    hib.set_calendar(at(2018y / November / 24, 11h, 59min, 59s), now);
    now += seconds(1);
    EXPECT_EQ(read(Hibernation::kCalTime), kValid | kPm | time_word(0, 0, 0));
    hib.set_calendar(at(2018y / November / 24, 23h, 59min, 59s), now);
    now += seconds(1);
    EXPECT_EQ(read(Hibernation::kCalTime), kValid | time_word(0, 0, 0));
    EXPECT_EQ(read(Hibernation::kCalDate), kValid | date_word(2018, 11, 25, 0));
}

// ---- Test controls -----------------------------------------------------------

TEST_F(HibernationTest, HeldValidFlagsStayLowWhileTheCalendarCounts)
{
    start_calendar();
    hib.hold_time_valid_low(milliseconds(5));
    hib.hold_date_valid_low(Hibernation::kForever);
    now = milliseconds(4);
    EXPECT_EQ(read(Hibernation::kCalTime) & kValid, 0u);
    EXPECT_EQ(hib.next_event(now), milliseconds(5));
    now = milliseconds(5);
    EXPECT_EQ(read(Hibernation::kCalTime) & kValid, kValid);
    now = hours(24 * 100);
    EXPECT_EQ(read(Hibernation::kCalDate) & kValid, 0u);
    EXPECT_EQ(hib.calendar(now), sys_days{2000y / January / 1} + hours(24 * 100));
}

TEST_F(HibernationTest, DateChangesToTheNextDayAfterTheGivenNumberOfReads)
{
    start_calendar();
    load(0x000D2600, 0x06120B18);
    hib.change_date_after_reads(2);
    EXPECT_EQ(read(Hibernation::kCalDate), 0x86120B18u);
    EXPECT_EQ(read(Hibernation::kCalTime), 0x800D2600u);
    EXPECT_EQ(read(Hibernation::kCalDate), 0x86120B18u);
    EXPECT_EQ(read(Hibernation::kCalTime), kValid | time_word(0, 0, 0));
    EXPECT_EQ(read(Hibernation::kCalDate), kValid | date_word(2018, 11, 25, 0));
    EXPECT_EQ(read(Hibernation::kCalDate), kValid | date_word(2018, 11, 25, 0));  // one change only
    EXPECT_THROW(hib.change_date_after_reads(0), std::invalid_argument);
}

TEST_F(HibernationTest, ForcedWordsReadAsGivenUntilReleased)
{
    start_calendar();
    hib.force_words(0x804D2600, 0x06120B18);
    now = seconds(5);
    EXPECT_EQ(read(Hibernation::kCalTime), 0x804D2600u);
    EXPECT_EQ(read(Hibernation::kCalDate), 0x06120B18u);
    hib.release_words();
    EXPECT_EQ(read(Hibernation::kCalTime), kValid | time_word(0, 0, 5));
    EXPECT_EQ(read(Hibernation::kCalDate), kValid | date_word(2000, 1, 1, 6));
}

// ---- Decoding ----------------------------------------------------------------

TEST_F(HibernationTest, NamesEveryRegisterAndNotesReservedOffsets)
{
    struct Named {
        std::uint32_t offset;
        const char* name;
        std::uint32_t reset;
    };
    const Named registers[] = {
        {0x000, "HIB_RTC_COUNTER", 946'684'800},  // 2000-01-01 00:00:00 in seconds since 1970
        {0x004, "HIB_RTC_MATCH0", 0},          {0x00C, "HIB_RTC_LOAD", 0},
        {0x010, "HIB_CONTROL", kWriteComplete}, {0x014, "HIB_INT_MASK", 0},
        {0x018, "HIB_RAW_INT_STATUS", 0},      {0x01C, "HIB_MASKED_INT_STATUS", 0},
        {0x020, "HIB_INT_CLEAR", 0},           {0x024, "HIB_RTC_TRIM", 0x7FFF},
        {0x028, "HIB_RTC_SUBSECONDS", 0},      {0x02C, "HIB_IO", 0},
        {0x030, "HIB_DATA0", 0},               {0x06C, "HIB_DATA15", 0},
        {0x300, "HIB_CAL_CONTROL", 0},         {0x310, "HIB_CAL_TIME", 0},
        {0x314, "HIB_CAL_DATE", 0x06000101},   {0x320, "HIB_CAL_LOAD_TIME", 0},
        {0x324, "HIB_CAL_LOAD_DATE", 0},       {0x330, "HIB_CAL_MATCH_TIME", 0},
        {0x334, "HIB_CAL_MATCH_DATE", 0},      {0x360, "HIB_WRITE_LOCK", 0},
        {0x400, "HIB_TAMPER_CTRL", 0},         {0x404, "HIB_TAMPER_STATUS", 0},
        {0x410, "HIB_TAMPER_IO0", 0},          {0x41C, "HIB_TAMPER_IO3", 0},
        {0x4E0, "HIB_TAMPER_LOG0", 0},         {0x4FC, "HIB_TAMPER_LOG7", 0},
        {0xFC0, "HIB_PERIPH_PROPERTIES", 0x3}, {0xFC8, "HIB_CLOCK_CONTROL", 0},
    };
    for (const Named& r : registers) {
        EXPECT_EQ(hib.register_name(r.offset), r.name);
        EXPECT_EQ(hib.read(r.offset, now), r.reset) << r.name;
    }
    EXPECT_TRUE(hib.log().notes().empty());
    for (std::uint32_t offset : {0x008u, 0x070u, 0x318u, 0xFFCu}) {
        EXPECT_EQ(hib.register_name(offset), "");
        EXPECT_EQ(hib.read(offset, now), 0u);
        EXPECT_TRUE(hib.write(offset, 0, now));
    }
    EXPECT_EQ(hib.log().notes().size(), 8u);  // each reserved access noted
    EXPECT_TRUE(write_complete());  // writes to reserved offsets reach no register
}

// In counter mode the RTC alarm rises at the instant the count reaches
// HIB_RTC_MATCH0 with the sub-second count at its match value (one of the
// module's events), stays until cleared, and drives the line when unmasked.
TEST_F(HibernationTest, TheRtcAlarmRisesWhenTheCountReachesMatchZero)
{
    constexpr std::uint32_t kRawStatus = 0x018, kMask = 0x014, kMatch0 = 0x004, kAlarm = 1u << 0;
    write(Hibernation::kControl, kModuleClockAndRtc);
    now = microseconds(100);
    write(Hibernation::kRtcLoad, 100);
    now = microseconds(200);
    write(kMatch0, 102);
    now = microseconds(300);
    write(Hibernation::kRtcSubSeconds, 0x4000u << 16);  // half a second
    now = microseconds(400);
    write(kMask, kAlarm);

    // Step from event to event up to the alarm.
    std::optional<SimTime> alarm;
    for (int step = 0; step < 8 && !alarm; ++step) {
        const auto next = hib.next_event(now);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(read(kRawStatus) & kAlarm, 0u) << "before " << sim::format_time(*next);
        now = *next;
        if (read(kRawStatus) & kAlarm) alarm = now;
    }
    ASSERT_TRUE(alarm.has_value()) << "no alarm";
    EXPECT_EQ(read(Hibernation::kRtcCounter), 102u);
    EXPECT_EQ(read(Hibernation::kRtcSubSeconds) & 0x7FFFu, 0x4000u);
    EXPECT_TRUE(hib.interrupt_asserted(0));
    now += seconds(5);
    EXPECT_EQ(read(kRawStatus) & kAlarm, kAlarm) << "held until cleared";
    write(Hibernation::kIntClear, kAlarm);
    EXPECT_EQ(read(kRawStatus) & kAlarm, 0u);
    EXPECT_FALSE(hib.interrupt_asserted(0));
    now += seconds(5);
    EXPECT_EQ(read(kRawStatus) & kAlarm, 0u) << "the count has passed the match";
}

TEST_F(HibernationTest, CounterSubSecondsMemoryAndTheWriteCompleteInterrupt)
{
    constexpr std::uint32_t kRawStatus = 0x018, kMaskedStatus = 0x01C, kMask = 0x014;
    constexpr std::uint32_t kWriteCompleteInterrupt = 1u << 4;
    write(Hibernation::kControl, kModuleClockAndRtc);
    EXPECT_EQ(read(kRawStatus), 0u) << "the write is not taken yet";
    now = microseconds(100);
    EXPECT_EQ(read(kRawStatus), kWriteCompleteInterrupt);
    EXPECT_FALSE(hib.interrupt_asserted(0)) << "masked: the line to the core stays low";
    write(kMask, kWriteCompleteInterrupt);
    now = microseconds(200);
    EXPECT_EQ(read(kMaskedStatus), kWriteCompleteInterrupt);
    EXPECT_TRUE(hib.interrupt_asserted(0));
    write(Hibernation::kIntClear, kWriteCompleteInterrupt);
    EXPECT_EQ(read(kRawStatus), 0u);
    EXPECT_FALSE(hib.interrupt_asserted(0));
    now = microseconds(300);
    EXPECT_EQ(read(kRawStatus), kWriteCompleteInterrupt) << "the clear is a write of its own";

    write(Hibernation::kRtcLoad, 1'000'000'000);  // 2001-09-09 01:46:40
    EXPECT_EQ(hib.calendar(now), sys_seconds{seconds{1'000'000'000}});
    now += milliseconds(2'250);
    EXPECT_EQ(read(Hibernation::kRtcCounter), 1'000'000'002u);
    EXPECT_EQ(read(Hibernation::kRtcSubSeconds), 32'768u / 4) << "a quarter of a second in 32.768 kHz counts";
    write(Hibernation::kRtcSubSeconds, 0x12345678);
    EXPECT_EQ(read(Hibernation::kRtcSubSeconds) & 0x7FFF0000u, 0x12340000u) << "the match half is kept";

    now += milliseconds(1);
    write(Hibernation::kData + 8, 0xCAFEF00D);
    EXPECT_EQ(read(Hibernation::kData + 8), 0xCAFEF00Du);
}

}  // namespace

// In calendar mode the RTC alarm rises when the calendar steps into the
// second of HIB_CAL_MATCH_TIME on the day of the month of
// HIB_CAL_MATCH_DATE: the same day, a later month, or never (a day no month
// has, a field out of its range).
TEST_F(HibernationTest, TheCalendarAlarmRisesAtTheMatchTimeAndDay)
{
    constexpr std::uint32_t kRawStatus = 0x018, kMatchTime = 0x330, kMatchDate = 0x334, kAlarm = 1u << 0;
    struct Case {
        const char* name;
        std::uint32_t format, time, day;
        std::optional<seconds> after;  // from 2018-11-24 13:38:00
    };
    const Case cases[] = {
        {"two seconds ahead", kCalendar24Hour, time_word(13, 38, 2), 24, seconds(2)},
        {"12-hour PM", kCalendar12Hour, time_word(1, 38, 2) | kPm, 24, seconds(2)},
        {"next month", kCalendar24Hour, time_word(13, 37, 0), 24, days(30) - minutes(1)},
        {"passed today, day 1", kCalendar24Hour, time_word(0, 0, 0), 1, days(7) - hours(13) - minutes(38)},
        {"31st: not in November", kCalendar24Hour, time_word(13, 38, 2), 31, days(37) + seconds(2)},
        {"minute 60 never", kCalendar24Hour, time_word(13, 60, 0), 24, std::nullopt},
        {"day 0 never", kCalendar24Hour, time_word(13, 38, 2), 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hib.reset();
        now = SimTime{0};
        write(Hibernation::kControl, kModuleClockAndRtc);
        now += microseconds(100);
        write(Hibernation::kCalControl, c.format);
        now += microseconds(100);
        write(kMatchTime, c.time);
        now += microseconds(100);
        write(kMatchDate, c.day);
        now += microseconds(100);
        hib.set_calendar(at(2018y / November / 24, hours(13), minutes(38), seconds(0)), now);
        const SimTime start = now;
        if (!c.after) {
            now = start + days(100);
            EXPECT_EQ(read(kRawStatus) & kAlarm, 0u);
            continue;
        }
        now = start + *c.after - SimTime{1};
        hib.advance(now);
        EXPECT_EQ(read(kRawStatus) & kAlarm, 0u);
        now = start + *c.after;
        EXPECT_EQ(read(kRawStatus) & kAlarm, kAlarm);
    }
}

// ---- On the board ---------------------------------------------------------------------

// The calendar alarm two seconds after the time is loaded wakes the core
// from WFI: its handler is entered on the cycle the calendar steps into the
// match second (the entry's 12 cycles after it), the same in both ways of
// counting.
TEST(HibernationImage, ACalendarAlarmTwoSecondsAheadWakesTheCoreFromWfi)
{
    std::vector<sim::StopInfo> stops;
    std::vector<SimTime> entries;
    for (const bool fast : {false, true}) {
        sim::Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "calendar_alarm.elf",
                       fast ? sim::MachineConfig{.fast_delay = true, .skip_polls = true} : sim::MachineConfig{});
        SimTime loaded{};
        std::uint64_t instructions_armed = 0;
        h.machine().watch_accesses([&](const sim::RegisterAccess& a) {
            if (a.write && a.address == 0x400FC320) loaded = a.time;
            if (a.write && a.address == 0x400FC014) instructions_armed = h.machine().instructions();
        });
        std::optional<SimTime> entered;
        h.machine().set_exception_sink([&](const sim::ExceptionEvent& e) {
            if (e.exception == 16 + 41 && e.kind == sim::ExceptionEvent::Kind::Entry && !entered) entered = e.time;
        });
        ASSERT_EQ(h.run_until("HibernateISR", seconds(5)).reason, sim::StopReason::ReachedAddress);
        ASSERT_TRUE(entered.has_value());
        EXPECT_EQ(*entered - loaded, seconds(2) + sim::time_of_ticks(12, 16'000'000));
        EXPECT_LT(h.machine().instructions() - instructions_armed, 20u) << "asleep until the alarm";
        const sim::StopInfo stop = h.run_for(milliseconds(10));
        EXPECT_EQ(h.read32("g_ui32Alarms"), 1u);
        EXPECT_EQ(h.read32("g_ui32AlarmTime"), kValid | time_word(13, 38, 2));
        entries.push_back(*entered);
        stops.push_back(stop);
    }
    EXPECT_EQ(entries[0], entries[1]);
    EXPECT_EQ(stops[0].cycles, stops[1].cycles);
    EXPECT_EQ(stops[0].instructions, stops[1].instructions);
}

// Hibernate, then wake by the RTC match 2 s after the count started, or by
// the WAKE pin pulled low at 1 s: the core is held powered down meanwhile
// (nothing runs, the SRAM mark is gone), the hibernation memory is kept, and
// the start after the wake finds the cause in SYSCTL_RESC (HIB), what woke
// it in the raw status (bit 0 the alarm, bit 3 the pin) and the request bit
// cleared; both ways of counting alike.
TEST(HibernationImage, HibernatesAndWakesKeepingItsMemoryButNotSram)
{
    for (const bool by_pin : {false, true}) {
        std::vector<sim::StopInfo> stops;
        for (const bool fast : {false, true}) {
            sim::Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "hibernate_wake.elf",
                           fast ? sim::MachineConfig{.fast_delay = true, .skip_polls = true} : sim::MachineConfig{});
            SimTime counting{};
            h.machine().watch_accesses([&](const sim::RegisterAccess& a) {
                if (a.write && a.address == 0x400FC010 && a.value == 0x41) counting = a.time;
            });
            const sim::StopInfo asleep = h.run_for(seconds(1));
            EXPECT_NE(asleep.where.find("RomHibernating"), std::string::npos) << asleep.report();
            EXPECT_EQ(asleep.context, "hibernating until its wake");
            const std::uint64_t instructions_hibernating = h.machine().instructions();
            if (by_pin) h.machine().board().hibernation().drive_wake_pin(false, h.machine().now());
            const sim::StopInfo stop = h.run_for(seconds(2));
            ASSERT_EQ(stop.reason, sim::StopReason::TimeLimit) << stop.report();
            EXPECT_EQ(h.read32("g_ui32Woken"), 1u);
            EXPECT_EQ(h.read32("g_ui32Causes"), sim::SystemControl::kResetHibernation);
            EXPECT_EQ(h.read32("g_ui32WakeStatus") & 0x9u, by_pin ? 0x8u : 0x1u);
            EXPECT_EQ(h.read32("g_ui32Control") & 0x2u, 0u) << "the request bit is cleared";
            EXPECT_EQ(h.read32("g_ui32Kept"), 0x12345678u);
            EXPECT_EQ(h.read32("g_ui32MarkAfter"), 0xDEADBEEFu) << "SRAM as at power-on";
            ASSERT_EQ(stop.resets.size(), 2u) << stop.report();
            EXPECT_EQ(stop.resets[0].rfind("hibernated at 0.000", 0), 0u) << stop.resets[0];
            EXPECT_EQ(stop.resets[1], by_pin ? "woken from hibernation by the WAKE pin at 1.000 s"
                                             : "woken from hibernation by the RTC alarm at " +
                                                   sim::format_short_time(counting + seconds(2)));
            EXPECT_LT(h.machine().instructions() - instructions_hibernating, 200u);
            stops.push_back(stop);
        }
        EXPECT_EQ(stops[0].resets, stops[1].resets);
        EXPECT_EQ(stops[0].cycles, stops[1].cycles);
        EXPECT_EQ(stops[0].instructions, stops[1].instructions);
    }
}

// A request nothing could wake the board from is refused and named.
TEST(HibernationModel, ARequestWithNoWakeIsMisuse)
{
    for (const std::uint32_t control : {0x02u, 0x42u}) {
        sim::Hibernation hib;
        ASSERT_TRUE(hib.write(sim::Hibernation::kControl, control, SimTime{0}));
        EXPECT_FALSE(hib.take_hibernate_request());
        ASSERT_EQ(hib.log().notes().size(), 1u);
        EXPECT_NE(hib.log().notes()[0].message.find("nothing would wake the board"), std::string::npos);
    }
}
