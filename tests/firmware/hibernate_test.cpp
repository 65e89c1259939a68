// The hibernation driver of the built image, called by name on the simulated
// board: the register writes of the start-up sequence with their
// write-complete waits, the clock configuration on both device classes, the
// calendar load behind the write lock, the read-back with its consistency
// test, and a calendar left running across day, month and year ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "harness/harness.hpp"
#include "peripherals/hibernation.hpp"

namespace {

using namespace std::chrono_literals;
using sim::Hibernation;

constexpr std::uint32_t kPeriphHibernate = 0xF0001400;
constexpr std::uint32_t kHib = 0x400FC000;  // the hibernation module on this board
constexpr std::uint32_t kDeviceId0 = 0x400FE000;

// Bit 31 of HIB_CONTROL. kValid has the same value but belongs to the two calendar words, so the
// two names are not interchangeable when reading a trace.
constexpr std::uint32_t kWriteComplete = 0x80000000;
constexpr std::uint32_t kClockEnable = 0x00000040;
constexpr std::uint32_t kValid = 0x80000000;
// Hour format as written to HIB_CAL_CONTROL. With 5 the hour is stored as 0 to 23; with 1 it is
// stored as 0 to 11 plus a PM flag, 0x00400000 in the time word.
constexpr std::uint32_t kCalendar24Hour = 5;
constexpr std::uint32_t kCalendar12Hour = 1;
// One byte per field: 0x0D is hour 13, 0x26 is minute 38, 0x00 is second 0.
constexpr std::uint32_t kStartTime = 0x000D2600;  // 13:38:00
// Weekday 6, year 0x12 = 18 counted from 2000, month 0x0B = 11 counted from 1, day 0x18 = 24. The
// same date in a Tm has year 118 and month 10.
constexpr std::uint32_t kStartDate = 0x06120B18;  // Saturday 2018-11-24

// The broken-down time record, nine ints.
struct Tm {
    // The order is the layout in guest memory: write_tm and read_tm place field i at byte 4 * i,
    // so a reordered field would have to move there too.
    int sec, min, hour, mday, mon, year, wday, yday, isdst;
    bool operator==(const Tm&) const = default;
};

// Lets gtest print a failed comparison as a date. Year and month are shifted to calendar
// numbering, so 118 and 10 appear as 2018-11.
std::ostream& operator<<(std::ostream& out, const Tm& t)
{
    return out << fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} wday {} yday {} isdst {}", t.year + 1900,
                              t.mon + 1, t.mday, t.hour, t.min, t.sec, t.wday, t.yday, t.isdst);
}

// Fields the calendar never reads or writes, and a record that no read-back produces.
constexpr int kUntouched = 0x5A5A5A5A;
// Preloaded into the record before a read, so a field the driver leaves alone comes back as
// 0x5A5A5A5A, and a failed read must return all nine fields this way.
constexpr Tm kSentinel{kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
                       kUntouched, kUntouched, kUntouched, kUntouched};

// Takes the largest unit first, the reverse of the time fields in Tm, and in raw record values:
// record(118, 10, 24, 13, 38, 0, 6) is Saturday 24 November 2018, 13:38:00. The last two fields
// are set to kUntouched so that equality also proves the driver did not write them.
Tm record(int year, int mon, int mday, int hour, int min, int sec, int wday)
{
    return {sec, min, hour, mday, mon, year, wday, kUntouched, kUntouched};
}

std::string register_name(std::uint32_t address)
{
    // Serves only as a name table, looked up by offset from kHib; it is separate from the module
    // of the simulated board.
    static const Hibernation names;
    return address == kDeviceId0 ? "SYSCTL_DEVICE_ID0" : names.register_name(address - kHib);
}

bool is_control_read(const sim::RegisterAccess& a) { return !a.write && a.address == kHib + Hibernation::kControl; }

// Whether the accesses from `first` on are a write-complete wait: reads of
// HIB_CONTROL that show the flag low at least once, up to one that shows it high.
bool is_wait(const std::vector<sim::RegisterAccess>& trace, std::size_t first)
{
    std::size_t i = first;
    while (i < trace.size() && is_control_read(trace[i]) && !(trace[i].value & kWriteComplete)) ++i;
    // At least one low read is required. A HIB_CONTROL read that is high at once is the first half
    // of a read-modify-write, and it has to stay visible as a "read" step.
    return i > first && i < trace.size() && is_control_read(trace[i]);
}

