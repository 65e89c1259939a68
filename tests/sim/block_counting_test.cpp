// Counting per translated block (fast mode) against a hook on every
// instruction: the same small programs give the same registers, counts,
// cycles, lowest stack pointer, register accesses and stops either way.
#include <array>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "machine/machine.hpp"
#include "tiny_image.hpp"

namespace sim {
namespace {

// Code at TinyImage::kCode (0x40); each ends in a branch to self.
struct Program {
    const char* name;
    std::vector<std::uint16_t> code;
};

// Two IT blocks with steps that run and steps that do not (r1 = 2, r2 = r3 = 7,
// r4 = 8, r5 = r6 = 0): 11 instructions are run.
const Program kItBlocks{"ItBlocks",
                        {0x2005, 0x2803, 0xBF34, 0x2101, 0x2102, 0x2805, 0xBF04, 0x2207, 0x2307, 0xBF1C, 0x2509,
                         0x2609, 0x2401, 0x18A4, kBranchToSelf}};
// push/sub/add/pop, mov sp, rm (a stack pointer only the registers tell),
// and a conditional sub sp under an IT block.
const Program kStack{"Stack",
                     {0x4907, 0xB5F0, 0xB084, 0x4668, 0xB004, 0xBCF0, 0x468D, 0xB401, 0xB407, 0xB003, 0x2900, 0xBF18,
                      0xB082, 0xB402, kBranchToSelf, 0x0000, 0x0080, 0x2000}};
// Register reads inside one block, among other loads and stores: through
// the same base at two offsets, and through a pointer just loaded from SRAM
// into the register that held the pointer's own address.
const Program kAccesses{"Accesses",
                        {0x4906, 0x2201, 0x3201, 0x680B, 0x3201, 0xB404, 0x684C, 0x680D, 0xBC04, 0x4E03, 0x6031,
                         0x6836, 0x68B7, kBranchToSelf, 0xE300, 0x400F, 0x0100, 0x2000}};
// A loop of 1600 passes over a register read, an IT block whose flags the
// next instruction sets again, a push and a pop and a store: long enough for
// blocks to be counted before the budgets the tests end it at.
const Program kLoop{"Loop",
                    {0x4907, 0x27C8, 0x00FF, 0xB470, 0x680A, 0x2F64, 0xBF8C, 0x2301, 0x2302, 0x19DB, 0x9300,
                     0xBC70, 0x3F01, 0xD1F4, kBranchToSelf, kNop, 0xE000, 0x400F}};
// Straight code of mixed costs (literal load, push/pop, store, load, udiv).
const Program kStraight{"Straight",
                        {0x4806, 0x2101, 0xB41E, 0x3102, 0x6001, 0x6802, 0xFBB2, 0xF3F1, 0xBC1E, 0x3103, 0x6845,
                         0x2606, kBranchToSelf, 0x0000, 0x0200, 0x2000}};

struct Outcome {
    StopInfo stop;
    std::array<std::uint32_t, std::size(kCoreRegs)> regs{};
    std::vector<RegisterAccess> trace;
};

Outcome run(const Program& program, bool per_block, const Machine::RunLimits& limits)
{
    auto m = TinyImage(program.code).machine(MachineConfig{.fast_delay = per_block});
    m->set_trace(true);
    Outcome outcome{m->run(limits), {}, m->trace()};
    for (std::size_t i = 0; i < std::size(kCoreRegs); ++i) outcome.regs[i] = m->reg(kCoreRegs[i]);
    return outcome;
}

void expect_same(const Outcome& every, const Outcome& blocks)
{
    EXPECT_EQ(every.stop.reason, blocks.stop.reason) << blocks.stop.report();
    EXPECT_EQ(every.stop.pc, blocks.stop.pc);
    EXPECT_EQ(every.stop.instructions, blocks.stop.instructions);
    EXPECT_EQ(every.stop.cycles, blocks.stop.cycles);
    EXPECT_EQ(every.stop.lowest_sp, blocks.stop.lowest_sp);
    EXPECT_EQ(every.regs, blocks.regs);
    ASSERT_EQ(every.trace.size(), blocks.trace.size());
    for (std::size_t i = 0; i < every.trace.size(); ++i) {
        EXPECT_EQ(every.trace[i].time, blocks.trace[i].time) << "access " << i;
        EXPECT_EQ(every.trace[i].pc, blocks.trace[i].pc) << "access " << i;
        EXPECT_EQ(every.trace[i].address, blocks.trace[i].address) << "access " << i;
    }
}

Machine::RunLimits briefly()
{
    Machine::RunLimits limits;
    limits.max_time = std::chrono::milliseconds(5);
    return limits;
}

class Programs : public ::testing::TestWithParam<Program> {};

TEST_P(Programs, RunToTheirEndAlikeEitherWay)
{
    const Outcome every = run(GetParam(), false, briefly());
    const Outcome blocks = run(GetParam(), true, briefly());
    ASSERT_EQ(every.stop.reason, StopReason::Halted) << every.stop.report();
    expect_same(every, blocks);
}

// The budget ends before each instruction in turn, inside blocks.
TEST_P(Programs, StopAtTheSameInstructionWhereverTheBudgetEnds)
{
    for (std::uint64_t cycles = 1; cycles <= 40; ++cycles) {
        SCOPED_TRACE(testing::Message() << cycles << " cycles");
        Machine::RunLimits limits;
        limits.max_cycles = cycles;
        expect_same(run(GetParam(), false, limits), run(GetParam(), true, limits));
    }
}

INSTANTIATE_TEST_SUITE_P(Core, Programs, ::testing::Values(kItBlocks, kStack, kAccesses, kStraight, kLoop),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockCounting, StopsWhereEveryInstructionHookedStopsWhateverTheBudget)
{
    // Blocks are counted up to near the budget, then every instruction is.
    const std::uint64_t total = run(kLoop, false, briefly()).stop.cycles;
    ASSERT_GT(total, 20'000u);
    for (std::uint64_t cycles = 12'000; cycles <= 12'040; ++cycles) {
        SCOPED_TRACE(testing::Message() << cycles << " cycles");
        Machine::RunLimits limits;
        limits.max_cycles = cycles;
        expect_same(run(kLoop, false, limits), run(kLoop, true, limits));
    }
}

TEST(BlockCounting, SlicesEndWhereABlockStartsAndLeaveTheRunAsItIs)
{
    for (const std::chrono::nanoseconds slice : {std::chrono::nanoseconds(700), std::chrono::nanoseconds(2300)}) {
        Machine::RunLimits limits = briefly();
        unsigned looks = 0;
        limits.between_slices = [&](Machine&) { return ++looks > 0; };
        limits.slice = slice;
        const Outcome sliced = run(kLoop, true, limits);
        EXPECT_GT(looks, 100u);
        expect_same(run(kLoop, false, briefly()), sliced);
    }
}

TEST(BlockCounting, CountsOnlyTheConditionalInstructionsThatRun)
{
    for (const bool per_block : {false, true}) {
        const Outcome outcome = run(kItBlocks, per_block, briefly());
        EXPECT_EQ(outcome.stop.instructions, 11u) << (per_block ? "per block" : "per instruction");
        EXPECT_EQ(outcome.regs[1], 2u);
        EXPECT_EQ(outcome.regs[4], 8u);
        EXPECT_EQ(outcome.regs[5], 0u);
    }
}

TEST(BlockCounting, AStopInsideAnItBlockWaitsForItsEnd)
{
    // The engine runs an IT block as one: a budget spent before movcs (3
    // cycles) stops the run after it, with it counted.
    Machine::RunLimits limits;
    limits.max_cycles = 3;
    for (const bool per_block : {false, true}) {
        const Outcome outcome = run(kItBlocks, per_block, limits);
        EXPECT_EQ(outcome.stop.pc, TinyImage::kCode + 0x0A) << (per_block ? "per block" : "per instruction");
        EXPECT_EQ(outcome.stop.instructions, 4u);
        EXPECT_EQ(outcome.regs[1], 2u);
    }
}

TEST(BlockCounting, AStoreThatAsksForAStopCompletesItsInstructionFirst)
{
    // ldr r1, =SYSCTL_RUN_SLEEP_CLOCK_CFG; ldr r0, =commit | source 7 (no
    // oscillator); movs r2, #1; str.w r0, [r1], #4; adds r2, #1; adds r2, #1; b .
    const Program config{"Config", {0x4903, 0x4804, 0x2201, 0xF841, 0x0B04, 0x3201, 0x3201, kBranchToSelf, 0xE0B0,
                                    0x400F, 0x0000, 0x8070}};
    const Outcome every = run(config, false, briefly());
    const Outcome blocks = run(config, true, briefly());
    ASSERT_EQ(every.stop.reason, StopReason::ConfigurationError) << every.stop.report();
    expect_same(every, blocks);
    EXPECT_EQ(blocks.stop.pc, TinyImage::kCode + 0x0A) << "after the store, before the adds";
    EXPECT_EQ(blocks.regs[1], 0x400FE0B4u) << "the store's write-back, once";
    EXPECT_EQ(blocks.regs[2], 1u);
    EXPECT_EQ(blocks.trace.size(), 1u) << "the register written once";
}

// A register written from outside between runs (a script's or a debugger's
// write32) is no instruction's access: no instruction is run again for it.
// Taken as one made by the instruction at the pc, in block counting that
// instruction ran a second time after the next run (r0 4, the pc left
// behind it); at a branch to self that second run never ended.
TEST(BlockCounting, ARegisterWrittenBetweenRunsRunsNoInstructionAgain)
{
    // movs r0, #0; adds r0, #1 (three times); b .
    const Program count{"Count", {0x2000, 0x3001, 0x3001, 0x3001, kBranchToSelf}};
    constexpr std::uint32_t kActlr = 0xE000E008;
    constexpr std::uint32_t kEnd = TinyImage::kCode + 8;
    std::vector<Outcome> outcomes;
    for (const bool per_block : {false, true}) {
        SCOPED_TRACE(per_block ? "per block" : "per instruction");
        auto m = TinyImage(count.code).machine(MachineConfig{.fast_delay = per_block});
        Machine::RunLimits first;
        first.until_address = TinyImage::kCode + 4;
        ASSERT_EQ(m->run(first).reason, StopReason::ReachedAddress);
        m->write32(kActlr, 0);
        const StopInfo halted = m->run(briefly());
        ASSERT_EQ(halted.pc, kEnd) << halted.report();
        ASSERT_EQ(m->reg(Reg::R0), 3u);
        m->write32(kActlr, 0);  // now at the branch to self
        Outcome outcome{m->run(briefly()), {}, {}};
        EXPECT_EQ(outcome.stop.reason, StopReason::Halted) << outcome.stop.report();
        EXPECT_EQ(outcome.stop.pc, kEnd);
        for (std::size_t i = 0; i < std::size(kCoreRegs); ++i) outcome.regs[i] = m->reg(kCoreRegs[i]);
        outcomes.push_back(outcome);
    }
    expect_same(outcomes[0], outcomes[1]);
}

}  // namespace
}  // namespace sim
