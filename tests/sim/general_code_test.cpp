// General code under a 1 kHz SysTick (tests/images/interrupts/general_code):
// its checks pass, and both ways of counting agree on every counter, on the
// cycle of every tick taken and on the workload's checksum. An interrupt
// storm (tests/images/interrupts/storm) is named in the stop report, a 1 kHz
// tick is not.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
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

TEST(InterruptStorm, TheStopReportNamesTheExceptionAndCountsTheSameInBothModes)
{
    std::vector<StopInfo> stops;
    for (const bool fast : {false, true}) {
        Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "storm.elf",
                  fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{});
        stops.push_back(h.run_for(20ms));
        ASSERT_EQ(stops.back().reason, StopReason::TimeLimit) << stops.back().report();
        const std::uint32_t storms = h.read32("g_ui32Storms");
        EXPECT_GT(storms, 10'000u);
        // (The entry in progress at the stop has not counted yet.)
        const std::string& storm = stops.back().storm;
        EXPECT_TRUE(storm == fmt::format("exception 15 (SysTick) taken {},{:03} times in 0.02 s", storms / 1000,
                                         storms % 1000) ||
                    storm == fmt::format("exception 15 (SysTick) taken {},{:03} times in 0.02 s", (storms + 1) / 1000,
                                         (storms + 1) % 1000))
            << storms << " entries counted by the handler, the report says: " << stops.back().report();
        EXPECT_NE(stops.back().report().find("  " + storm + "\n"), std::string::npos);
    }
    EXPECT_EQ(stops[0].instructions, stops[1].instructions);
    EXPECT_EQ(stops[0].cycles, stops[1].cycles);

    Harness ticking(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "systick_16mhz.elf");
    const StopInfo calm = ticking.run_for(2s);
    EXPECT_EQ(calm.storm, "") << "a 1 kHz tick is no storm";
}

}  // namespace
}  // namespace sim
