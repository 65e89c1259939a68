// The core's own units run by small images of our own
// (tests/images/interrupts), each in both ways of counting with the same
// results: the DWT's cycle counter and comparators.
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/instrumentation_trace.hpp"
#include "harness/harness.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

std::filesystem::path image(const std::string& name) { return std::filesystem::path(INTERRUPT_IMAGES_DIR) / (name + ".elf"); }

MachineConfig counting(bool fast)
{
    return fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{};
}

struct DwtRun {
    std::uint32_t cycles;
    StopInfo stop;
    std::uint32_t monitor_hits, function;
};

struct DwtSetting {
    std::uint32_t iterations = 1000;
    bool monitor = false;
    bool from_pll = false;
    bool flash_timing = false;
};

DwtRun run_dwt(bool fast, DwtSetting setting)
{
    MachineConfig config = counting(fast);
    config.flash_timing = setting.flash_timing;
    Harness h(image("dwt_counters"), config);
    h.write32(h.symbol("g_ui32Iterations"), setting.iterations);
    h.write32(h.symbol("g_ui32Monitor"), setting.monitor);
    h.write32(h.symbol("g_ui32FromPll"), setting.from_pll);
    const StopInfo stop = h.run_until("DwtDone", 1s);
    return {h.read32("g_ui32Cycles"), stop, h.read32("g_ui32MonitorHits"), h.read32("g_ui32Function")};
}

// Three cycles a pass of the delay, and the same few for its call and the
// reads around it whatever the count; with the flash's wait states (five at
// 120 MHz) too, as the branch back finds its line in the prefetch buffers.
TEST(CycleCounter, CountsThreeCyclesAPassOfADelayAndTheWaitStatesInBothModes)
{
    struct Case {
        bool from_pll, flash_timing;
        std::uint32_t per_pass;
    };
    for (const Case& c : {Case{false, false, 3}, Case{false, true, 3}, Case{true, false, 3}, Case{true, true, 3}}) {
        SCOPED_TRACE(::testing::Message() << "from the PLL " << c.from_pll << ", flash timing " << c.flash_timing);
        const DwtSetting setting{.from_pll = c.from_pll, .flash_timing = c.flash_timing};
        const DwtRun every = run_dwt(false, setting);
        const DwtRun fast = run_dwt(true, setting);
        DwtSetting longer_setting = setting;
        longer_setting.iterations = 5000;
        const DwtRun longer = run_dwt(true, longer_setting);
        EXPECT_EQ(every.cycles, fast.cycles);
        EXPECT_EQ(every.stop.cycles, fast.stop.cycles);
        EXPECT_EQ(longer.cycles - every.cycles, 4000 * c.per_pass);
        EXPECT_LT(every.cycles - 1000 * c.per_pass, 20u) << "the delay's entry and the reads around it";
    }
}

// Comparator 0 on the writes of one word: each write is the DebugMonitor
// handler's with MON_EN (it reads MATCHED), else the run stops at the first
// as at a debugger's watchpoint.
TEST(DwtComparator, AWriteIsTheMonitorsWithMonEnElseAWatchpointStopInBothModes)
{
    std::vector<StopInfo> halts;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "every instruction");
        const DwtRun monitored = run_dwt(fast, {.monitor = true});
        EXPECT_EQ(monitored.stop.reason, StopReason::ReachedAddress) << monitored.stop.report();
        EXPECT_EQ(monitored.monitor_hits, 2u);
        EXPECT_EQ(monitored.function, 0x01000006u) << "MATCHED and the write watchpoint's function";

        Harness h(image("dwt_counters"), counting(fast));
        const StopInfo halt = h.run_until("DwtDone", 1s);
        ASSERT_EQ(halt.reason, StopReason::Watchpoint) << halt.report();
        ASSERT_TRUE(halt.watch);
        EXPECT_EQ(halt.watch->address, h.symbol("g_ui32Watched"));
        EXPECT_EQ(halt.watch->new_value, 1u);
        EXPECT_EQ(h.read32("g_ui32MonitorHits"), 0u);
        halts.push_back(halt);
    }
    EXPECT_EQ(halts[0].cycles, halts[1].cycles);
    EXPECT_EQ(halts[0].pc, halts[1].pc);
}