// Hibernation traffic in steps: "write REG 0x...", "read REG 0x...", and
// "wait" for each write-complete wait that follows a write.
std::vector<std::string> steps(const std::vector<sim::RegisterAccess>& trace)
{
    std::vector<std::string> steps;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        // Only reads directly after a write can form a wait. Write, low, low, high becomes "write
        // ..." and "wait": the inner loop stops on the high read, which is_wait has shown to
        // exist, and the for loop then steps past it. The number of polls therefore never affects
        // a comparison.
        if (i > 0 && trace[i - 1].write && is_wait(trace, i)) {
            while (!(trace[i].value & kWriteComplete)) ++i;
            steps.push_back("wait");
        } else {
            const sim::RegisterAccess& a = trace[i];
            steps.push_back(fmt::format("{} {} 0x{:08X}", a.write ? "write" : "read", register_name(a.address), a.value));
        }
    }
    return steps;
}

// Must format exactly as steps() does, with eight upper-case hex digits, since expected and actual
// traffic are compared as strings.
std::string write(std::string_view reg, std::uint32_t value) { return fmt::format("write {} 0x{:08X}", reg, value); }
std::string read(std::string_view reg, std::uint32_t value) { return fmt::format("read {} 0x{:08X}", reg, value); }
const std::string kWait = "wait";

// The four stores of a calendar load, each waited for.
std::vector<std::string> load_steps(std::uint32_t time, std::uint32_t date)
{
    // The order is part of the check: the key has to go in before the first load register is
    // written, and the zero that closes the lock comes after the date.
    return {write("HIB_WRITE_LOCK", Hibernation::kWriteLockKey), kWait, write("HIB_CAL_LOAD_TIME", time), kWait,
            write("HIB_CAL_LOAD_DATE", date), kWait, write("HIB_WRITE_LOCK", 0), kWait};
}

