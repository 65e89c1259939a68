// General code under a 1 kHz SysTick (tests/images/interrupts/general_code):
// its checks pass, and both ways of counting agree on every counter, on the
// cycle of every tick taken and on the workload's checksum.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

struct Counters {
    std::uint64_t instructions, cycles;
    SimTime time;
    std::uint32_t lowest_sp, ticks, checksum, failures;
    std::vector<std::uint64_t> tick_cycles;
    bool operator==(const Counters&) const = default;
};

Counters run_general_code(bool fast, std::uint32_t rounds)
{
    Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "general_code.elf",
              fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{});
    h.write32(h.symbol("g_ui32GeneralRounds"), rounds);
    auto tick_cycles = std::make_shared<std::vector<std::uint64_t>>();
    h.machine().on_execute(h.symbol("SysTickISR"), [tick_cycles](Machine& m) { tick_cycles->push_back(m.cycles()); });
    const StopInfo stop = h.run_until("GeneralDone", 10s);
    EXPECT_EQ(stop.reason, StopReason::ReachedAddress) << stop.report();
    return {stop.instructions,          stop.cycles,
            stop.time,                  stop.lowest_sp,
            h.read32("g_ui32Ticks"),    h.read32("g_ui32Checksum"),
            h.read32("g_ui32Failures"), *tick_cycles};
}

TEST(GeneralCode, ChecksItselfAndCountsTheSameInBothModes)
{
    const Counters every = run_general_code(false, 6);
    const Counters fast = run_general_code(true, 6);
    EXPECT_EQ(every.failures, 0u);
    EXPECT_GT(every.instructions, 500'000u);
    EXPECT_GT(every.ticks, 40u) << "the tick interrupts the work";
    EXPECT_EQ(every.ticks, every.tick_cycles.size());
    EXPECT_TRUE(every == fast) << "instructions " << every.instructions << " / " << fast.instructions << ", cycles "
                               << every.cycles << " / " << fast.cycles << ", ticks " << every.ticks << " / "
                               << fast.ticks << ", checksum " << every.checksum << " / " << fast.checksum;
}

}  // namespace
}  // namespace sim
