// The 16/32-bit timer model alone (counting, prescalers, interrupts, one-shot
// stops, loads while running, misuse, clocks), and the timer images of
// tests/images/interrupts run in both ways of counting: a 100 ms periodic
// interrupt exact to the cycle, a split timer whose prescaler divides
// counting down and extends the count counting up, and the capture, PWM,
// wait-on-trigger and real-time clock modes on their pins.
#include "peripherals/general_purpose_timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "harness/harness.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;
using Timer = GeneralPurposeTimer;

constexpr std::uint32_t kHz = 16'000'000;
constexpr std::uint32_t kCtl = Timer::kControl;
constexpr std::uint32_t kMasked = 0x020;
constexpr std::uint32_t kOneShot = 0x1, kPeriodic = 0x2, kCountUp = 0x10, kMatchIe = 0x20, kLoadAtTimeout = 0x100;
constexpr std::uint32_t kEnableA = 0x1, kEnableB = 0x100;

SimTime ticks(std::uint64_t n) { return time_of_ticks(n, kHz); }

class TimerModel : public ::testing::Test {
protected:
    Timer timer{3, kHz};
    SimTime now{0};

    void write(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(timer.write(offset, value, now)) << offset; }
    std::uint32_t read(std::uint32_t offset) { return timer.read(offset, now).value_or(0xDEADBEEF); }
    void at(std::uint64_t tick) { now = ticks(tick); }
    std::uint32_t raw() { return read(Timer::kRawIntStatus); }
};

// How each way of counting runs from its enable: when it times out first and
// then, what TIMER_n_VALUE shows part way, and TIMER_n_MODE's one-shot stop.
struct CountCase {
    const char* name;
    std::uint32_t config, mode, load, prescale;
    std::uint64_t first, period;          // ticks to the first time-out, and between them
    std::uint64_t probe;                  // a tick before the first time-out ...
    std::uint32_t value_at_probe;         // ... and TIMER_A_VALUE then
};

class TimerCounting : public TimerModel, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TimerCounting, TimesOutAtItsPeriodAndShowsItsCount)
{
    const CountCase& c = GetParam();
    write(Timer::kConfig, c.config);
    write(Timer::kModeA, c.mode);
    write(Timer::kIntervalLoadA, c.load);
    write(Timer::kPrescaleA, c.prescale);
    write(Timer::kIntMask, Timer::kTimeoutA);
    write(kCtl, kEnableA);
    at(c.probe);
    EXPECT_EQ(read(Timer::kValueA), c.value_at_probe);
    EXPECT_EQ(timer.next_interrupt_event(Timer::kLineA, now), ticks(c.first));
    at(c.first - 1);
    EXPECT_EQ(raw(), 0u);
    at(c.first);
    EXPECT_EQ(raw(), Timer::kTimeoutA);
    timer.advance(now);
    EXPECT_TRUE(timer.interrupt_asserted(Timer::kLineA));
    EXPECT_FALSE(timer.interrupt_asserted(Timer::kLineB));
    write(Timer::kIntClear, Timer::kTimeoutA);
    EXPECT_FALSE(timer.interrupt_asserted(Timer::kLineA));
    if ((c.mode & 0x3) == kOneShot) {
        EXPECT_EQ(read(kCtl) & kEnableA, 0u) << "a one-shot timer stops at its time-out";
        at(c.first + c.period);
        EXPECT_EQ(raw(), 0u);
        EXPECT_FALSE(timer.next_interrupt_event(Timer::kLineA, now));
        return;
    }
    EXPECT_EQ(timer.next_interrupt_event(Timer::kLineA, now), ticks(c.first + c.period));
    at(c.first + c.period - 1);
    EXPECT_EQ(raw(), 0u);
    at(c.first + 3 * c.period);
    EXPECT_EQ(raw(), Timer::kTimeoutA);
}