// An FPB comparator halts before its instruction as a debugger's
// breakpoint, each time it is reached; a run goes on from it. FP_CTRL
// without its key and a literal comparator's remap are named.
TEST(FlashPatch, AComparatorHaltsAsABreakpointEachTimeInBothModes)
{
    std::vector<StopInfo> stops;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "every instruction");
        Harness h(image("fpb_breakpoint"), counting(fast));
        for (std::uint32_t calls = 0; calls < 2; ++calls) {
            const StopInfo stop = h.run_until("FpbDone", 1s);
            ASSERT_EQ(stop.reason, StopReason::Breakpoint) << stop.report();
            EXPECT_EQ(stop.pc, h.symbol("FpbTarget"));
            EXPECT_EQ(h.read32("g_ui32Calls"), calls);
            stops.push_back(stop);
        }
        const StopInfo done = h.run_until("FpbDone", 1s);
        EXPECT_EQ(done.reason, StopReason::ReachedAddress) << done.report();
        EXPECT_EQ(h.read32("g_ui32Calls"), 2u);
        std::string notes;
        for (const GuestNote& note : done.guest_notes) notes += note.message + "\n";
        EXPECT_NE(notes.find("FP_CTRL written without KEY"), std::string::npos) << notes;
        EXPECT_NE(notes.find("FP_COMP6: remapping"), std::string::npos) << notes;
    }
    EXPECT_EQ(stops[0].cycles, stops[2].cycles);
    EXPECT_EQ(stops[1].cycles, stops[3].cycles);
}

// Lazy stacking: both handlers are entered from an FP context with the
// extended frame's space reserved (EXC_RETURN 0xFFFFFFE9, LSPACT set, FPCAR
// just above the basic frame). The one without FP use leaves the space
// unwritten and s0 as it was; the first FP instruction of the other stacks
// s0-s15 there (LSPACT clears), and its return puts s0 back from the frame.
TEST(LazyFpStacking, TheFrameIsStackedOnlyByAHandlersFirstFpInstructionInBothModes)
{
    struct View {
        std::uint32_t exc_return, fpccr_before, fpccr_after, fpcar, stacked_s0;
    };
    std::vector<std::uint64_t> cycles;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "every instruction");
        Harness h(image("lazy_fp"), counting(fast));
        const StopInfo stop = h.run_until("LazyFpDone", 1s);
        ASSERT_EQ(stop.reason, StopReason::ReachedAddress) << stop.report();
        const auto view = [&](const char* name) {
            const std::uint32_t at = h.symbol(name);
            return View{h.read32(at), h.read32(at + 4), h.read32(at + 8), h.read32(at + 12), h.read32(at + 16)};
        };
        const View plain = view("g_sPlain");
        const View floating = view("g_sFloating");
        for (const View& v : {plain, floating}) {
            EXPECT_EQ(v.exc_return, 0xFFFFFFE9u) << "to thread mode on the main stack, with an extended frame";
            EXPECT_EQ(v.fpccr_before, 0xC0000019u) << "ASPEN, LSPEN, HFRDY, THREAD and LSPACT";
            EXPECT_EQ(v.fpcar % 8, 0u);
        }
        EXPECT_EQ(plain.fpccr_after, 0xC0000019u);
        EXPECT_NE(plain.stacked_s0, 0x3F800000u) << "nothing stacked";
        EXPECT_EQ(floating.fpccr_after, 0xC0000018u) << "LSPACT cleared by the stacking";
        EXPECT_EQ(floating.stacked_s0, 0x3F800000u) << "the thread's s0 (1.0) in the frame";
        EXPECT_EQ(h.read32("g_ui32S0AfterPlain"), 0x3F800000u);
        EXPECT_EQ(h.read32("g_ui32S0AfterFloating"), 0x3F800000u) << "s0 put back from the frame";
        EXPECT_EQ(h.machine().system_control_space().nvic().active_word(0), 0u);
        cycles.push_back(stop.cycles);
    }
    EXPECT_EQ(cycles[0], cycles[1]);
}

