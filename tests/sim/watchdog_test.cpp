// The watchdog model alone (the interrupt on the first time-out, the reset
// request on the second, reloads, the sticky enable, the lock, watchdog 1's
// write-complete), and resets on the board: the watchdog image of
// tests/images/interrupts resets by watchdog 0 and then by software, its
// .noinit mark surviving and SYSCTL_RESC naming each cause, in both ways of
// counting.
#include "peripherals/watchdog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "harness/harness.hpp"
#include "peripherals/system_control.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kHz = 16'000'000;
SimTime ticks(std::uint64_t n) { return time_of_ticks(n, kHz); }

class WatchdogModel : public ::testing::Test {
protected:
    Watchdog wdt{0, kHz, {}};
    SimTime now{0};

    bool write(std::uint32_t offset, std::uint32_t value) { return wdt.write(offset, value, now); }
    std::uint32_t read(std::uint32_t offset) { return wdt.read(offset, now).value_or(0xDEADBEEF); }
    void at(std::uint64_t tick)
    {
        now = ticks(tick);
        wdt.advance(now);
    }
};

// From the enable the count runs down from the load: the first time-out
// (load ticks on) raises the interrupt, the next (load + 1 later) with the
// interrupt still raised asks for the reset at its own time.
TEST_F(WatchdogModel, InterruptsOnTheFirstTimeoutAndAsksForAResetOnTheSecond)
{
    write(Watchdog::kLoad, 1000);
    write(Watchdog::kControl, Watchdog::kInterruptEnable | Watchdog::kResetEnable);
    at(400);
    EXPECT_EQ(read(Watchdog::kValue), 600u);
    EXPECT_EQ(wdt.next_interrupt_event(0, now), ticks(1000));
    EXPECT_EQ(wdt.next_reset(now), ticks(2001));
    at(999);
    EXPECT_FALSE(wdt.interrupt_asserted(0));
    at(1000);
    EXPECT_TRUE(wdt.interrupt_asserted(0));
    EXPECT_EQ(read(Watchdog::kRawIntStatus), 1u);
    EXPECT_EQ(read(Watchdog::kMaskedIntStatus), 1u);
    EXPECT_EQ(read(Watchdog::kValue), 0u);
    at(1001);
    EXPECT_EQ(read(Watchdog::kValue), 1000u) << "reloaded";
    at(5000);
    EXPECT_EQ(wdt.take_reset_request(), ticks(2001));
    EXPECT_FALSE(wdt.take_reset_request());
}

// Clearing the interrupt reloads the count, so a program that clears it in
// time is never reset; without the reset enable the second time-out passes.
TEST_F(WatchdogModel, ClearingInTimeOrNoResetEnableKeepsTheBoardRunning)
{
    write(Watchdog::kLoad, 100);
    write(Watchdog::kControl, Watchdog::kInterruptEnable | Watchdog::kResetEnable);
    for (std::uint64_t tick = 100; tick < 1000; tick += 150) {
        at(tick);
        ASSERT_TRUE(wdt.interrupt_asserted(0)) << tick;
        write(Watchdog::kIntClear, 1);
        EXPECT_EQ(read(Watchdog::kValue), 100u);
        EXPECT_FALSE(wdt.interrupt_asserted(0));
        now += ticks(50);  // the next clear comes 150 ticks on, inside the next period
    }
    EXPECT_FALSE(wdt.take_reset_request());

    Watchdog quiet{0, kHz, {}};
    ASSERT_TRUE(quiet.write(Watchdog::kLoad, 10, SimTime{0}));
    ASSERT_TRUE(quiet.write(Watchdog::kControl, Watchdog::kInterruptEnable, SimTime{0}));
    quiet.advance(ticks(1000));
    EXPECT_FALSE(quiet.take_reset_request());
    EXPECT_FALSE(quiet.next_reset(ticks(1000)));
}

// The interrupt enable stays set until a reset; the lock refuses every
// other write and names it.
TEST_F(WatchdogModel, StickyEnableAndTheLock)
{
    write(Watchdog::kControl, Watchdog::kInterruptEnable);
    write(Watchdog::kControl, 0);
    EXPECT_EQ(read(Watchdog::kControl) & Watchdog::kInterruptEnable, Watchdog::kInterruptEnable);
    write(Watchdog::kLock, 0);
    EXPECT_EQ(read(Watchdog::kLock), 1u);
    wdt.log().clear();
    write(Watchdog::kLoad, 5);
    EXPECT_EQ(read(Watchdog::kLoad), 0xFFFFFFFFu);
    ASSERT_EQ(wdt.log().notes().size(), 1u);
    EXPECT_EQ(wdt.log().notes()[0].kind, GuestEventKind::Misuse);
    EXPECT_NE(wdt.log().notes()[0].message.find("write to WDT_LOAD while the watchdog is locked"), std::string::npos);
    write(Watchdog::kLock, Watchdog::kUnlockKey);
    EXPECT_EQ(read(Watchdog::kLock), 0u);
    write(Watchdog::kLoad, 5);
    EXPECT_EQ(read(Watchdog::kLoad), 5u);
    wdt.reset();
    EXPECT_EQ(read(Watchdog::kControl), 0u);
}

