// The hibernation module model alone: write-complete timing, the write lock,
// calendar loads, the calendar counting in simulated time and its encodings.
#include "peripherals/hibernation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace {

using namespace std::chrono;
using sim::Hibernation;
using sim::SimTime;

constexpr std::uint32_t kWriteComplete = 0x80000000;
constexpr std::uint32_t kValid = 0x80000000;
constexpr std::uint32_t kPm = 0x00400000;
constexpr std::uint32_t kModuleClockAndRtc = 0x00000041;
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

TEST_F(HibernationTest, EveryRegisterWriteDropsWriteCompleteForTheWriteDelay)
{
    EXPECT_EQ(read(Hibernation::kControl), kWriteComplete);
    for (std::uint32_t offset :
         {Hibernation::kControl, Hibernation::kCalControl, Hibernation::kCalTime, Hibernation::kCalDate,
          Hibernation::kCalLoadTime, Hibernation::kCalLoadDate, Hibernation::kWriteLock,
          Hibernation::kClockControl}) {
        SCOPED_TRACE(hib.register_name(offset));
        now += milliseconds(1);
        const SimTime written = now;
        write(offset, 0);
        EXPECT_FALSE(write_complete());
        EXPECT_EQ(hib.next_event(now), written + microseconds(100));
        now = written + microseconds(100) - SimTime{1};
        EXPECT_FALSE(write_complete());
        now = written + microseconds(100);
        EXPECT_TRUE(write_complete());
        EXPECT_EQ(hib.next_event(now), std::nullopt);
    }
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
    struct Case {
        std::uint32_t control;
        std::uint32_t cal_control;
        bool counts;
    };
    for (const Case& c : {Case{0x41, 0x5, true}, Case{0x40, 0x5, false}, Case{0x01, 0x5, false},
                          Case{0x41, 0x4, false}, Case{0x41, 0x1, true}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.control << " " << c.cal_control);
        write(Hibernation::kControl, c.control);
        write(Hibernation::kCalControl, c.cal_control);
        hib.set_calendar(at(2018y / November / 24, 13h, 38min, 0s), now);
        now += seconds(3);
        EXPECT_EQ(hib.calendar_counting(), c.counts);
        EXPECT_EQ(hib.calendar(now), at(2018y / November / 24, 13h, 38min, c.counts ? 3s : 0s));
        EXPECT_EQ(read(Hibernation::kCalTime) & kValid, c.counts ? kValid : 0);
        EXPECT_EQ(read(Hibernation::kCalDate) & kValid, c.counts ? kValid : 0);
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
    const std::pair<std::uint32_t, const char*> registers[] = {
        {0x010, "HIB_CONTROL"},       {0x300, "HIB_CAL_CONTROL"},   {0x310, "HIB_CAL_TIME"},
        {0x314, "HIB_CAL_DATE"},      {0x320, "HIB_CAL_LOAD_TIME"}, {0x324, "HIB_CAL_LOAD_DATE"},
        {0x360, "HIB_WRITE_LOCK"},    {0xFC8, "HIB_CLOCK_CONTROL"},
    };
    for (const auto& [offset, name] : registers) {
        EXPECT_EQ(hib.register_name(offset), name);
        EXPECT_TRUE(hib.read(offset, now).has_value()) << name;
    }
    for (std::uint32_t offset : {0x008u, 0x070u, 0x318u, 0xFFCu}) {
        EXPECT_EQ(hib.register_name(offset), "");
        EXPECT_EQ(hib.read(offset, now), 0u);
        EXPECT_TRUE(hib.write(offset, 0, now));
    }
    EXPECT_EQ(hib.log().notes().size(), 8u);  // each reserved access noted
    EXPECT_TRUE(write_complete());  // writes to reserved offsets reach no register
}

}  // namespace
