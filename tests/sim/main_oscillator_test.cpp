// The main oscillator failing on demand (the mosc-fails fault) under a
// 120 MHz clock from the PLL with clock validation on: a reset with the
// failure's cause in SYSCTL_RESC, or with SYSCTL_MAIN_OSC_CTRL's interrupt
// option system control's interrupt and the clock back on the precision
// oscillator; both at the failure's cycle in both ways of counting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "harness/faults.hpp"
#include "harness/harness.hpp"
#include "peripherals/system_control.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

MachineConfig mode(bool fast) { return fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{}; }

struct FailureRun {
    StopInfo stop;
    std::vector<SimTime> sysctl_entries;
    std::string note;
    std::uint32_t clock_hz = 0;
};

FailureRun run_failure(const char* image, bool fast)
{
    FailureRun run;
    Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / image, mode(fast), {parse_fault("mosc-fails=10ms")});
    h.machine().set_exception_sink([&](const ExceptionEvent& e) {
        if (e.exception == 16 + 28 && e.kind != ExceptionEvent::Kind::Return) run.sysctl_entries.push_back(e.time);
    });
    run.stop = h.run_for(50ms);
    run.note = h.faults().notes().at(0);
    run.clock_hz = h.machine().board().system_control().system_clock_hz();
    return run;
}

TEST(MainOscillatorFailure, ResetsWithItsCauseOrInterruptsAndFallsBackToThePrecisionOscillator)
{
    for (const bool interrupts : {false, true}) {
        const char* image = interrupts ? "mosc_failure_interrupt.elf" : "mosc_failure.elf";
        std::vector<FailureRun> runs;
        for (const bool fast : {false, true}) runs.push_back(run_failure(image, fast));
        for (const FailureRun& run : runs) {
            EXPECT_EQ(run.stop.reason, StopReason::TimeLimit) << run.stop.report();
            if (interrupts) {
                EXPECT_TRUE(run.stop.resets.empty()) << run.stop.report();
                ASSERT_EQ(run.sysctl_entries.size(), 1u);
                EXPECT_NEAR(static_cast<double>(run.sysctl_entries[0].count()), static_cast<double>(SimTime{10ms}.count()),
                            static_cast<double>(SimTime{2us}.count()));
                EXPECT_EQ(run.clock_hz, 16'000'000u) << "from the precision oscillator since the PLL stopped";
                EXPECT_NE(run.note.find("failed at 0.01 s; the board runs from the precision internal oscillator"),
                          std::string::npos)
                    << run.note;
            } else {
                ASSERT_EQ(run.stop.resets.size(), 1u) << run.stop.report();
                EXPECT_EQ(run.stop.resets[0], "reset by main oscillator failure at 0.010 s");
                EXPECT_TRUE(run.sysctl_entries.empty());
                EXPECT_NE(run.note.find("failed at 0.01 s and reset the board"), std::string::npos) << run.note;
            }
        }
        EXPECT_EQ(runs[0].stop.cycles, runs[1].stop.cycles);
        EXPECT_EQ(runs[0].stop.instructions, runs[1].stop.instructions);
        EXPECT_EQ(runs[0].sysctl_entries, runs[1].sysctl_entries);
    }
}

// What the program saw: the cause after the reset, the raw status in the handler.
TEST(MainOscillatorFailure, TheProgramSeesTheCauseAndTheRawStatus)
{
    {
        Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "mosc_failure.elf", mode(true),
                  {parse_fault("mosc-fails=10ms")});
        h.run_for(50ms);
        EXPECT_EQ(h.read32("g_ui32Causes"), SystemControl::kResetMainOscFailure);
    }
    Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "mosc_failure_interrupt.elf", mode(true),
              {parse_fault("mosc-fails=10ms")});
    h.run_for(50ms);
    EXPECT_EQ(h.read32("g_ui32Failures"), 1u);
    EXPECT_EQ(h.read32("g_ui32RawAtFailure") & ClockControl::kMainOscFailed, ClockControl::kMainOscFailed);
    EXPECT_EQ(h.read32("g_ui32Clock"), 120'000'000u);
}

}  // namespace
}  // namespace sim
