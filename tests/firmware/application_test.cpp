// The clock console application of the built image on the simulated board, as
// a person at the terminal and at the LEDs sees it: the banner and one time
// line per loop pass that follows the calendar, the LEDs high in turn for one
// delay each, the bring-up calls in their order, the stack it needs, and how
// it carries on when the PLL never locks or a calendar read-back fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "harness/harness.hpp"

namespace {

using namespace std::chrono_literals;
using sim::Reg;
using sim::SimTime;

constexpr std::string_view kBanner = "Quindle routine!\r\n";
constexpr std::size_t kTimeLineBytes = 20;  // CR + "hh:mm:ss yyyy-mm-dd"

constexpr std::uint32_t kClock120MHz = 120'000'000;
constexpr std::uint32_t kClock16MHz = 16'000'000;
constexpr std::uint32_t kLedPort = 0x40064000;
// The code between two LED writes outside the delay loop: the return from the
// write, the reload and division of the clock (a UDIV whose 25-bit quotient
// takes 10 cycles), the calls and returns around the delay, some twenty-five
// cycles.
constexpr double kLoopOverheadCycles = 28;

sim::MachineConfig fast_delay()
{
    sim::MachineConfig config;
    config.fast_delay = true;
    return config;
}

std::string hex(std::uint32_t value) { return fmt::format("0x{:X}", value); }

// Cycles of a clock at `hz` that a span of simulated time stands for.
double cycles_in(SimTime span, std::uint32_t hz) { return static_cast<double>(span.count()) * hz / 1e12; }

// Cycles of one LED phase: the delay loop of `clock_hz` / 6 iterations, three cycles each.
double delay_cycles(std::uint32_t clock_hz) { return 3.0 * (clock_hz / 6); }

// A time line as printed, without its carriage return, with the simulated
// time at which its carriage return started to leave the UART.
struct TimeLine {
    std::string text;
    SimTime sent;
};

// The console after the banner, cut into time lines; fails the test if the
// banner is missing or a line does not start with a carriage return.
std::vector<TimeLine> time_lines(sim::Machine& machine)
{
    const auto& bytes = machine.uart(0).transmitted();
    std::string console;
    for (const auto& byte : bytes) console.push_back(static_cast<char>(byte.value));
    EXPECT_TRUE(console.starts_with(kBanner)) << console;
    std::vector<TimeLine> lines;
    for (std::size_t at = kBanner.size(); at + kTimeLineBytes <= console.size(); at += kTimeLineBytes) {
        EXPECT_EQ(console[at], '\r') << "at byte " << at;
        lines.push_back({console.substr(at + 1, kTimeLineBytes - 1), bytes[at].start});
    }
    return lines;
}

// The calendar value a time line shows; nullopt if it is not "hh:mm:ss yyyy-mm-dd".
std::optional<std::chrono::sys_seconds> shown_time(const std::string& text)
{
    int hour, minute, second, year;
    unsigned month, day;
    char tail;
    if (text.size() != kTimeLineBytes - 1 ||
        std::sscanf(text.c_str(), "%2d:%2d:%2d %4d-%2u-%2u%c", &hour, &minute, &second, &year, &month, &day,
                    &tail) != 6) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second};
}

// Times at which the image enters the functions of one loop pass, recorded
// from reset on.
struct LoopRecorder {
    std::vector<SimTime> calendar_reads;  // HibernateCalendarGet
    std::vector<SimTime> pin_writes;      // GPIOPinWrite

    void attach(sim::Harness& h)
    {
        h.machine().on_execute(h.symbol("HibernateCalendarGet"),
                               [this](sim::Machine& m) { calendar_reads.push_back(m.now()); });
        h.machine().on_execute(h.symbol("GPIOPinWrite"), [this](sim::Machine& m) { pin_writes.push_back(m.now()); });
    }
};

// Each line shows the calendar as it stood between the pass's read-back and
// the moment the line went out.
void expect_lines_show_the_calendar(sim::Machine& machine, const std::vector<TimeLine>& lines,
                                    const std::vector<SimTime>& calendar_reads)
{
    ASSERT_LE(lines.size(), calendar_reads.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(fmt::format("line {} \"{}\"", i, lines[i].text));
        const auto value = shown_time(lines[i].text);
        ASSERT_TRUE(value.has_value());
        ASSERT_LT(calendar_reads[i], lines[i].sent);
        EXPECT_GE(*value, machine.hibernation().calendar(calendar_reads[i]));
        EXPECT_LE(*value, machine.hibernation().calendar(lines[i].sent));
    }
}