// The MPU: a store into a region without access faults into the
// MemManage handler with DACCVIOL and MMFAR, without having been made; an
// unprivileged thread storing into a privileged-only region faults the
// same way; each store goes through once the handler lets it. The handler
// prints MMFAR on the ITM.
TEST(Mpu, StoresIntoARegionWithoutAccessAndFromAnUnprivilegedThreadFaultInBothModes)
{
    std::vector<std::uint64_t> cycles;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "every instruction");
        Harness h(image("mpu_fault"), counting(fast));
        const StopInfo stop = h.run_until("MpuDone", 1s);
        ASSERT_EQ(stop.reason, StopReason::ReachedAddress) << stop.report();
        const std::uint32_t guarded = h.symbol("g_aui32Guarded");
        const std::uint32_t faults = h.symbol("g_asFaults");
        ASSERT_EQ(h.read32("g_ui32Faults"), 2u);
        struct Expected {
            std::uint32_t mmfar, seen;
        };
        const Expected expected[] = {{guarded + 4, 0x22222222}, {guarded, 0x11111111}};
        for (unsigned n = 0; n < 2; ++n) {
            EXPECT_EQ(h.read32(faults + 12 * n), expected[n].mmfar);
            EXPECT_EQ(h.read32(faults + 12 * n + 4), 0x82u) << "DACCVIOL and MMARVALID";
            EXPECT_EQ(h.read32(faults + 12 * n + 8), expected[n].seen) << "the refused store was not made";
        }
        EXPECT_EQ(h.read32(guarded), 0xBBBBBBBBu);
        EXPECT_EQ(h.read32(guarded + 4), 0xAAAAAAAAu);
        EXPECT_EQ(h.machine().board().core_units().itm.received(0),
                  fmt::format("MemManage: MMFAR 0x{:08X} CFSR 0x00000082\nMemManage: MMFAR 0x{:08X} CFSR 0x00000082\n",
                              guarded + 4, guarded));
        cycles.push_back(stop.cycles);
    }
    EXPECT_EQ(cycles[0], cycles[1]);
}

// The ITM's control registers take writes only once unlocked; a write
// before is dropped and named, and a port is written only while TRCENA,
// ITMENA and its enable bit are all set.
TEST(Itm, ControlWritesNeedTheLockKeyAndAPortItsEnables)
{
    using Itm = InstrumentationTrace;
    Itm itm;
    itm.reset();
    const SimTime t{0};
    EXPECT_EQ(itm.read(Itm::kLsr, t), 0x3u) << "implemented, locked";
    EXPECT_TRUE(itm.write(Itm::kTcr, Itm::kTcrEnable, t));
    EXPECT_EQ(itm.read(Itm::kTcr, t), 0u);
    EXPECT_NE(itm.log().last().find("ITM_TCR while the ITM is locked"), std::string::npos) << itm.log().last();
    EXPECT_EQ(itm.read(Itm::kStim0, t), 0u) << "no FIFO while disabled";

    itm.write(Itm::kLar, Itm::kLockKey, t);
    EXPECT_EQ(itm.read(Itm::kLsr, t), 0x1u);
    itm.write(Itm::kTcr, Itm::kTcrEnable, t);
    itm.write(Itm::kTer, 1u << 2, t);
    EXPECT_EQ(itm.read(Itm::kStim0 + 8, t), 1u) << "FIFO ready";
    itm.write_lanes(Itm::kStim0 + 8, 'a', 0xFF, t);
    itm.set_trace_enabled(true);
    itm.write_lanes(Itm::kStim0 + 8, 'b', 0xFF, t);
    itm.write_lanes(Itm::kStim0 + 4, 'c', 0xFF, t);
    EXPECT_EQ(itm.received(2), "b") << "dropped without TRCENA";
    EXPECT_EQ(itm.received(1), "") << "port 1 not enabled";
}

}  // namespace
}  // namespace sim