// Each test gets a new fixture object and so a new board, which keeps register contents, device id
// and held flags from leaking between tests. Helpers that write registers go over the bus, while
// expectations come from the recorded traffic or from guest memory.
class HibernateDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops on entry to main, before its body has run, so tests can make the driver calls
        // themselves from a known state.
        ASSERT_EQ(h.run_until("main").reason, sim::StopReason::ReachedAddress);
        h.call("SysCtlPeripheralEnable", {kPeriphHibernate});
        // Polls through the image's own function with a bound: up to 100 not-ready answers are
        // accepted and the next one fails the test instead of looping forever.
        for (int tries = 0; h.call("SysCtlPeripheralReady", {kPeriphHibernate}).r0 == 0; ++tries) {
            ASSERT_LT(tries, 100) << "the hibernation module never reported ready";
        }
        // The subtraction is unsigned, so an address below kHib wraps to a large number and one
        // comparison covers both ends of the 4 KiB window. The device id is let through because
        // HibernateClockConfig reads it to decide on its last write.
        h.machine().set_trace_filter(
            [](std::uint32_t address) { return address - kHib < 0x1000 || address == kDeviceId0; });
    }

    Hibernation& hib() { return h.machine().hibernation(); }

    // Calls a function of the image with the trace on and returns its traffic.
    std::vector<std::string> traced_call(std::string_view function, std::initializer_list<std::uint32_t> args)
    {
        // Clearing first and tracing only around the call keeps presets and earlier calls out of
        // the result.
        h.clear_trace();
        h.trace(true);
        const auto result = h.call(function, args);
        h.trace(false);
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void. A call that did not return is reported here, and its partial traffic is still
        // handed back.
        EXPECT_EQ(result.stop.reason, sim::StopReason::Returned) << result.stop.report();
        return steps(h.traced());
    }

    // Puts a register in a state through the bus and lets the module take the write.
    void preset(std::uint32_t offset, std::uint32_t value)
    {
        // A failed assertion leaves only this helper, not the calling test.
        ASSERT_TRUE(h.machine().bus_write(kHib + offset, value));
        // Runs the image's own wait, so the following access finds write-complete high. This is
        // why expected HIB_CONTROL reads after a preset carry bit 31.
        h.call("_HibernateWriteComplete", {});
    }
    // The module's clock runs, as HibernateEnableExpClk leaves it: writes complete.
    void start_module_clock() { preset(Hibernation::kControl, kClockEnable); }

    std::uint32_t place(const Tm& t)
    {
        // Each call takes a new block, so a record from an earlier case is never reused.
        const std::uint32_t address = h.allocate(sizeof(Tm));
        write_tm(address, t);
        return address;
    }
    void write_tm(std::uint32_t address, const Tm& t)
    {
        const int fields[] = {t.sec, t.min, t.hour, t.mday, t.mon, t.year, t.wday, t.yday, t.isdst};
        for (std::uint32_t i = 0; i < 9; ++i) h.write32(address + 4 * i, static_cast<std::uint32_t>(fields[i]));
    }
    Tm read_tm(std::uint32_t address) const
    {
        auto field = [&](std::uint32_t i) { return static_cast<int>(h.read32(address + 4 * i)); };
        return {field(0), field(1), field(2), field(3), field(4), field(5), field(6), field(7), field(8)};
    }

    // HibernateCalendarGet into a fresh record; returns its result.
    int calendar_get(Tm& into)
    {
        // The parameter goes both ways: its contents fill the guest record before the call, and
        // the record is copied back whatever the result. That is how a test can see that a failing
        // call wrote nothing.
        const std::uint32_t address = place(into);
        // The register is unsigned; the cast turns 0xFFFFFFFF into the -1 that tests compare with.
        const int result = static_cast<int>(h.call("HibernateCalendarGet", {address}).r0);
        into = read_tm(address);
        return result;
    }

    // Lets simulated time pass with the image busy in its delay loop.
    void idle_until(sim::SimTime time)
    {
        while (h.machine().now() < time) h.call("SysCtlDelay", {100'000});
    }

    sim::Harness h{sim::MachineConfig{.fast_delay = true}};
};

// ---- Module control ----------------------------------------------------------

TEST_F(HibernateDriver, ConfigureRtcWritesEachRegisterAndWaitsExceptForTheClockControl)
{
    // Taken from the board before the trace starts, so the expected read follows whatever id the
    // board reports.
    const std::uint32_t device_id = *h.machine().bus_read(kDeviceId0);
    std::vector<std::string> expected = {
        read("HIB_CONTROL", 0x80000000),          // HibernateEnableExpClk
        write("HIB_CONTROL", 0x80000040),
        kWait,
        read("HIB_CONTROL", 0x80000040),          // HibernateClockConfig(0)
        write("HIB_CONTROL", 0x80000040),
        kWait,
        read("SYSCTL_DEVICE_ID0", device_id),
        // Not waited for, and legal: HIB_CLOCK_CONTROL is on the module's
        // system-clock side, so write-complete stays high for the next write.
        write("HIB_CLOCK_CONTROL", 0),
        read("HIB_CONTROL", 0x80000040),          // HibernateRTCEnable
        write("HIB_CONTROL", 0x80000041),
        kWait,
        write("HIB_CAL_CONTROL", kCalendar24Hour),  // HibernateCounterMode(5)
        kWait,
        read("HIB_CAL_CONTROL", kCalendar24Hour),   // HibernateCalendarSet
    };
    // Uses the 24-hour words because HibernateCalendarSet reads back the format 5 stored just
    // before it.
    const std::vector<std::string> load = load_steps(kStartTime, kStartDate);
    expected.insert(expected.end(), load.begin(), load.end());

    EXPECT_EQ(traced_call("ConfigureRTC", {}), expected);
    // Holds only while less than a second has passed since the load, as the start time has second
    // 0.
    EXPECT_EQ(*h.machine().bus_read(kHib + Hibernation::kCalTime), kValid | kStartTime);
    EXPECT_EQ(*h.machine().bus_read(kHib + Hibernation::kCalDate), kValid | kStartDate);
    EXPECT_TRUE(h.machine().guest_log().notes().empty()) << "no write while write-complete is low";
}

TEST_F(HibernateDriver, ClockConfigReplacesItsControlBitsAndWritesClockControlOnTm4c129Only)
{
    struct Case {
        std::uint32_t config;
        std::uint32_t device_id;
        std::uint32_t control_before;
        std::uint32_t control_written;
        // No value means that no write may occur, which differs from 0x0, a write of zero.
        std::optional<std::uint32_t> clock_control;
    };
    // The written control word keeps the old bits except 0x000B0000, which come from config.
    // Config 0 turns 0x000B0141 into 0x141, and the read adds bit 31: 0x80000141. Clock control
    // gets the low two bits of config, so 0xFFFFFFFF gives 0x3. Every control word written here
    // has bit 6 set, so each case leaves the clock running for the next preset.
    const Case cases[] = {
        {0x00000000, 0x100A0123, 0x000B0141, 0x80000141, 0x0},  // bit 6 stays as it was
        {0x00080000, 0x100A0123, 0x00000001, 0x80080041, 0x0},  // bit 19 brings bit 6 in the same store
        {0xFFFFFFFF, 0x100A0123, 0x00000001, 0x800B0041, 0x3},
        {0x00030000, 0x100A0123, 0x00080040, 0x80030040, 0x0},
        {0xFFFFFFFF, 0x10050000, 0x00000001, 0x800B0041, std::nullopt},  // another device class
        {0xFFFFFFFF, 0x000A0000, 0x00000001, 0x800B0041, std::nullopt},  // another version field
    };
    start_module_clock();  // each preset is taken by the clock that ran before it
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("config 0x{:08X}, device 0x{:08X}", c.config, c.device_id));
        h.machine().system_control().set_device_id0(c.device_id);
        preset(Hibernation::kControl, c.control_before);
        // All ones beforehand, so a value merged with the old contents could not come out as 0x0
        // or 0x3.
        preset(Hibernation::kClockControl, 0xFFFFFFFF);
        std::vector<std::string> expected = {read("HIB_CONTROL", kWriteComplete | c.control_before),
                                             write("HIB_CONTROL", c.control_written), kWait,
                                             read("SYSCTL_DEVICE_ID0", c.device_id)};
        // No kWait follows, because this store is not waited for.
        if (c.clock_control) expected.push_back(write("HIB_CLOCK_CONTROL", *c.clock_control));
        EXPECT_EQ(traced_call("HibernateClockConfig", {c.config}), expected);
    }
}

