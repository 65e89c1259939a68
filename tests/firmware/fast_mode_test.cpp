// The fast mode (delay loops skipped in one step, poll loops advanced to their
// next change) against executing every instruction: the same board, seen from
// outside and from inside.
#include <gtest/gtest.h>

#include "harness/harness.hpp"

namespace sim {
namespace {

struct Observed {
    std::vector<Uart::TxByte> console;
    std::vector<GpioPort::PinEvent> leds;
    std::vector<RomCall> rom_calls;
    StopInfo stop;
};

Observed run_clock_console(MachineConfig config, SimTime duration)
{
    Harness h(config);
    Observed observed;
    observed.stop = h.run_for(duration);
    observed.console = h.machine().uart(0).transmitted();
    observed.leds = h.machine().gpio('N').events();
    observed.rom_calls = h.machine().rom_calls();
    return observed;
}

TEST(FastMode, GivesTheSameConsoleBytesLedEventsAndTimesAsExecutingEverything)
{
    const SimTime duration = std::chrono::milliseconds(3700);  // ends inside a delay
    const Observed exact = run_clock_console({}, duration);
    const Observed fast = run_clock_console({.fast_delay = true, .skip_polls = true}, duration);

    ASSERT_EQ(exact.stop.reason, StopReason::TimeLimit);
    ASSERT_EQ(fast.stop.reason, StopReason::TimeLimit);
    ASSERT_EQ(exact.console.size(), fast.console.size());
    ASSERT_EQ(exact.console.size(), 18u + 3 * 20u) << "banner and three time lines";
    for (std::size_t i = 0; i < exact.console.size(); ++i) {
        EXPECT_EQ(exact.console[i].value, fast.console[i].value) << "byte " << i;
        EXPECT_EQ(exact.console[i].start, fast.console[i].start) << "byte " << i;
        EXPECT_EQ(exact.console[i].end, fast.console[i].end) << "byte " << i;
    }
    ASSERT_EQ(exact.leds.size(), fast.leds.size());
    for (std::size_t i = 0; i < exact.leds.size(); ++i) {
        EXPECT_EQ(exact.leds[i].time, fast.leds[i].time) << "LED event " << i;
        EXPECT_EQ(exact.leds[i].pin, fast.leds[i].pin) << "LED event " << i;
        EXPECT_EQ(exact.leds[i].level, fast.leds[i].level) << "LED event " << i;
    }
    ASSERT_EQ(exact.rom_calls.size(), fast.rom_calls.size());
    for (std::size_t i = 0; i < exact.rom_calls.size(); ++i) {
        const RomCall& e = exact.rom_calls[i];
        const RomCall& f = fast.rom_calls[i];
        EXPECT_EQ(e.time, f.time) << "ROM call " << i;
        EXPECT_EQ(e.name, f.name) << "ROM call " << i;
        EXPECT_TRUE(e.args == f.args) << "ROM call " << i;
        EXPECT_EQ(e.return_address, f.return_address) << "ROM call " << i;
    }
    EXPECT_EQ(exact.stop.time, fast.stop.time);
    EXPECT_EQ(exact.stop.cycles, fast.stop.cycles);
    EXPECT_EQ(exact.stop.instructions, fast.stop.instructions);
    EXPECT_EQ(exact.stop.pc, fast.stop.pc);
    EXPECT_EQ(exact.stop.lowest_sp, fast.stop.lowest_sp);
}

TEST(FastMode, StillReportsAPollLoopThatNeverEnds)
{
    // The hibernation module never completes a write: the start-up waits for
    // ever, and the skipped poll loop is still named in the stop report.
    Harness h({.fast_delay = true, .skip_polls = true});
    h.machine().hibernation().hold_write_complete_low(Hibernation::kForever);
    const StopInfo stop = h.run_for(std::chrono::seconds(2));
    ASSERT_EQ(stop.reason, StopReason::TimeLimit);
    ASSERT_TRUE(stop.poll_loop.has_value()) << stop.report();
    EXPECT_EQ(stop.poll_loop->register_name, "HIB_CONTROL");
    EXPECT_EQ(stop.poll_loop->address, 0x400FC010u);
}

TEST(FastMode, SlicesOfWallClockLengthLeaveTheRunAsItIs)
{
    // Slices stop and start the engine where the wall clock says: the board
    // must not notice.
    const MachineConfig fast{.fast_delay = true, .skip_polls = true};
    const Observed plain = run_clock_console(fast, std::chrono::milliseconds(3700));
    Harness h(fast);
    unsigned looks = 0;
    Machine::RunLimits limits;
    limits.max_time = std::chrono::milliseconds(3700);
    limits.between_slices = [&](Machine&) { return ++looks > 0; };
    limits.slice = std::chrono::microseconds(100);
    limits.wall_slice = std::chrono::microseconds(200);
    const StopInfo stop = h.machine().run(limits);
    EXPECT_GT(looks, 1u);
    EXPECT_EQ(stop.cycles, plain.stop.cycles);
    EXPECT_EQ(stop.instructions, plain.stop.instructions);
    EXPECT_EQ(stop.pc, plain.stop.pc);
    const auto& console = h.machine().uart(0).transmitted();
    ASSERT_EQ(console.size(), plain.console.size());
    for (std::size_t i = 0; i < console.size(); ++i) EXPECT_EQ(console[i].start, plain.console[i].start) << i;
}

TEST(ExecuteEverything, StopsAtTheDelayLoopEveryTimeItIsReached)
{
    // The loop is counted by a block hook there; a stop on it is left to the
    // engine, which must not run on past a loop it has translated before.
    Harness h;
    for (int call = 0; call < 3; ++call) {
        const StopInfo stop = h.run_until("SysCtlDelay", std::chrono::seconds(2));
        ASSERT_EQ(stop.reason, StopReason::ReachedAddress) << "call " << call << "\n" << stop.report();
        EXPECT_EQ(stop.pc, h.symbol("SysCtlDelay"));
        ASSERT_EQ(h.run_cycles(3).reason, StopReason::CycleLimit);  // into the loop
    }
}

}  // namespace
}  // namespace sim