// One change of the LED pins: when, and which of PN0 (bit 0) and PN1 (bit 1) are high after it.
struct LedChange {
    SimTime time;
    unsigned levels;
};

// Pin events of one write share a time; they are merged into one change.
std::vector<LedChange> led_changes(const sim::GpioPort& port)
{
    std::vector<LedChange> changes;
    unsigned levels = 0;
    for (const auto& event : port.events()) {
        if (event.pin > 1) continue;
        levels = event.level ? levels | (1u << event.pin) : levels & ~(1u << event.pin);
        if (!changes.empty() && changes.back().time == event.time) changes.back().levels = levels;
        else changes.push_back({event.time, levels});
    }
    return changes;
}

// The LEDs take turns, pin 0 first, exactly one high at a time.
void expect_leds_alternate(const std::vector<LedChange>& changes)
{
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].levels, i % 2 == 0 ? 1u : 2u) << "change " << i;
    }
}

// Phase from pin 0 rising to pin 1 rising: one delay and the few cycles of
// code between the two writes.
void expect_first_phases_last_one_delay(const std::vector<LedChange>& changes, std::uint32_t clock_hz)
{
    for (std::size_t i = 0; i + 1 < changes.size(); i += 2) {
        const double overhead = cycles_in(changes[i + 1].time - changes[i].time, clock_hz) - delay_cycles(clock_hz);
        EXPECT_GE(overhead, 0) << "phase " << i;
        EXPECT_LE(overhead, kLoopOverheadCycles) << "phase " << i;
    }
}

// ---- A long run from reset, shared by the tests that only look at it -------

class ClockConsoleRun : public ::testing::Test {
protected:
    static constexpr SimTime kRunLength = 62s;  // across the minute boundary at 13:39:00

    struct Run {
        sim::Harness h{fast_delay()};
        LoopRecorder recorded;
        SimTime bring_up_done{0};  // entry of HibernateCalendarSet, the last bring-up call
        sim::StopInfo stop;

        Run()
        {
            recorded.attach(h);
            h.machine().on_execute(h.symbol("HibernateCalendarSet"), [this](sim::Machine& m) { bring_up_done = m.now(); });
            // Writes to port N's data window, to see that none comes before the loop.
            h.machine().set_trace_filter([](std::uint32_t address) { return address - kLedPort < 0x400; });
            h.trace(true);
            stop = h.run_for(kRunLength);
        }
    };

    static void SetUpTestSuite() { run_ = std::make_unique<Run>(); }
    static void TearDownTestSuite() { run_.reset(); }

    static sim::Harness& h() { return run_->h; }
    static sim::Machine& m() { return run_->h.machine(); }
    static const LoopRecorder& recorded() { return run_->recorded; }
    static const sim::StopInfo& stop() { return run_->stop; }

    static inline std::unique_ptr<Run> run_;
};

TEST_F(ClockConsoleRun, ConsoleIsTheBannerThenOneCarriageReturnAndTimeLinePerPass)
{
    ASSERT_EQ(stop().reason, sim::StopReason::TimeLimit) << stop().report();
    const std::string console = h().console();
    const auto lines = time_lines(m());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(console.substr(0, kBanner.size() + 3 * kTimeLineBytes),
              std::string(kBanner) + "\r13:38:01 2018-11-24\r13:38:02 2018-11-24\r13:38:03 2018-11-24");
    EXPECT_EQ(console.find('\n'), kBanner.size() - 1) << "the banner's is the only line feed";
    EXPECT_EQ(m().uart(0).lost_bytes(), 0u);
}

TEST_F(ClockConsoleRun, EveryLineShowsTheCalendarAtItsPassAcrossAMinuteBoundary)
{
    const auto lines = time_lines(m());
    ASSERT_GE(lines.size(), 60u);
    expect_lines_show_the_calendar(m(), lines, recorded().calendar_reads);

    auto text_of = [](const TimeLine& line) { return line.text; };
    std::vector<std::string> texts;
    std::transform(lines.begin(), lines.end(), std::back_inserter(texts), text_of);
    const auto before = std::find(texts.begin(), texts.end(), "13:38:59 2018-11-24");
    ASSERT_NE(before, texts.end());
    ASSERT_NE(before + 1, texts.end());
    EXPECT_EQ(*(before + 1), "13:39:00 2018-11-24");
}