TEST_F(HibernateDriver, SetBitOperationsRewriteTheControlWordAndWaitWhateverTheArgument)
{
    start_module_clock();
    // Bit 17 is a bystander: it has to survive each of the rewrites below.
    preset(Hibernation::kControl, 0x00020000);  // taken by the running clock, which it stops
    struct Call {
        std::uint32_t clock;
        std::uint32_t before;
    };
    // The first call finds bit 6 clear and sets it. The later ones find it set, yet still store
    // 0x80020040 and wait, and the clock argument never shows in the traffic.
    for (const Call& c : {Call{0, 0x80020000}, Call{120'000'000, 0x80020040}, Call{0xFFFFFFFF, 0x80020040}}) {
        SCOPED_TRACE(c.clock);
        EXPECT_EQ(traced_call("HibernateEnableExpClk", {c.clock}),
                  (std::vector{read("HIB_CONTROL", c.before), write("HIB_CONTROL", 0x80020040), kWait}));
    }
    // The second round starts from the result of the first, so it covers enabling a counter that
    // is already enabled.
    for (std::uint32_t before : {0x80020040u, 0x80020041u}) {
        EXPECT_EQ(traced_call("HibernateRTCEnable", {}),
                  (std::vector{read("HIB_CONTROL", before), write("HIB_CONTROL", 0x80020041), kWait}));
    }
}

TEST_F(HibernateDriver, CounterModeStoresItsArgumentWithoutReadingFirst)
{
    start_module_clock();
    // With all ones in place, an implementation that merged bits would not read back as exactly 5.
    preset(Hibernation::kCalControl, 0xFFFFFFFF);
    EXPECT_EQ(traced_call("HibernateCounterMode", {kCalendar24Hour}),
              (std::vector{write("HIB_CAL_CONTROL", kCalendar24Hour), kWait}));
    EXPECT_EQ(*h.machine().bus_read(kHib + Hibernation::kCalControl), kCalendar24Hour);
}