INSTANTIATE_TEST_SUITE_P(
    Timers, TimerCounting,
    ::testing::Values(
        CountCase{"Down32", 0x0, kPeriodic, 1000, 0, 1000, 1001, 400, 600},
        CountCase{"Up32", 0x0, kPeriodic | kCountUp, 1000, 0, 1000, 1001, 400, 400},
        CountCase{"OneShot32", 0x0, kOneShot, 50, 0, 50, 51, 10, 40},
        // Split, down: the prescaler divides; TIMER_A_VALUE shows it in 23:16.
        CountCase{"SplitDownDivides", 0x4, kPeriodic, 99, 3, 399, 400, 5, (2u << 16) | 98},
        // Split, up: the prescaler holds the count's top bits.
        CountCase{"SplitUpExtends", 0x4, kPeriodic | kCountUp, 0x10, 2, 0x20010, 0x20011, 0x10005, 0x10005},
        CountCase{"SplitOneShotUp", 0x4, kOneShot | kCountUp, 7, 0, 7, 8, 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerModel, SplitTimersCountApartOnTheirOwnLines)
{
    write(Timer::kConfig, 0x4);
    write(Timer::kModeA, kPeriodic);
    write(Timer::kModeB, kPeriodic);
    write(Timer::kIntervalLoadA, 9);
    write(Timer::kIntervalLoadB, 29);
    write(Timer::kIntMask, Timer::kTimeoutA | Timer::kTimeoutB);
    write(kCtl, kEnableA | kEnableB);
    at(29);
    timer.advance(now);
    EXPECT_EQ(raw(), Timer::kTimeoutA | Timer::kTimeoutB);
    EXPECT_TRUE(timer.interrupt_asserted(Timer::kLineB));
    write(Timer::kIntClear, Timer::kTimeoutB);
    EXPECT_TRUE(timer.interrupt_asserted(Timer::kLineA));
    EXPECT_FALSE(timer.interrupt_asserted(Timer::kLineB));
    EXPECT_EQ(read(Timer::kTimerB), 0u);
    EXPECT_EQ(timer.interrupt_output_name(Timer::kLineB), "TIMER3B");
}

// The match interrupt rises where the count passes the match value; the
// time-out interrupt can be switched off (mode bit 12) and a masked one
// never becomes an event for the core.
TEST_F(TimerModel, MatchAndTimeoutInterrupts)
{
    write(Timer::kModeA, kPeriodic | kMatchIe | 0x1000);
    write(Timer::kIntervalLoadA, 100);
    write(Timer::kMatchA, 30);
    write(Timer::kIntMask, Timer::kMatchInterruptA);
    write(kCtl, kEnableA);
    EXPECT_EQ(timer.next_interrupt_event(Timer::kLineA, now), ticks(70));
    at(70);
    EXPECT_EQ(raw(), Timer::kMatchInterruptA);
    write(Timer::kIntClear, Timer::kMatchInterruptA);
    at(170);
    EXPECT_EQ(raw(), 0u) << "the time-out at 100 ticks raises nothing";
    at(171);
    EXPECT_EQ(read(kMasked), Timer::kMatchInterruptA) << "the match again, a period later";
    write(Timer::kIntMask, 0);
    EXPECT_FALSE(timer.next_interrupt_event(Timer::kLineA, now));
}

// Counting down, a new interval load restarts the count at once, or with mode
// bit 8 at the next time-out; a write of TIMER_A_VALUE loads the count.
TEST_F(TimerModel, LoadsWhileRunning)
{
    write(Timer::kModeA, kPeriodic);
    write(Timer::kIntervalLoadA, 1000);
    write(kCtl, kEnableA);
    at(100);
    write(Timer::kIntervalLoadA, 50);
    EXPECT_EQ(read(Timer::kValueA), 50u);
    at(150);
    EXPECT_EQ(raw(), Timer::kTimeoutA);

    write(Timer::kModeA, kPeriodic | kLoadAtTimeout);
    write(kCtl, 0);
    write(kCtl, kEnableA);
    write(Timer::kIntervalLoadA, 10);
    at(160);
    EXPECT_EQ(read(Timer::kValueA), 40u) << "the count goes on to its time-out";
    at(200);
    EXPECT_EQ(read(Timer::kValueA), 0u);
    at(201);
    EXPECT_EQ(read(Timer::kValueA), 10u) << "and reloads the new value";
    write(Timer::kValueA, 5);
    at(206);
    EXPECT_EQ(read(Timer::kValueA), 0u);
}

// A block is set up with its timers off: a change while one runs is named.
TEST_F(TimerModel, ReconfiguringAnEnabledTimerIsMisuse)
{
    write(Timer::kModeA, kPeriodic);
    write(kCtl, kEnableA);
    for (const std::uint32_t offset : {Timer::kConfig, Timer::kModeA, Timer::kClockConfig}) {
        timer.log().clear();
        write(offset, offset == Timer::kModeA ? kOneShot : (offset == Timer::kConfig ? 0x4 : 0x1));
        ASSERT_EQ(timer.log().notes().size(), 1u) << offset;
        EXPECT_EQ(timer.log().notes()[0].kind, GuestEventKind::Misuse);
        EXPECT_NE(timer.log().notes()[0].message.find("while a timer it sets up is enabled"), std::string::npos);
    }
    write(kCtl, 0);
    timer.log().clear();
    write(Timer::kConfig, 0x4);
    write(Timer::kConfig, 0x2);
    ASSERT_EQ(timer.log().notes().size(), 1u);
    EXPECT_NE(timer.log().notes()[0].message.find("TIMER_CONFIG 0x2 is reserved"), std::string::npos);
}

// On the alternate clock (16 MHz) the count does not follow the system clock.
TEST_F(TimerModel, CountsOnTheClockItIsGiven)
{
    write(Timer::kClockConfig, 1);
    write(Timer::kModeA, kPeriodic);
    write(Timer::kIntervalLoadA, 15'999);
    write(kCtl, kEnableA);
    timer.set_system_clock(120'000'000, now);
    at(16'000);
    EXPECT_EQ(read(Timer::kValueA), 15'999u);
    write(Timer::kIntMask, Timer::kTimeoutA);
    EXPECT_EQ(timer.next_interrupt_event(Timer::kLineA, now), ticks(16'000 + 15'999));
    timer.set_alternate_clock(32'768, now);
    now += time_of_ticks(100, 32'768);
    EXPECT_EQ(read(Timer::kValueA), 15'899u);
}

// Modes a timer cannot run in as set up are named when it is enabled.
TEST_F(TimerModel, ModesSetUpWrongAreMisuse)
{
    struct Case {
        std::uint32_t config, mode;
        const char* says;
    };
    for (const Case& c : {Case{0x0, 0xA, "while concatenated"}, Case{0x0, 0x3, "while concatenated"},
                          Case{0x1, 0x0, "on a 16000000 Hz clock"}, Case{0x4, 0x9, "without the periodic mode"}}) {
        timer.log().clear();
        write(kCtl, 0);
        write(Timer::kConfig, c.config);
        write(Timer::kModeA, c.mode);
        write(kCtl, kEnableA);
        ASSERT_FALSE(timer.log().notes().empty()) << c.says;
        EXPECT_EQ(timer.log().notes()[0].kind, GuestEventKind::Misuse) << c.says;
        EXPECT_NE(timer.log().notes()[0].message.find(c.says), std::string::npos) << timer.log().notes()[0].message;
    }
}

// Counting up, an edge count runs from 0 to its match and stops there; an
// inverted PWM drives the complement, and only while it runs.
TEST_F(TimerModel, EdgeCountUpAndAnInvertedPwm)
{
    write(Timer::kConfig, 0x4);
    write(Timer::kModeA, 0x3 | kCountUp);
    write(Timer::kMatchA, 3);
    write(Timer::kModeB, 0xA);
    write(Timer::kIntervalLoadB, 9);
    write(Timer::kMatchB, 4);
    write(kCtl, kEnableA | kEnableB | 0x4000);  // B's output inverted
    EXPECT_EQ(timer.ccp_output(1), false) << "high from the load down to the match, inverted";
    for (int edge = 0; edge < 3; ++edge) timer.ccp_input(0, true, now);
    EXPECT_EQ(raw() & Timer::kCaptureMatchA, Timer::kCaptureMatchA);
    EXPECT_EQ(read(kCtl) & kEnableA, 0u);
    EXPECT_EQ(read(Timer::kTimerA), 0u);
    EXPECT_EQ(timer.next_output_edge(1, now), ticks(5));
    at(5);
    timer.advance(now);
    EXPECT_EQ(timer.ccp_output(1), true);
    EXPECT_EQ(timer.next_output_edge(1, now), ticks(10));
    write(kCtl, 0);
    EXPECT_FALSE(timer.ccp_output(1).has_value()) << "a stopped PWM lets its pin go";
}

// ---- On the board -------------------------------------------------------------------

std::filesystem::path image(const std::string& name)
{
    return std::filesystem::path(INTERRUPT_IMAGES_DIR) / (name + ".elf");
}

MachineConfig mode(bool fast) { return fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{}; }

constexpr std::uint64_t kClock = 120'000'000;
constexpr unsigned kTimer0A = 16 + 19, kTimer1A = 16 + 21, kTimer1B = 16 + 22;
constexpr std::uint64_t kEntryCycles = 12;  // the stacking, which the entry's time follows

struct TimerRun {
    std::vector<ExceptionEvent> events;
    std::vector<SimTime> enables;  // TIMER1's and TIMER0's enabling writes
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;
};

TimerRun run_timers(bool fast)
{
    TimerRun run;
    Harness h(image("timer_tick"), mode(fast));
    h.machine().set_exception_sink([&](const ExceptionEvent& e) { run.events.push_back(e); });
    h.machine().watch_accesses([&](const RegisterAccess& a) {
        if (a.write && (a.address == 0x4003100C || a.address == 0x4003000C) && a.value != 0) run.enables.push_back(a.time);
    });
    const StopInfo stop = h.run_for(1s + 50ms);
    EXPECT_EQ(stop.reason, StopReason::TimeLimit) << stop.report();
    EXPECT_EQ(h.read32("g_ui32Clock"), kClock);
    EXPECT_EQ(h.read32("g_ui32PeriodTicks"), 10u);
    EXPECT_EQ(h.read32("g_ui32DownTicks"), 1049u) << "every 1 ms";
    EXPECT_EQ(h.read32("g_ui32UpTicks"), 419u) << "every 2.5 ms";
    run.instructions = h.machine().instructions();
    run.cycles = h.machine().cycles();
    return run;
}

std::vector<SimTime> entries(const std::vector<ExceptionEvent>& events, unsigned exception)
{
    std::vector<SimTime> times;
    for (const ExceptionEvent& e : events) {
        if (e.exception == exception && e.kind != ExceptionEvent::Kind::Return) times.push_back(e.time);
    }
    return times;
}

// The periodic timer's interrupt pends, and the sleeping core starts its
// entry, on the cycle of each time-out: the first 12 000 000 - 1 cycles
// after the enabling write, then every 12 000 000 (100 ms), in both ways of
// counting alike.
TEST(TimerImage, PeriodicInterruptEvery100msExactToTheCycle)
{
    std::vector<TimerRun> runs;
    for (const bool fast : {false, true}) runs.push_back(run_timers(fast));
    for (const TimerRun& run : runs) {
        ASSERT_EQ(run.enables.size(), 2u);
        const auto period = entries(run.events, kTimer0A);
        ASSERT_EQ(period.size(), 10u);
        EXPECT_NEAR(static_cast<double>((period[0] - run.enables[1]).count()),
                    static_cast<double>(time_of_ticks(12'000'000 - 1 + kEntryCycles, kClock).count()), 1.0);
        for (std::size_t i = 1; i < period.size(); ++i) EXPECT_EQ(period[i] - period[i - 1], 100ms) << i;

        // Split: A's first time-out 10000 * 12 - 1 cycles after the enable,
        // B's 4 * 65536 + 37855 cycles after it; A every 1 ms.
        const auto down = entries(run.events, kTimer1A);
        const auto up = entries(run.events, kTimer1B);
        ASSERT_EQ(down.size(), 1049u);
        ASSERT_EQ(up.size(), 419u);
        EXPECT_NEAR(static_cast<double>((down[0] - run.enables[0]).count()),
                    static_cast<double>(time_of_ticks(120'000 - 1 + kEntryCycles, kClock).count()), 1.0);
        EXPECT_NEAR(static_cast<double>((up[0] - run.enables[0]).count()),
                    static_cast<double>(time_of_ticks(4 * 65536 + 37855 + kEntryCycles, kClock).count()), 1.0);
        for (std::size_t i = 1; i < down.size(); ++i) EXPECT_EQ(down[i] - down[i - 1], 1ms) << i;
    }
    EXPECT_EQ(runs[0].events.size(), runs[1].events.size());
    for (std::size_t i = 0; i < std::min(runs[0].events.size(), runs[1].events.size()); ++i) {
        ASSERT_EQ(runs[0].events[i].time, runs[1].events[i].time) << i;
    }
    EXPECT_EQ(runs[0].instructions, runs[1].instructions);
    EXPECT_EQ(runs[0].cycles, runs[1].cycles);
}

// In deep sleep a timer counts only with its deep-sleep gate on: then it
// wakes the core on time; without it the count stands and nothing can wake
// the core. Both ways of counting alike.
TEST(TimerImage, ATimerWithoutItsDeepSleepGateCannotWakeTheCore)
{
    for (const bool gated : {true, false}) {
        std::vector<StopInfo> stops;
        for (const bool fast : {false, true}) {
            Harness h(image("timer_deep_sleep"), mode(fast));
            ASSERT_EQ(h.run_until("main").reason, StopReason::ReachedAddress);
            h.write32(h.symbol("g_ui32DeepSleepGate"), gated ? 1 : 0);
            const StopInfo stop = h.run_for(100ms);
            EXPECT_EQ(h.read32("g_ui32Woken"), gated ? 1u : 0u) << (gated ? "gate on" : "gate off");
            EXPECT_EQ(stop.reason, StopReason::TimeLimit) << stop.report();
            EXPECT_EQ(stop.context.find("asleep until an interrupt") != std::string::npos, !gated) << stop.report();
            stops.push_back(stop);
        }
        EXPECT_EQ(stops[0].time, stops[1].time);
        EXPECT_EQ(stops[0].cycles, stops[1].cycles);
        EXPECT_EQ(stops[0].instructions, stops[1].instructions);
    }
}

// The UART and the GPIO ports follow their deep-sleep gates as the timers
// do: with UART0's and port J's gates on, a byte received and a pulse on PJ0
// each wake the core; with them off, the byte is refused and the pulse
// missed, and the core sleeps on. Both ways of counting alike.
TEST(TimerImage, AUartOrGpioPortWithoutItsDeepSleepGateCannotWakeTheCore)
{
    for (const bool gated : {true, false}) {
        std::vector<StopInfo> stops;
        for (const bool fast : {false, true}) {
            Harness h(image("uart_gpio_deep_sleep"), mode(fast));
            ASSERT_EQ(h.run_until("main").reason, StopReason::ReachedAddress);
            h.write32(h.symbol("g_ui32DeepSleepGates"), gated ? 3 : 0);
            Board& board = h.machine().board();
            board.schedule_drive({'J', 0, false, SimTime{2ms}, "PJ0 low"});
            board.schedule_drive({'J', 0, std::nullopt, SimTime{2500us}, "PJ0 let go"});
            h.run_for(5ms);
            EXPECT_EQ(h.read32("g_ui32Edges"), gated ? 1u : 0u) << (gated ? "gates on" : "gates off");
            h.machine().receive(0, "k");
            const StopInfo stop = h.run_for(5ms);
            EXPECT_EQ(h.read32("g_ui32Received"), gated ? 0x100u + 'k' : 0u) << (gated ? "gates on" : "gates off");
            EXPECT_EQ(stop.reason, StopReason::TimeLimit) << stop.report();
            stops.push_back(stop);
        }
        EXPECT_EQ(stops[0].time, stops[1].time);
        EXPECT_EQ(stops[0].cycles, stops[1].cycles);
        EXPECT_EQ(stops[0].instructions, stops[1].instructions);
    }
}

// ---- Capture, PWM, wait-on-trigger and the RTC mode on the board ----------------------

constexpr std::uint64_t kPiosc = 16'000'000;
constexpr unsigned kTimer0AEntry = 16 + 19, kTimer2A = 16 + 23, kTimer3B = 16 + 36, kTimer5B = 16 + 66;
SimTime piosc_ticks(std::uint64_t n) { return time_of_ticks(n, kPiosc); }

struct CaptureRun {
    std::vector<ExceptionEvent> events;
    std::vector<GpioPort::PinEvent> pwm;  // PM4
    SimTime timer5_enable{0}, timer0_enable{0};
    std::uint32_t edge_matches = 0, edge_count = 0, chain_ticks = 0, rtc_seconds = 0;
    std::vector<std::uint32_t> captured;
    std::uint64_t cycles = 0, instructions = 0;
};

// Twelve falling edges on PM0 from 1 ms on, 100 us apart; four rising edges
// on PM3 from 2 ms on, 1 ms apart.
CaptureRun run_capture(bool fast)
{
    CaptureRun run;
    Harness h(image("timer_capture"), mode(fast));
    Board& board = h.machine().board();
    for (unsigned k = 0; k < 12; ++k) {
        const SimTime at = SimTime{1ms} + k * SimTime{100us};
        board.schedule_drive({'M', 0, true, at, "PM0 high"});
        board.schedule_drive({'M', 0, false, at + SimTime{50us}, "PM0 low"});
    }
    for (unsigned k = 0; k < 4; ++k) {
        const SimTime at = SimTime{2ms} + k * SimTime{1ms};
        board.schedule_drive({'M', 3, true, at, "PM3 high"});
        board.schedule_drive({'M', 3, false, at + SimTime{500us}, "PM3 low"});
    }
    h.machine().set_exception_sink([&](const ExceptionEvent& e) { run.events.push_back(e); });
    h.machine().watch_accesses([&](const RegisterAccess& a) {
        if (!a.write || a.value == 0) return;
        if (a.address == 0x4003500C) run.timer5_enable = a.time;
        if (a.address == 0x4003000C) run.timer0_enable = a.time;
    });
    const StopInfo stop = h.run_for(1s + 100ms);
    EXPECT_EQ(stop.reason, StopReason::TimeLimit) << stop.report();
    for (const auto& e : board.gpio('M').events()) {
        if (e.pin == 4) run.pwm.push_back(e);
    }
    run.edge_matches = h.read32("g_ui32EdgeMatches");
    run.edge_count = h.read32(0x40032048);
    run.chain_ticks = h.read32("g_ui32ChainTicks");
    run.rtc_seconds = h.read32("g_ui32RtcSeconds");
    for (unsigned i = 0; i < h.read32("g_ui32Captures"); ++i)
        run.captured.push_back(h.read32(h.symbol("g_pui32Captured") + 4 * i));
    run.cycles = h.machine().cycles();
    run.instructions = h.machine().instructions();
    return run;
}

TEST(TimerImage, CaptureModesPwmWaitOnTriggerAndTheRealTimeClock)
{
    std::vector<CaptureRun> runs;
    for (const bool fast : {false, true}) runs.push_back(run_capture(fast));
    for (const CaptureRun& run : runs) {
        // Edge count: five falling edges from 9 down to the match 4, twice;
        // two more leave the count at 7.
        EXPECT_EQ(run.edge_matches, 2u);
        EXPECT_EQ(run.edge_count, 7u);
        const auto matches = entries(run.events, kTimer2A);
        ASSERT_EQ(matches.size(), 2u);
        EXPECT_NEAR(static_cast<double>(matches[0].count()),
                    static_cast<double>((SimTime{1ms} + 4 * SimTime{100us} + SimTime{50us} + piosc_ticks(12)).count()),
                    static_cast<double>(piosc_ticks(1).count()));

        // Edge time: the 24-bit count down captured 1 ms (16000 ticks) apart.
        ASSERT_EQ(run.captured.size(), 4u);
        for (std::size_t i = 1; i < run.captured.size(); ++i)
            EXPECT_EQ(run.captured[i - 1] - run.captured[i], 16'000u) << i;

        // PWM: high 750 ticks of every 1000, until it is stopped (the pin
        // then at its pull level, low).
        ASSERT_GT(run.pwm.size(), 600u);
        EXPECT_TRUE(run.pwm[0].level);
        EXPECT_FALSE(run.pwm.back().level);
        for (std::size_t i = 2; i + 1 < run.pwm.size(); ++i) {
            const SimTime span = run.pwm[i].time - run.pwm[i - 1].time;
            EXPECT_EQ(span, piosc_ticks(run.pwm[i].level ? 250 : 750)) << i;
        }

        // Wait-on-trigger: B starts at A's time-out, then every 8000 ticks.
        const auto chained = entries(run.events, kTimer5B);
        ASSERT_GE(chained.size(), 2u);
        EXPECT_NEAR(static_cast<double>((chained[0] - run.timer5_enable).count()),
                    static_cast<double>(piosc_ticks(15'999 + 7'999 + 12).count()),
                    static_cast<double>(piosc_ticks(1).count()));
        EXPECT_EQ(chained[1] - chained[0], piosc_ticks(8'000));
        EXPECT_EQ(run.chain_ticks, 40u);
        EXPECT_EQ(chained.size(), 40u);

        // RTC: the match at 2 s, one second after the enable (to a tick of
        // the 32.768 kHz clock).
        EXPECT_EQ(run.rtc_seconds, 2u);
        const auto rtc = entries(run.events, kTimer0AEntry);
        ASSERT_EQ(rtc.size(), 1u);
        EXPECT_NEAR(static_cast<double>((rtc[0] - run.timer0_enable).count()), static_cast<double>(SimTime{1s}.count()),
                    static_cast<double>(time_of_ticks(1, 32'768).count()));
    }
    ASSERT_EQ(runs[0].events.size(), runs[1].events.size());
    for (std::size_t i = 0; i < runs[0].events.size(); ++i) ASSERT_EQ(runs[0].events[i].time, runs[1].events[i].time) << i;
    ASSERT_EQ(runs[0].pwm.size(), runs[1].pwm.size());
    EXPECT_EQ(runs[0].pwm.back().time, runs[1].pwm.back().time);
    EXPECT_EQ(runs[0].captured, runs[1].captured);
    EXPECT_EQ(runs[0].cycles, runs[1].cycles);
    EXPECT_EQ(runs[0].instructions, runs[1].instructions);
}

}  // namespace
}  // namespace sim
