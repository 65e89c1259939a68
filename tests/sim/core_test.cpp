// The simulator core on small hand-assembled images: exception entry, faults,
// the FPU gate, the cycle model and the time base.
#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "machine/machine.hpp"
#include "core/time_base.hpp"
#include "tiny_image.hpp"

namespace sim {
namespace {

StopInfo run_briefly(Machine& m)
{
    Machine::RunLimits limits;
    limits.max_time = m.now() + std::chrono::milliseconds(1);
    return m.run(limits);
}

TEST(CoreReset, TakesTheStackPointerAndEntryFromTheVectorTable)
{
    auto m = TinyImage({kBranchToSelf}).machine();
    EXPECT_EQ(m->reg(Reg::SP), 0x20000100u);
    EXPECT_EQ(m->reg(Reg::PC), TinyImage::kCode);
    const StopInfo stop = run_briefly(*m);
    EXPECT_EQ(stop.reason, StopReason::Halted) << "thread-mode branch-to-self";
    EXPECT_EQ(stop.pc, TinyImage::kCode);
}

// The floating-point and special registers are the core's own: CONTROL's
// stack select switches SP to the process stack, and a reset puts each back.
TEST(CoreReset, PutsTheFloatingPointAndSpecialRegistersBack)
{
    auto m = TinyImage({kBranchToSelf}).machine();
    const std::pair<Reg, std::uint32_t> kWritten[] = {
        {Reg::S0, 0x3FC00000},   {Reg::S31, 0xC0490FDB},   {Reg::FPSCR, 0x03C00000}, {Reg::PSP, 0x20000080},
        {Reg::PRIMASK, 1},       {Reg::BASEPRI, 0xE0},     {Reg::FAULTMASK, 1},
    };
    for (const auto& [reg, value] : kWritten) {
        m->set_reg(reg, value);
        EXPECT_EQ(m->reg(reg), value) << static_cast<int>(reg);
    }
    m->set_reg(Reg::CONTROL, 2);
    EXPECT_EQ(m->reg(Reg::SP), 0x20000080u) << "thread mode on the process stack";
    EXPECT_EQ(m->reg(Reg::MSP), 0x20000100u);

    m->reset();
    for (const auto& [reg, value] : kWritten) EXPECT_EQ(m->reg(reg), 0u) << static_cast<int>(reg);
    EXPECT_EQ(m->reg(Reg::CONTROL), 0u);
    EXPECT_EQ(m->reg(Reg::SP), 0x20000100u);
    EXPECT_EQ(m->reg(Reg::MSP), 0x20000100u);
}

struct FaultCase {
    const char* name;
    std::vector<std::uint16_t> code;  // the faulting instruction is the last one
    unsigned last_halfwords;          // its length
    std::string kind;
    std::optional<std::uint32_t> address;
    std::uint32_t handler;
    unsigned exception;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, StackTheFrameAndEnterTheHandlerOfTheirVector)
{
    const FaultCase& c = GetParam();
    std::vector<std::uint16_t> code = c.code;
    const std::uint32_t faulting_pc =
        TinyImage::kCode + 2 * static_cast<std::uint32_t>(code.size() - c.last_halfwords);
    code.push_back(kNop);
    auto m = TinyImage(code).machine();

    const StopInfo stop = run_briefly(*m);
    ASSERT_EQ(stop.reason, StopReason::StuckInHandler) << stop.report();
    EXPECT_EQ(stop.pc, c.handler);
    EXPECT_EQ(m->reg(Reg::XPSR) & 0x1FF, c.exception);
    EXPECT_EQ(m->reg(Reg::LR), 0xFFFFFFF9u) << "return to thread mode on the main stack";
    // Eight words stacked below the old stack top, 8-byte aligned.
    EXPECT_EQ(m->reg(Reg::SP), 0x20000100u - 32);
    const std::uint32_t stacked_pc = m->read32(m->reg(Reg::SP) + 24);
    const std::uint32_t stacked_xpsr = m->read32(m->reg(Reg::SP) + 28);
    EXPECT_EQ(stacked_pc, c.exception == 11 ? faulting_pc + 2 : faulting_pc);
    EXPECT_NE(stacked_xpsr & (1u << 24), 0u) << "Thumb state stacked";
    if (c.exception == 3) {
        ASSERT_TRUE(stop.fault.has_value());
        EXPECT_EQ(stop.fault->kind, c.kind);
        EXPECT_EQ(stop.fault->address, c.address);
        EXPECT_EQ(stop.fault->pc, faulting_pc);
    }

    // Counted per block, the fault is taken at the same instruction and state.
    auto blocks = TinyImage(code).machine(MachineConfig{.fast_delay = true});
    const StopInfo block_stop = run_briefly(*blocks);
    EXPECT_EQ(block_stop.reason, stop.reason);
    EXPECT_EQ(block_stop.pc, stop.pc);
    EXPECT_EQ(block_stop.instructions, stop.instructions);
    EXPECT_EQ(block_stop.cycles, stop.cycles);
    EXPECT_EQ(block_stop.fault.has_value(), stop.fault.has_value());
    if (stop.fault) {
        EXPECT_EQ(block_stop.fault->pc, stop.fault->pc);
    }
    for (std::uint32_t word = 0; word < 32; word += 4) {
        EXPECT_EQ(blocks->read32(blocks->reg(Reg::SP) + word), m->read32(m->reg(Reg::SP) + word)) << "frame +" << word;
    }
}

// movs r1, #0x30; lsls r1, r1, #24 -> r1 = 0x30000000, an address nothing decodes.
const std::vector<std::uint16_t> kLoadUnmapped = {0x2130, 0x0609, 0x6808};
INSTANTIATE_TEST_SUITE_P(
    Core, Faults,
    ::testing::Values(
        FaultCase{"UnmappedRead", kLoadUnmapped, 1, "bus fault", 0x30000000, TinyImage::kHardFault, 3},
        FaultCase{"FlashWrite", {0x2100, 0x6008}, 1, "bus fault", 0x00000000, TinyImage::kHardFault, 3},
        // movs r1, #0x40; lsls r1, #24; movs r2, #0x20; lsls r2, #8; orrs r1, r2 -> 0x40002000:
        // inside the peripheral window, between the watchdogs and GPIOA, where the chip has no block
        FaultCase{"UnclaimedRegister", {0x2140, 0x0609, 0x2220, 0x0212, 0x4311, 0x6808}, 1, "bus fault", 0x40002000,
                  TinyImage::kHardFault, 3},
        FaultCase{"UndefinedInstruction", {kNop, 0xDE00}, 1, "usage fault", std::nullopt, TinyImage::kHardFault, 3},
        // vadd.f32 s0, s0, s0 before CPACR grants the FPU
        FaultCase{"FpuDisabled", {kNop, 0xEE30, 0x0A00}, 2, "usage fault", std::nullopt, TinyImage::kHardFault, 3},
        FaultCase{"SupervisorCall", {kNop, 0xDF00}, 1, "", std::nullopt, TinyImage::kOtherHandler, 11}),
    [](const auto& info) { return std::string(info.param.name); });

// cpsid i; svc 0: an SVC that PRIMASK keeps from running escalates to
// HardFault, returning past the svc.
TEST(Faults, AnSvcThatCannotRunEscalatesToHardFault)
{
    auto m = TinyImage({0xB672, 0xDF00, kNop}).machine();
    const StopInfo stop = run_briefly(*m);
    ASSERT_EQ(stop.reason, StopReason::StuckInHandler) << stop.report();
    EXPECT_EQ(stop.pc, TinyImage::kHardFault);
    EXPECT_EQ(m->reg(Reg::XPSR) & 0x1FF, 3u);
    EXPECT_EQ(m->read32(m->reg(Reg::SP) + 24), TinyImage::kCode + 4);
    ASSERT_TRUE(stop.fault.has_value());
    EXPECT_EQ(stop.fault->kind, "hard fault");
    EXPECT_EQ(m->bus_read(0xE000ED2C).value_or(0) & (1u << 30), 1u << 30) << "HFSR FORCED";
}

TEST(Faults, AFaultInsideTheHardFaultHandlerLocksTheCoreUp)
{
    // The HardFault vector points at code that faults again.
    std::vector<std::uint16_t> code = kLoadUnmapped;
    auto image = TinyImage(code);
    auto m = image.machine();
    m->write32(0x0C, TinyImage::kCode | 1);
    const StopInfo stop = run_briefly(*m);
    EXPECT_EQ(stop.reason, StopReason::Lockup) << stop.report();
}

TEST(Faults, AModelsRefusedClockGateIsABusFault)
{
    // movs r1, #0x40; lsls r1, #24; adds... simpler: UART0 at 0x4000C000 with its clock off.
    // ldr r1, [pc, #0] ; b +2 ; .word 0x4000C018 ; ldr r0, [r1]
    auto m = TinyImage({0x4900, 0xE001, 0xC018, 0x4000, 0x6808}).machine();
    const StopInfo stop = run_briefly(*m);
    ASSERT_EQ(stop.reason, StopReason::StuckInHandler) << stop.report();
    ASSERT_TRUE(stop.fault.has_value());
    EXPECT_EQ(stop.fault->address, 0x4000C018u);
    EXPECT_NE(stop.fault->detail.find("clock"), std::string::npos) << stop.fault->detail;
}

// "ldr r1, =0x22000004; ldr r3, =0x20000000; movs r0, #1; str r0, [r1];
// ldr r2, [r1]; ldr r4, [r3]; b .": bit 1 of the first SRAM word set
// through its alias word, read back both ways.
const std::vector<std::uint16_t> kSetBitThroughAlias = {0x4903, 0x4B04, 0x2001, 0x6008, 0x680A, 0x681C,
                                                        kBranchToSelf, kNop, 0x0004, 0x2200, 0x0000, 0x2000};

TEST(SramBitBand, EachAliasWordReadsAndWritesOneBitOfSram)
{
    auto m = TinyImage(kSetBitThroughAlias).machine();
    m->write32(0x20000000, 0x80000000);
    ASSERT_EQ(run_briefly(*m).reason, StopReason::Halted);
    EXPECT_EQ(m->reg(Reg::R2), 1u) << "the alias reads the bit as 1";
    EXPECT_EQ(m->reg(Reg::R4), 0x80000002u) << "one bit set, the others kept";

    // From outside the program too (as a debugger reads memory).
    EXPECT_EQ(m->read32(0x2200007C), 1u) << "bit 7 of byte 3: bit 31 of the word";
    EXPECT_EQ(m->read32(0x22000000), 0u);
    m->write32(0x2200007C, 0xFFFFFFFE);  // bit 0 of the value: clears
    EXPECT_EQ(m->read32(0x20000000), 0x00000002u);
    m->write32(0x22000020, 1);  // byte 1, bit 0
    EXPECT_EQ(m->read32(0x20000000), 0x00000102u);
    EXPECT_EQ(m->read32(0x227FFFFC), Machine::kSramPowerOnWord >> 31)
        << "the last alias word: bit 31 of the last SRAM word, as at power-on";
    EXPECT_THROW(m->read32(0x22800000), std::out_of_range) << "no SRAM beyond: no alias";
}

TEST(CycleModel, TheDelayLoopCostsThreeCyclesPerIteration)
{
    // movs r0, #200; subs r0, #1; bne <subs>; b .
    auto m = TinyImage({0x20C8, 0x3801, 0xD1FD, kBranchToSelf}).machine();
    const StopInfo stop = run_briefly(*m);
    ASSERT_EQ(stop.reason, StopReason::Halted);
    EXPECT_EQ(stop.instructions, 1u + 2 * 200);
    // movs 1, then 200 x (subs 1 + bne 1 + refill 1) less the refill of the last, not taken, bne.
    EXPECT_EQ(stop.cycles, 1u + 3 * 200 - 1);
}

TEST(CycleModel, FlashWaitStatesCostARefillThatMissesThePrefetchBuffers)
{
    // The clock committed (from the internal oscillator) with 3 flash wait
    // states in SYSCTL_MEMORY_TIMING0. The four 32-byte prefetch buffers hold
    // the line of a branch, the next and the two before it.
    struct Loop {
        const char* name;
        std::vector<std::uint16_t> code;
        std::vector<std::uint16_t> far_code;  // at 0x200
        std::uint64_t cycles;                 // without flash timing
        std::uint64_t timed_cycles;
    };
    const Loop loops[] = {
        // movs r0, #200; subs r0, #1; bne <subs>; b . - movs, then 200 x (subs
        // + bne + refill) less the refill of the last, not taken, bne: the
        // branch back stays in its line.
        {"the delay loop", {0x20C8, 0x3801, 0xD1FD, kBranchToSelf}, {}, 1 + 3 * 200 - 1, 1 + 3 * 200 - 1},
        // movs r0, #200; loop: subs r0, #1; beq done; b.w far; done: b . -
        // far (0x200): b.w loop. 199 x (subs + beq + b.w + refill + b.w +
        // refill), then subs + beq (the halt it branches to counts no
        // further); each far refill 1 + 3 with flash timing.
        {"a loop through code far away",
         {0x20C8, 0x3801, 0xD001, 0xF000, 0xB8DB, kBranchToSelf},
         {0xF7FF, 0xBF1F},
         1 + 199 * (4 + 2 * 1) + 2,
         1 + 199 * (4 + 2 * 4) + 2},
    };
    for (const Loop& loop : loops) {
        for (const bool fast : {false, true}) {
            for (const bool timed : {false, true}) {
                SCOPED_TRACE(::testing::Message() << loop.name << (fast ? ", fast" : ", every instruction")
                                                  << (timed ? ", flash timing" : ""));
                TinyImage image(loop.code);
                if (!loop.far_code.empty()) image.with_code_at(0x200, loop.far_code);
                auto m = image.machine(MachineConfig{.fast_delay = fast, .flash_timing = timed});
                ASSERT_TRUE(m->bus_write(0x400FE0C0, 0x00330033));
                ASSERT_TRUE(m->bus_write(0x400FE0B0, 1u << 31));
                const StopInfo stop = run_briefly(*m);
                ASSERT_EQ(stop.reason, StopReason::Halted);
                EXPECT_EQ(stop.cycles, timed ? loop.timed_cycles : loop.cycles);
            }
        }
    }
}

TEST(CycleModel, DividesAndNeighbouringLoadsCostWhatTheCoreTakes)
{
    // Each row runs to a b . that costs nothing; movs, lsls, negs and mov take 1.
    struct Row {
        const char* name;
        std::vector<std::uint16_t> code;
        std::uint64_t cycles;
    };
    const Row rows[] = {
        // movs r0, #1; movs r1, #2; udiv r2, r0, r1: the quotient is 0.
        {"udiv to a quotient of 0", {0x2001, 0x2102, 0xFBB0, 0xF2F1}, 2 + 2},
        // movs r0, #1; movs r1, #0; udiv r2, r0, r1 (DIV_0_TRP clear).
        {"udiv by 0", {0x2001, 0x2100, 0xFBB0, 0xF2F1}, 2 + 2},
        // movs r0, #1; lsls r0, r0, #31; movs r1, #1; udiv r2, r0, r1: 32 quotient bits.
        {"udiv to a 32-bit quotient", {0x2001, 0x07C0, 0x2101, 0xFBB0, 0xF2F1}, 3 + 12},
        // movs r0, #1; lsls r0, r0, #31; movs r1, #1; cmp r1, r1; it eq; udiveq r2, r0, r1.
        {"udiv under IT", {0x2001, 0x07C0, 0x2101, 0x4289, 0xBF08, 0xFBB0, 0xF2F1}, 5 + 12},
        // movs r0, #8; negs r0, r0; movs r1, #2; sdiv r2, r0, r1: |-8 / 2| has 3 bits.
        {"sdiv by magnitudes", {0x2008, 0x4240, 0x2102, 0xFB90, 0xF2F1}, 3 + 3},
        // ldr r0, [sp]; ldr r1, [sp, #4]: the second's address phase overlaps the first's data.
        {"two loads pipelined", {0x9800, 0x9901}, 1 + 2},
        // mov r0, sp; str r0, [sp]; ldr r1, [sp]; ldr r2, [r1]: the store
        // pipelines with the load, the load whose result is the next base does not.
        {"a load feeding the next one's base", {0x4668, 0x9000, 0x9900, 0x680A}, 1 + 1 + 2 + 2},
        // movs r1, #0; mov r2, sp; str r0, [r2, r1]; ldr r3, [r2, r1]: nothing
        // pipelines after a store with a register offset.
        {"after a register-offset store", {0x2100, 0x466A, 0x5050, 0x5853}, 2 + 2 + 2},
    };
    for (const Row& row : rows) {
        for (const bool fast : {false, true}) {
            SCOPED_TRACE(::testing::Message() << row.name << (fast ? ", fast" : ", every instruction"));
            std::vector<std::uint16_t> code = row.code;
            code.push_back(kBranchToSelf);
            auto m = TinyImage(code).machine(MachineConfig{.fast_delay = fast, .skip_polls = fast});
            const StopInfo stop = run_briefly(*m);
            ASSERT_EQ(stop.reason, StopReason::Halted);
            EXPECT_EQ(stop.cycles, row.cycles);
        }
    }
}

TEST(CycleModel, SkippingTheDelayLoopGivesTheSameStateAsRunningIt)
{
    const std::vector<std::uint16_t> code = {0x20C8, 0x3801, 0xD1FD, kBranchToSelf};
    auto executed = TinyImage(code).machine();
    auto skipped = TinyImage(code).machine(MachineConfig{.fast_delay = true});
    const StopInfo a = run_briefly(*executed);
    const StopInfo b = run_briefly(*skipped);
    ASSERT_EQ(b.reason, StopReason::Halted) << b.report();
    EXPECT_EQ(a.instructions, b.instructions);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(executed->reg(Reg::R0), skipped->reg(Reg::R0));
    EXPECT_EQ(executed->reg(Reg::XPSR), skipped->reg(Reg::XPSR));
}

TEST(CycleModel, ASkippedDelayStillStopsAtTheTimeLimitMidLoop)
{
    // movs r0, #0 -> 2^32 iterations, far longer than the limit.
    auto m = TinyImage({0x2000, 0x3801, 0xD1FD, kBranchToSelf}).machine(MachineConfig{.fast_delay = true});
    const StopInfo stop = run_briefly(*m);  // 1 ms at 16 MHz = 16000 cycles
    ASSERT_EQ(stop.reason, StopReason::TimeLimit);
    EXPECT_GE(stop.cycles, 16000u);
    EXPECT_LT(stop.cycles, 16000u + 4);
    const std::uint64_t iterations = 0x100000000ull - m->reg(Reg::R0);
    EXPECT_EQ(stop.instructions, 1 + 2 * iterations);
}

TEST(CycleModel, ExecutedAndSkippedDelaysStopAtTheSameIterationOfALongLoop)
{
    // movs r0, #0 -> 2^32 iterations; stopped by the time limit part way, once
    // per slice, in both modes.
    const std::vector<std::uint16_t> code = {0x2000, 0x3801, 0xD1FD, kBranchToSelf};
    auto executed = TinyImage(code).machine();
    auto skipped = TinyImage(code).machine(MachineConfig{.fast_delay = true});
    for (auto* m : {executed.get(), skipped.get()}) {
        Machine::RunLimits limits;
        limits.max_time = std::chrono::milliseconds(25);
        limits.slice = std::chrono::microseconds(333);
        ASSERT_EQ(m->run(limits).reason, StopReason::TimeLimit);
    }
    EXPECT_EQ(executed->instructions(), skipped->instructions());
    EXPECT_EQ(executed->cycles(), skipped->cycles());
    EXPECT_EQ(executed->reg(Reg::R0), skipped->reg(Reg::R0));
    EXPECT_EQ(executed->reg(Reg::XPSR), skipped->reg(Reg::XPSR));
    EXPECT_EQ(executed->reg(Reg::PC), skipped->reg(Reg::PC));
    EXPECT_EQ(executed->instructions(), 1 + 2 * (0x100000000ull - executed->reg(Reg::R0)));
}

TEST(TimeBase, CountsCyclesAtTheFrequencyInForce)
{
    TimeBase time(16'000'000);
    time.add_cycles(16'000'000);
    EXPECT_EQ(time.now(), std::chrono::seconds(1));
    time.set_frequency(120'000'000);
    time.add_cycles(60'000'000);
    EXPECT_EQ(time.now(), std::chrono::milliseconds(1500));
    EXPECT_EQ(time.cycles_until(std::chrono::seconds(2)), 60'000'000u);
    EXPECT_EQ(time.cycles_until(std::chrono::seconds(1)), 0u);
    // A simulated day at 120 MHz does not overflow.
    time.add_cycles(120'000'000ull * 86'400);
    EXPECT_EQ(time.now(), std::chrono::milliseconds(1500) + std::chrono::hours(24));
}

}  // namespace
}  // namespace sim
