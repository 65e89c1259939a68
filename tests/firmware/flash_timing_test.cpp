// Flash timing (MachineConfig::flash_timing): every refill of the pipeline
// from flash waits the flash's wait states, as committed with the clock. The
// firmware commits 5 wait states with its switch to 120 MHz, so each of the
// 2 x 20,000,000 delay-loop iterations of a loop pass, whose branch back is
// such a refill, costs 3 + 5 = 8 cycles instead of 3: the LED period grows
// by 2 x 20,000,000 x 5 cycles / 120 MHz = 5/3 s, plus 5 cycles for each
// taken branch elsewhere in the pass that the wait for the UART does not
// absorb (some tens: about a microsecond).
#include <gtest/gtest.h>

#include "harness/harness.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

// Time between two rising edges of PN0 (one loop pass), well after start-up.
SimTime led_period(MachineConfig config)
{
    Harness h(config);
    h.run_for(12s);
    std::vector<SimTime> rises;
    for (const GpioPort::PinEvent& event : h.machine().gpio('N').events()) {
        if (event.pin == 0 && event.level) rises.push_back(event.time);
    }
    EXPECT_GE(rises.size(), 4u);
    return rises.at(3) - rises.at(2);
}

TEST(FlashTiming, StretchesTheLedPeriodByTheWaitStatesOfTheDelayLoopsBranches)
{
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast mode" : "every instruction executed");
        MachineConfig config{.fast_delay = fast, .skip_polls = fast};
        const SimTime plain = led_period(config);
        config.flash_timing = true;
        const SimTime timed = led_period(config);

        // 2 x 20,000,000 iterations x 5 cycles at 120 MHz, in picoseconds.
        const SimTime predicted = SimTime(5'000'000'000'000 / 3);
        EXPECT_GT(timed - plain, predicted);
        EXPECT_LT(timed - plain, predicted + 10us) << "the rest of the pass: some tens of taken branches";
    }
}

TEST(FlashTiming, IsOffByDefaultAndLeavesTheDelayLoopAtThreeCyclesAnIteration)
{
    Harness h;
    h.run_until("ConfigureRTC");
    const auto call = h.call("SysCtlDelay", {1000});
    // 3 an iteration, less the refill of the last branch (not taken), plus the
    // refill of the call and the return.
    EXPECT_EQ(call.cycles, 3u * 1000 - 1 + 1 + 1);
}

}  // namespace
}  // namespace sim