TEST_F(ClockConsoleRun, PassesAreOfEqualLengthAndLinesAdvanceByThatInCalendarTime)
{
    const auto lines = time_lines(m());
    ASSERT_GE(lines.size(), 3u);
    const SimTime pass = lines[1].sent - lines[0].sent;
    // Two delays of half a second, and the read-back and line of a few milliseconds.
    EXPECT_GT(pass, 1s);
    EXPECT_LT(pass, 1010ms);
    const auto first = *shown_time(lines[0].text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(fmt::format("line {} \"{}\"", i, lines[i].text));
        // The same code each pass; only the polls of the UART and the calendar
        // flags may catch their moment a loop iteration earlier or later.
        EXPECT_LE(std::chrono::abs(lines[i].sent - lines[i - 1].sent - pass), SimTime{1us});
        // The calendar moved on by the whole passes since the first line, give
        // or take the second the first line's read fell into.
        const auto advanced = *shown_time(lines[i].text) - first;
        const auto passes = std::chrono::duration_cast<std::chrono::seconds>(pass * i);
        EXPECT_GE(advanced, passes);
        EXPECT_LE(advanced, passes + 1s);
    }
}

TEST_F(ClockConsoleRun, LedsTakeTurnsFromTheFirstPassOnEachForOneDelay)
{
    const auto changes = led_changes(m().gpio('N'));
    ASSERT_GE(changes.size(), 100u);
    expect_leds_alternate(changes);
    expect_first_phases_last_one_delay(changes, kClock120MHz);

    // From pin 1 rising to pin 0 rising: the second delay, then the read-back
    // and the line, timed here from the read-back to the next pass's first write.
    const auto& reads = recorded().calendar_reads;
    const auto& writes = recorded().pin_writes;
    for (std::size_t i = 1; i + 1 < changes.size(); i += 2) {
        const std::size_t pass = i / 2;
        ASSERT_LT(2 * pass + 2, writes.size());
        const SimTime read_and_print = writes[2 * pass + 2] - reads[pass];
        const double overhead =
            cycles_in(changes[i + 1].time - changes[i].time - read_and_print, kClock120MHz) - delay_cycles(kClock120MHz);
        EXPECT_GE(overhead, 0) << "phase " << i;
        EXPECT_LE(overhead, kLoopOverheadCycles) << "phase " << i;
    }
}

TEST_F(ClockConsoleRun, NeitherLedIsWrittenBeforeTheFirstPass)
{
    const auto& writes = h().traced();
    ASSERT_FALSE(writes.empty());
    const std::uint32_t pin_write = h().symbol("GPIOPinWrite");
    for (const auto& access : writes) {
        EXPECT_TRUE(access.write) << hex(access.address);
        EXPECT_GT(access.time, run_->bring_up_done);
        EXPECT_EQ(m().firmware().symbol_at(access.pc)->address, pin_write) << m().firmware().describe(access.pc);
    }
    EXPECT_EQ(led_changes(m().gpio('N')).front().time, writes.front().time);
}

TEST_F(ClockConsoleRun, StackStaysInsideSram)
{
    const std::uint32_t lowest = stop().lowest_sp;
    RecordProperty("lowest_sp", hex(lowest));
    std::printf("lowest stack pointer over %lld s: 0x%08X (%u bytes below the initial 0x20000100)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kRunLength).count()), lowest,
                0x20000100u - lowest);
    EXPECT_EQ(lowest, m().lowest_sp());
    EXPECT_GE(lowest, 0x20000000u);
    EXPECT_LT(lowest, 0x20000100u);
}

// ---- The bring-up ---------------------------------------------------------

// Calls of the bring-up as "Name(args)", firmware functions and ROM entries in
// the order they happened; repeated ready polls count once.
class BringUpLog {
public:
    explicit BringUpLog(sim::Harness& h) : h_(h)
    {
        one_word("SysCtlClockFreqSet", 2);
        one_word("SysCtlPeripheralEnable", 1);
        one_word("SysCtlPeripheralReady", 1);
        one_word("GPIOPinTypeGPIOOutput", 2);
        one_word("UARTStdioConfig", 3);
        one_word("HibernateEnableExpClk", 1);
        one_word("HibernateClockConfig", 1);
        one_word("HibernateRTCEnable", 0);
        one_word("HibernateCounterMode", 1);
        hook("UARTprintf", [this](sim::Machine& m) { return fmt::format("UARTprintf(\"{}\")", string_at(m, m.reg(Reg::R0))); });
        hook("HibernateCalendarSet", [](sim::Machine& m) { return "HibernateCalendarSet(" + tm_at(m, m.reg(Reg::R0)) + ")"; });
        h.machine().set_rom_call_sink([this](const sim::RomCall& call) {
            if (call.group == 1 && call.entry == 0) return;  // the bytes of the banner
            std::vector<std::string> args;
            for (std::uint32_t arg : call.args) args.push_back(hex(arg));
            add(fmt::format("ROM {}/{}({})", call.group, call.entry, fmt::join(args, ", ")));
        });
    }