// Watchdog 1 counts on the 16 MHz oscillator whatever the system clock, and
// each write drops write-complete for four of its periods.
TEST(Watchdog1, CountsOnThePrecisionOscillatorBehindWriteComplete)
{
    Watchdog wdt{1, 120'000'000, {}};
    EXPECT_EQ(wdt.read(Watchdog::kControl, SimTime{0}), Watchdog::kWriteComplete);
    ASSERT_TRUE(wdt.write(Watchdog::kLoad, 1000, SimTime{0}));
    EXPECT_EQ(wdt.read(Watchdog::kControl, ticks(3)).value_or(0) & Watchdog::kWriteComplete, 0u);
    EXPECT_EQ(wdt.read(Watchdog::kControl, ticks(4)).value_or(0) & Watchdog::kWriteComplete, Watchdog::kWriteComplete);
    ASSERT_TRUE(wdt.write(Watchdog::kControl, Watchdog::kInterruptEnable, ticks(4)));
    ASSERT_TRUE(wdt.write(Watchdog::kIntClear, 1, ticks(5)));
    ASSERT_EQ(wdt.log().notes().size(), 1u);
    EXPECT_NE(wdt.log().notes()[0].message.find("while write-complete (WDT_CTL bit 31) is low"), std::string::npos);
    wdt.set_system_clock(16'000'000, ticks(6));
    EXPECT_EQ(wdt.read(Watchdog::kValue, ticks(105)), 900u);
}

// ---- On the board -------------------------------------------------------------------

MachineConfig mode(bool fast) { return fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{}; }

// The interrupt first (or, with WDT_CTL's interrupt type, the NMI: its
// handler entered once, on the cycle of the time-out, the interrupt line
// never), then the reset on the second time-out.
class Resets : public ::testing::TestWithParam<const char*> {};

TEST_P(Resets, AWatchdogResetThenASoftwareResetKeepTheNoinitMarkAndSayWhy)
{
    const bool nmi = std::string(GetParam()) == "watchdog_nmi";
    std::vector<StopInfo> stops;
    for (const bool fast : {false, true}) {
        Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / (std::string(GetParam()) + ".elf"), mode(fast));
        SimTime enabled{};
        std::vector<ExceptionEvent> entries;
        h.machine().set_exception_sink([&](const ExceptionEvent& e) {
            if (e.kind != ExceptionEvent::Kind::Return) entries.push_back(e);
        });
        h.machine().watch_accesses([&](const RegisterAccess& a) {
            if (a.write && a.address == 0x40000008) enabled = a.time;
        });
        const StopInfo stop = h.run_for(2s);
        ASSERT_EQ(stop.reason, StopReason::TimeLimit) << stop.report();
        EXPECT_EQ(h.read32("g_ui32Starts"), 3u);
        EXPECT_EQ(h.read32("g_ui32WatchdogInterrupts"), 1u);
        EXPECT_EQ(h.read32("g_ui32Done"), 1u);
        const std::uint32_t causes = h.symbol("g_pui32Causes");
        EXPECT_EQ(h.read32(causes), SystemControl::kResetPowerOn);
        EXPECT_EQ(h.read32(causes + 4), SystemControl::kResetWatchdog0);
        EXPECT_EQ(h.read32(causes + 8), SystemControl::kResetSoftware);
        ASSERT_EQ(stop.resets.size(), 2u) << stop.report();
        // The second time-out: 1 600 000 + 1 600 001 cycles at 16 MHz after the enable.
        const SimTime reset_at = enabled + time_of_ticks(3'200'001, kHz);
        EXPECT_EQ(stop.resets[0], "reset by watchdog 0 at " + format_short_time(reset_at));
        EXPECT_EQ(stop.resets[1].rfind("reset by software request (AIRCR SYSRESETREQ) at ", 0), 0u) << stop.resets[1];
        EXPECT_NE(stop.report().find("  reset by watchdog 0 at 0.200"), std::string::npos) << stop.report();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].exception, nmi ? 2u : 16u + 18u);
        EXPECT_NEAR(static_cast<double>((entries[0].time - enabled).count()),
                    static_cast<double>(time_of_ticks(1'600'000 + 12, kHz).count()),
                    static_cast<double>(time_of_ticks(1, kHz).count()));
        stops.push_back(stop);
    }
    EXPECT_EQ(stops[0].resets, stops[1].resets);
    EXPECT_EQ(stops[0].time, stops[1].time);
    EXPECT_EQ(stops[0].cycles, stops[1].cycles);
    EXPECT_EQ(stops[0].instructions, stops[1].instructions);
}

INSTANTIATE_TEST_SUITE_P(Watchdog, Resets, ::testing::Values("watchdog_reset", "watchdog_nmi"));

}  // namespace
}  // namespace sim
