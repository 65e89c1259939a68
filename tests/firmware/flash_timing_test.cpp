// Flash timing (MachineConfig::flash_timing): a refill of the pipeline from
// flash waits the flash's wait states, as committed with the clock, unless
// the line it fetches is in the prefetch buffers. The firmware commits 5 wait
// states with its switch to 120 MHz; the delay loop's branch back stays in
// its own line, so its 2 x 20,000,000 iterations of a loop pass keep to 3
// cycles each, and the LED period grows only by 5 cycles for each taken
// branch elsewhere in the pass that leaves the buffers and that the wait for
// the UART does not absorb (some tens: under a microsecond).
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

TEST(FlashTiming, WaitsOnlyWhereABranchLeavesThePrefetchBuffers)
{
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast mode" : "every instruction executed");
        MachineConfig config{.fast_delay = fast, .skip_polls = fast};
        const SimTime plain = led_period(config);
        config.flash_timing = true;
        const SimTime timed = led_period(config);
        EXPECT_GT(timed, plain) << "the calls and returns of a pass leave the buffers";
        EXPECT_LT(timed - plain, 2us) << "the delay loops' iterations wait no wait states";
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