    const std::vector<std::string>& calls() const { return calls_; }

private:
    void add(std::string call)
    {
        if (calls_.empty() || calls_.back() != call) calls_.push_back(std::move(call));
    }

    void hook(std::string_view name, std::function<std::string(sim::Machine&)> describe)
    {
        h_.machine().on_execute(h_.symbol(name), [this, describe](sim::Machine& m) { add(describe(m)); });
    }

    // A function whose arguments are all 32-bit words, in r0 to r3.
    void one_word(std::string_view name, unsigned arguments)
    {
        hook(name, [name = std::string(name), arguments](sim::Machine& m) {
            constexpr Reg kArgs[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3};
            std::vector<std::string> args;
            for (unsigned i = 0; i < arguments; ++i) args.push_back(hex(m.reg(kArgs[i])));
            return fmt::format("{}({})", name, fmt::join(args, ", "));
        });
    }

    static std::string string_at(sim::Machine& m, std::uint32_t address)
    {
        std::string text;
        for (char c; (c = static_cast<char>(m.read_memory(address++, 1)[0])) != '\0';) text += c == '\n' ? "\\n" : std::string(1, c);
        return text;
    }

    // The seven fields of a tm record the calendar takes.
    static std::string tm_at(sim::Machine& m, std::uint32_t address)
    {
        auto field = [&](unsigned index) { return static_cast<int>(m.read32(address + 4 * index)); };
        return fmt::format("sec {} min {} hour {} mday {} mon {} year {} wday {}", field(0), field(1), field(2),
                           field(3), field(4), field(5), field(6));
    }

    sim::Harness& h_;
    std::vector<std::string> calls_;
};

TEST(ClockConsoleBringUp, CallsTheDriversAndRomInMainsOrderWithTheirArguments)
{
    sim::Harness h;
    BringUpLog log(h);
    const auto stop = h.run_until("GPIOPinWrite", 1s);
    ASSERT_EQ(stop.reason, sim::StopReason::ReachedAddress) << stop.report();

    const std::vector<std::string> expected = {
        "SysCtlClockFreqSet(0xF1000680, 0x7270E00)",
        "SysCtlPeripheralEnable(0xF000080C)",
        "SysCtlPeripheralReady(0xF000080C)",
        "GPIOPinTypeGPIOOutput(0x40064000, 0x3)",
        // ConfigureUART: port A and UART0 on, PA0 and PA1 to UART0, both pins to the UART.
        "ROM 13/6(0xF0000800)",
        "ROM 13/6(0xF0001800)",
        "ROM 4/26(0x1)",
        "ROM 4/26(0x401)",
        "ROM 4/21(0x40004000, 0x3)",
        "UARTStdioConfig(0x0, 0x1C200, 0x7270E00)",
        "ROM 13/4(0xF0001800)",
        "ROM 13/6(0xF0001800)",
        "ROM 1/5(0x4000C000, 0x7270E00, 0x1C200, 0x60)",
        "ROM 1/7(0x4000C000)",
        "UARTprintf(\"Quindle routine!\\n\")",
        // ConfigureRTC.
        "SysCtlPeripheralEnable(0xF0001400)",
        "SysCtlPeripheralReady(0xF0001400)",
        "HibernateEnableExpClk(0x7270E00)",
        "HibernateClockConfig(0x0)",
        "HibernateRTCEnable()",
        "HibernateCounterMode(0x5)",
        "HibernateCalendarSet(sec 0 min 38 hour 13 mday 24 mon 10 year 118 wday 6)",
    };
    EXPECT_EQ(log.calls(), expected);
    EXPECT_EQ(h.read32("g_ui32SysClock"), kClock120MHz);
    EXPECT_EQ(h.machine().gpio('N').events().size(), 0u);
}

// ---- When the hardware does not play along --------------------------------