// ---- Calendar set ------------------------------------------------------------

TEST_F(HibernateDriver, CalendarSetLoadsTheEncodedWordsBehindTheLock)
{
    struct Case {
        const char* what;
        std::uint32_t format;
        Tm time;
        // Hour 13 in 12-hour format is 13 - 12 = 1 plus the PM flag, giving 0x41 in the hour byte;
        // hour 12 is 0 plus the flag, 0x40.
        std::uint32_t time_word;
        // The year is stored less 100 and the month plus 1: year 227, month 0, day 1, weekday 1
        // gives 0x017F0101.
        std::uint32_t date_word;
    };
    const Tm start = record(118, 10, 24, 13, 38, 0, 6);
    auto at_hour = [](int hour) { return record(118, 10, 24, hour, 0, 0, 6); };
    // Out-of-range fields are cut to their width and do not carry. Minute 64 is 0x40, which has no
    // bits within 0x3F, so it becomes 0 and the hour stays 13. Hour 255 keeps its low five bits,
    // 0x1F, and gets no PM flag.
    const Case cases[] = {
        {"start record, 24-hour", kCalendar24Hour, start, kStartTime, kStartDate},
        {"start record, 12-hour", kCalendar12Hour, start, 0x00412600, kStartDate},
        {"hour 0, 12-hour", kCalendar12Hour, at_hour(0), 0x00000000, kStartDate},
        {"hour 11, 12-hour", kCalendar12Hour, at_hour(11), 0x000B0000, kStartDate},
        {"hour 12, 12-hour", kCalendar12Hour, at_hour(12), 0x00400000, kStartDate},
        {"hour 13, 12-hour", kCalendar12Hour, at_hour(13), 0x00410000, kStartDate},
        {"hour 23, 12-hour", kCalendar12Hour, at_hour(23), 0x004B0000, kStartDate},
        {"hour 255, 12-hour", kCalendar12Hour, at_hour(255), 0x001F0000, kStartDate},
        {"minute 64, second 59", kCalendar24Hour, record(118, 10, 24, 13, 64, 59, 6), 0x000D003B, kStartDate},
        {"second 64, minute 59", kCalendar24Hour, record(118, 10, 24, 13, 59, 64, 6), 0x000D3B00, kStartDate},
        {"December, year 2000", kCalendar24Hour, record(100, 11, 31, 0, 0, 0, 0), 0x00000000, 0x00000C1F},
        {"January, year 2127", kCalendar24Hour, record(227, 0, 1, 23, 59, 59, 1), 0x00173B3B, 0x017F0101},
    };
    start_module_clock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        preset(Hibernation::kCalControl, c.format);
        // The driver has to know the format before it can encode the hour, so this read precedes
        // the unlock.
        std::vector<std::string> expected = {read("HIB_CAL_CONTROL", c.format)};
        const std::vector<std::string> load = load_steps(c.time_word, c.date_word);
        expected.insert(expected.end(), load.begin(), load.end());
        // The record is placed in guest memory before traced_call starts its trace. Only the
        // traffic is compared, so the out-of-range cases do not depend on what the calendar makes
        // of such values.
        EXPECT_EQ(traced_call("HibernateCalendarSet", {place(c.time)}), expected);
    }
}

// ---- Calendar get ------------------------------------------------------------