TEST(ClockConsoleWithoutPll, RunsOnThe16MHzOscillatorWithAReadableConsoleAndShorterDelays)
{
    sim::MachineConfig config = fast_delay();
    config.system_control.clock.pll_lock = std::nullopt;
    sim::Harness h(config);
    LoopRecorder recorder;
    recorder.attach(h);
    std::optional<std::uint32_t> clock_result;
    h.machine().on_execute(h.symbol("GPIOPinTypeGPIOOutput"), [&](sim::Machine&) {
        if (!clock_result) clock_result = h.read32("g_ui32SysClock");
    });
    const auto stop = h.run_for(3500ms);
    ASSERT_EQ(stop.reason, sim::StopReason::TimeLimit) << stop.report();

    EXPECT_EQ(h.read32("g_ui32SysClock"), kClock16MHz);
    EXPECT_EQ(clock_result, kClock16MHz) << "stored before the bring-up goes on";
    EXPECT_EQ(h.machine().system_control().system_clock_hz(), kClock16MHz);
    const std::string line = h.machine().uart(0).line_settings();
    EXPECT_TRUE(line.starts_with("115200 baud")) << line;
    EXPECT_NE(line.find("8N1 from 16 MHz"), std::string::npos) << line;

    const auto lines = time_lines(h.machine());
    ASSERT_EQ(lines.size(), 3u) << h.console();
    EXPECT_EQ(lines[0].text, "13:38:01 2018-11-24");
    expect_lines_show_the_calendar(h.machine(), lines, recorder.calendar_reads);

    const auto changes = led_changes(h.machine().gpio('N'));
    ASSERT_GE(changes.size(), 6u);
    expect_leds_alternate(changes);
    expect_first_phases_last_one_delay(changes, kClock16MHz);
}

// A calendar whose date jumps to the next midnight right after the Nth read
// of HIB_CAL_DATE (two a pass), in both counting modes: the pass it tears in
// prints the last good reading, and before the first one the time the
// calendar was set to, never what the stack held.
TEST(ClockConsoleReadBack, AFailedReadPrintsTheLastGoodReading)
{
    struct Case {
        const char* fault;
        std::vector<std::string> lines;
        const char* record_kept;
    };
    const Case cases[] = {
        {"calendar-tear-after=1@HibernateCalendarGet", {"13:38:00 2018-11-24", "00:00:01 2018-11-25", "00:00:02 2018-11-25"}, "13:38:00 2018-11-24"},
        {"calendar-tear-after=3@HibernateCalendarGet", {"13:38:01 2018-11-24", "13:38:01 2018-11-24", "00:00:01 2018-11-25"}, "13:38:01 2018-11-24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::vector<std::vector<sim::Uart::TxByte>> consoles;
        std::vector<sim::StopInfo> stops;
        for (const sim::MachineConfig& config : {sim::MachineConfig{}, sim::MachineConfig{.fast_delay = true, .skip_polls = true}}) {
            sim::Harness h(sim::Harness::default_image(), config, {sim::parse_fault(c.fault)});
            stops.push_back(h.run_for(3500ms));
            ASSERT_EQ(stops.back().reason, sim::StopReason::TimeLimit) << stops.back().report();
            std::vector<std::string> texts;
            for (const TimeLine& line : time_lines(h.machine())) texts.push_back(line.text);
            EXPECT_EQ(texts, c.lines) << h.console();
            ASSERT_EQ(stops.back().fault_notes.size(), 1u);
            const std::string& note = stops.back().fault_notes[0];
            EXPECT_NE(note.find("HibernateCalendarGet returned -1"), std::string::npos) << note;
            EXPECT_TRUE(note.ends_with(fmt::format(" and left its record as it was ({})", c.record_kept))) << note;
            consoles.push_back(h.machine().uart(0).transmitted());
        }
        // Every byte at the same time in both modes, and the same stop.
        ASSERT_EQ(consoles[0].size(), consoles[1].size());
        for (std::size_t i = 0; i < consoles[0].size(); ++i) {
            EXPECT_EQ(consoles[0][i].value, consoles[1][i].value) << "byte " << i;
            EXPECT_EQ(consoles[0][i].start, consoles[1][i].start) << "byte " << i;
        }
        EXPECT_EQ(stops[0].fault_notes, stops[1].fault_notes);
        EXPECT_EQ(stops[0].cycles, stops[1].cycles);
        EXPECT_EQ(stops[0].instructions, stops[1].instructions);
    }
}

}  // namespace