TEST_F(HibernateDriver, CalendarGetDecodesTheWordsInBothHourFormats)
{
    struct Case {
        const char* what;
        std::uint32_t format;
        std::uint32_t time_word;
        std::uint32_t date_word;
        Tm expected;
    };
    // Set bits here belong to no field. The time word uses 0x805F3F3F: valid, PM, five hour bits
    // and six each for minute and second. The date word uses 0x877F0F1F.
    constexpr std::uint32_t kUnusedTimeBits = 0x7FA0C0C0;
    constexpr std::uint32_t kUnusedDateBits = 0x7880F0E0;
    const Tm start = record(118, 10, 24, 13, 38, 0, 6);
    auto at_hour = [](int hour) { return record(118, 10, 24, hour, 0, 0, 6); };
    // In 12-hour format PM adds 12: 0x4B is 11 + 12 = 23 and 0x40 is 0 + 12 = 12. In 24-hour
    // format the flag must be ignored, so 0x4D stays 13 rather than becoming 25.
    const Case cases[] = {
        {"start record", kCalendar24Hour, 0x800D2600, 0x86120B18, start},
        {"unused bits and PM flag in 24-hour format", kCalendar24Hour,
         0x804D2600 | kUnusedTimeBits, 0x86120B18 | kUnusedDateBits, start},
        {"hour 0 with PM", kCalendar12Hour, 0x80400000, 0x86120B18, at_hour(12)},
        {"hour 11 with PM", kCalendar12Hour, 0x804B0000, 0x86120B18, at_hour(23)},
        {"hour 0 without PM", kCalendar12Hour, 0x80000000, 0x86120B18, at_hour(0)},
        {"hour 1 with PM", kCalendar12Hour, 0x80412600, 0x86120B18, start},
        {"January, year 2127", kCalendar24Hour, 0x80173B3B, 0x817F0101, record(227, 0, 1, 23, 59, 59, 1)},
    };
    start_module_clock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        preset(Hibernation::kCalControl, c.format);
        // Sets the raw words directly, past the lock and the encoder, so decoding is tested on its
        // own. Bit 31 is set in each word, since the driver would otherwise keep polling.
        hib().force_words(c.time_word, c.date_word);
        Tm got = kSentinel;
        EXPECT_EQ(calendar_get(got), 0);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(HibernateDriver, CalendarGetWaitsForBothValidFlagsThenReadsTheDateAgain)
{
    h.call("ConfigureRTC", {});
    const sim::SimTime now = h.machine().now();
    // The date is released before the time. The driver polls the date first, so the time flag is
    // still low when it gets there and both waits show in the trace.
    hib().hold_date_valid_low(now + 1ms);
    hib().hold_time_valid_low(now + 2ms);
    h.clear_trace();
    h.trace(true);
    Tm got = kSentinel;
    EXPECT_EQ(calendar_get(got), 0);
    h.trace(false);
    EXPECT_GE(h.machine().now(), now + 2ms);

    // The date read until valid, the time read until valid, the date once more, the hour format.
    std::vector<std::string> reads;
    for (const sim::RegisterAccess& a : h.traced()) {
        std::string name = register_name(a.address);
        // The hour format register has no valid flag; its value 5 would otherwise be labelled
        // invalid.
        if (a.address != kHib + Hibernation::kCalControl && !(a.value & kValid)) name += " invalid";
        // Runs of the same name collapse into one entry, which makes the result independent of how
        // often each flag was polled.
        if (reads.empty() || reads.back() != name) reads.push_back(name);
    }
    // The second plain HIB_CAL_DATE, after the time, is the read that the driver compares with its
    // first one.
    EXPECT_EQ(reads, (std::vector<std::string>{"HIB_CAL_DATE invalid", "HIB_CAL_DATE", "HIB_CAL_TIME invalid",
                                               "HIB_CAL_TIME", "HIB_CAL_DATE", "HIB_CAL_CONTROL"}));
    EXPECT_EQ(got, record(118, 10, 24, 13, 38, 0, 6));
}

TEST_F(HibernateDriver, CalendarGetFailsAndLeavesTheRecordWhenTheDateChangesDuringTheRead)
{
    h.call("ConfigureRTC", {});
    // The first date read gives the 24th and the repeat after the time gives the 25th. Without
    // that comparison a midnight rollover could pair the old date with the new time.
    hib().change_date_after_reads(1);
    Tm got = kSentinel;
    EXPECT_EQ(calendar_get(got), -1);
    EXPECT_EQ(got, kSentinel);

    EXPECT_EQ(calendar_get(got), 0);  // the next read finds the new day settled
    // Written in field order, seconds first: Sunday 25 November 2018, 00:00:00.
    EXPECT_EQ(got, (Tm{0, 0, 0, 25, 10, 118, 0, kUntouched, kUntouched}));
}

TEST_F(HibernateDriver, RunningCalendarReadsBackAcrossDayMonthAndYearEnds)
{
    struct Case {
        const char* what;
        std::uint32_t format;
        Tm start;
        Tm expected;  // 1.5 s later
    };
    // Each start lies one second before a boundary, and the weekday must advance with the date,
    // wrapping from 6 to 0. At noon in 12-hour format the stored hour goes from 11 to 0 with PM,
    // which has to read back as 12.
    const Case cases[] = {
        {"midnight", kCalendar24Hour, record(118, 10, 24, 23, 59, 59, 6), record(118, 10, 25, 0, 0, 0, 0)},
        {"28 February, leap year", kCalendar24Hour, record(120, 1, 28, 23, 59, 59, 5), record(120, 1, 29, 0, 0, 0, 6)},
        {"29 February", kCalendar24Hour, record(120, 1, 29, 23, 59, 59, 6), record(120, 2, 1, 0, 0, 0, 0)},
        {"28 February, common year", kCalendar24Hour, record(119, 1, 28, 23, 59, 59, 4), record(119, 2, 1, 0, 0, 0, 5)},
        {"31 December", kCalendar24Hour, record(118, 11, 31, 23, 59, 59, 1), record(119, 0, 1, 0, 0, 0, 2)},
        {"noon, 12-hour", kCalendar12Hour, record(118, 10, 24, 11, 59, 59, 6), record(118, 10, 24, 12, 0, 0, 6)},
        {"midnight, 12-hour", kCalendar12Hour, record(118, 10, 24, 23, 59, 59, 6), record(118, 10, 25, 0, 0, 0, 0)},
    };
    h.call("ConfigureRTC", {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The format comes before the load, because HibernateCalendarSet encodes the hour by the
        // format it finds.
        h.call("HibernateCounterMode", {c.format});
        h.call("HibernateCalendarSet", {place(c.start)});
        // From second 59 the rollover comes after 1 s and the next tick after 2 s, so 1.5 s leaves
        // half a second on either side for the overshoot of the delay loop.
        idle_until(h.machine().now() + 1500ms);
        Tm got = kSentinel;
        EXPECT_EQ(calendar_get(got), 0);
        EXPECT_EQ(got, c.expected);
    }
}

// ---- Waits without end -------------------------------------------------------

TEST(HibernateStartUp, WriteCompleteThatNeverComesStopsTheImagePollingHibControl)
{
    // Builds its own board because the fixture would already have run the image to main; here the
    // flag has to be held low from the very start.
    sim::Harness h;
    h.machine().hibernation().hold_write_complete_low(Hibernation::kForever);
    const sim::StopInfo stop = h.run_for(50ms);
    EXPECT_EQ(stop.reason, sim::StopReason::TimeLimit);
    // Fatal, since the lines below dereference the poll loop.
    ASSERT_TRUE(stop.poll_loop.has_value()) << stop.report();
    EXPECT_EQ(stop.poll_loop->register_name, "HIB_CONTROL");
    // The stop can fall on any instruction of the loop, so both addresses are resolved to their
    // symbol instead of being compared directly.
    EXPECT_EQ(h.image().symbol_at(stop.poll_loop->pc), h.image().symbol_at(h.symbol("_HibernateWriteComplete")))
        << stop.report();
}

TEST_F(HibernateDriver, ValidFlagThatNeverComesStopsTheRunPollingTheCalendar)
{
    h.call("ConfigureRTC", {});
    hib().hold_date_valid_low(Hibernation::kForever);
    // The record is left unfilled because the call never gets as far as writing it. The date is
    // polled before the time, so the loop is reported on HIB_CAL_DATE.
    const auto result = h.call("HibernateCalendarGet", {h.allocate(sizeof(Tm))}, 5ms);
    EXPECT_EQ(result.stop.reason, sim::StopReason::TimeLimit);
    ASSERT_TRUE(result.stop.poll_loop.has_value()) << result.stop.report();
    EXPECT_EQ(result.stop.poll_loop->register_name, "HIB_CAL_DATE");
}

}  // namespace
