// Interrupt entry, return and sleep on small hand-assembled images: the
// frame on the process stack with the handler on the main stack, the
// floating-point context stacked and restored around a handler that changes
// a floating-point register, late arrival, WFI woken behind PRIMASK, WFE after SEV, and
// sleep-on-exit.
#include <gtest/gtest.h>

#include "core/exceptions.hpp"
#include "tiny_image.hpp"

namespace sim {
namespace {

constexpr std::uint32_t kIcsr = 0xE000ED04;
constexpr std::uint32_t kPendSysTick = 1u << 26;
constexpr std::uint32_t kCpacr = 0xE000ED88;
constexpr std::uint32_t kSysTickVector = 4 * 15;
constexpr std::uint16_t kBxLr = 0x4770;

// What a handler sees on entry.
struct HandlerView {
    std::uint32_t lr = 0;
    std::uint32_t sp = 0;
    std::uint32_t psp = 0;
};

StopInfo run_briefly(Machine& m)
{
    Machine::RunLimits limits;
    limits.max_time = m.now() + std::chrono::milliseconds(1);
    return m.run(limits);
}

// nop; b . - and the handler: bx lr.
TEST(InterruptEntry, FromTheProcessStackTheFrameGoesThereAndTheHandlerRunsOnTheMainStack)
{
    for (const bool fast : {false, true}) {
        auto m = TinyImage({kNop, kBranchToSelf, kBxLr}).machine(MachineConfig{.fast_delay = fast});
        HandlerView seen;
        m->on_execute(TinyImage::kCode + 4, [&](Machine& core) {
            seen = {core.reg(Reg::LR), core.reg(Reg::SP), core.reg(Reg::PSP)};
        });
        m->write32(kSysTickVector, (TinyImage::kCode + 4) | 1);
        m->set_reg(Reg::PSP, 0x20000800);
        m->set_reg(Reg::CONTROL, 2);
        std::vector<ExceptionEvent> events;
        m->set_exception_sink([&](const ExceptionEvent& event) { events.push_back(event); });
        ASSERT_TRUE(m->bus_write(kIcsr, kPendSysTick));

        const StopInfo stop = run_briefly(*m);
        EXPECT_EQ(stop.reason, StopReason::Halted) << stop.report();
        EXPECT_EQ(seen.lr, 0xFFFFFFFDu) << "return to thread mode on the process stack";
        EXPECT_EQ(seen.sp, 0x20000100u) << "the handler on the main stack";
        EXPECT_EQ(seen.psp, 0x20000800u - 32);
        EXPECT_EQ(m->read32(0x20000800 - 32 + 24), TinyImage::kCode) << "the return address stacked";
        EXPECT_EQ(m->reg(Reg::SP), 0x20000800u) << "back on the process stack, unstacked";
        EXPECT_EQ(m->reg(Reg::CONTROL), 2u);
        EXPECT_EQ(m->reg(Reg::MSP), 0x20000100u);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].kind, ExceptionEvent::Kind::Entry);
        EXPECT_EQ(events[1].kind, ExceptionEvent::Kind::Return);
        EXPECT_EQ(events[1].pc, TinyImage::kCode);
    }
}

// vmov s0, r1; ldr r3, =ICSR; ldr r4, =PENDSTSET; str r4, [r3]; b . - and
// the handler: vmov s0, r2; bx lr.
const std::vector<std::uint16_t> kFloatThenPend = {0xEE00, 0x1A10, 0x4B03, 0x4C04, 0x601C, kBranchToSelf, 0xEE00,
                                                   0x2A10, kBxLr,  kNop,   0xED04, 0xE000, 0x0000, 0x0400};
constexpr std::uint32_t kFloatHandler = TinyImage::kCode + 12;

TEST(InterruptEntry, AfterFloatingPointUseTheExtendedFrameKeepsTheRegistersOfTheInterruptedCode)
{
    for (const bool fast : {false, true}) {
        auto m = TinyImage(kFloatThenPend).machine(MachineConfig{.fast_delay = fast});
        ASSERT_TRUE(m->bus_write(kCpacr, 0x00F00000));
        m->set_reg(Reg::R1, 0x3F800000);  // 1.0f
        m->set_reg(Reg::R2, 0x40000000);  // 2.0f
        HandlerView seen;
        m->on_execute(kFloatHandler, [&](Machine& core) {
            seen = {core.reg(Reg::LR), core.reg(Reg::SP), core.reg(Reg::PSP)};
        });
        m->write32(kSysTickVector, kFloatHandler | 1);

        const StopInfo stop = run_briefly(*m);
        EXPECT_EQ(stop.reason, StopReason::Halted) << stop.report();
        EXPECT_EQ(seen.lr, 0xFFFFFFE9u) << "thread mode, main stack, with the floating-point context";
        EXPECT_EQ(seen.sp, 0x20000100u - 104) << "26 words";
        EXPECT_EQ(m->read32(seen.sp + 32), 0x3F800000u) << "s0 stacked";
        EXPECT_EQ(m->reg(Reg::S0), 0x3F800000u) << "s0 as the interrupted code left it";
        EXPECT_EQ(m->reg(Reg::SP), 0x20000100u);
        EXPECT_NE(m->reg(Reg::CONTROL) & 4u, 0u) << "CONTROL.FPCA again";
    }
}

// ldr r3, =NVIC_ISPR0; ldr r4, =(1 << 10); str r4, [r3]; b . - and two
// handlers, bx lr each, in a vector table in SRAM (VTOR). Interrupt 10 is
// pended at cycle 6; SysTick (priority 0, above its 0xA0) counts to 0 at
// cycle 10, while interrupt 10's frame is being stacked: SysTick's handler
// runs first on that frame, and interrupt 10's follows by a tail-chain.
TEST(InterruptEntry, AHigherPriorityInterruptArrivingDuringStackingRunsFirst)
{
    const std::vector<std::uint16_t> code = {0x4B02, 0x4C03, 0x601C, kBranchToSelf, kBxLr, kBxLr,
                                             0xE200, 0xE000, 0x0400, 0x0000};
    constexpr std::uint32_t kSysTickHandler = TinyImage::kCode + 8;
    constexpr std::uint32_t kLowHandler = TinyImage::kCode + 10;
    constexpr std::uint32_t kTable = 0x20001000;
    for (const bool fast : {false, true}) {
        auto m = TinyImage(code).machine(MachineConfig{.fast_delay = fast});
        for (std::uint32_t word = 0; word < 16; ++word) m->write32(kTable + 4 * word, m->read32(4 * word));
        m->write32(kTable + 4 * 15, kSysTickHandler | 1);
        m->write32(kTable + 4 * (16 + 10), kLowHandler | 1);
        const std::pair<std::uint32_t, std::uint32_t> kSetUp[] = {
            {0xE000ED08, kTable},      // VTOR
            {0xE000E100, 1u << 10},    // enable interrupt 10
            {0xE000E408, 0x00A00000},  // its priority 0xA0
            {0xE000E014, 9},           // SysTick: 10 counts
            {0xE000E018, 0},
            {0xE000E010, 7},
        };
        for (const auto& [address, value] : kSetUp) ASSERT_TRUE(m->bus_write(address, value));
        std::vector<ExceptionEvent> events;
        m->set_exception_sink([&](const ExceptionEvent& event) { events.push_back(event); });
        Machine::RunLimits limits;
        limits.max_cycles = 48;
        m->run(limits);

        using Kind = ExceptionEvent::Kind;
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(events[0].kind, Kind::Entry);
        EXPECT_EQ(events[0].exception, 16u + 10);
        EXPECT_EQ(events[1].kind, Kind::LateArrival);
        EXPECT_EQ(events[1].exception, 15u);
        EXPECT_EQ(events[1].pc, kSysTickHandler);
        EXPECT_EQ(events[2].kind, Kind::TailChain);
        EXPECT_EQ(events[2].exception, 16u + 10);
        EXPECT_EQ(events[3].kind, Kind::Return);
        EXPECT_EQ(events[3].exception, 16u + 10);
        EXPECT_EQ(events[3].pc, TinyImage::kCode + 6) << "back to the branch-to-self";
    }
}

// cpsid i; pend SysTick; wfi; movs r0, #1; cpsie i; b . - and the handler:
// movs r4, #2; bx lr. The pending tick ends the WFI though PRIMASK holds it
// back; it runs after the cpsie.
const std::vector<std::uint16_t> kSleepBehindPrimask = {0xB672, 0x4B03, 0x4C03, 0x601C, 0xBF30, 0x2001, 0xB662,
                                                        kBranchToSelf, 0xED04, 0xE000, 0x0000, 0x0400, 0x2402, kBxLr};
constexpr std::uint32_t kPrimaskHandler = TinyImage::kCode + 24;

TEST(Sleep, WfiWakesForAnInterruptHeldByPrimaskWhichRunsOnceItIsLowered)
{
    std::vector<StopInfo> stops;
    for (const bool fast : {false, true}) {
        auto m = TinyImage(kSleepBehindPrimask).machine(MachineConfig{.fast_delay = fast});
        m->write32(kSysTickVector, kPrimaskHandler | 1);
        std::optional<std::uint32_t> r0_in_handler;
        m->on_execute(kPrimaskHandler, [&](Machine& core) { r0_in_handler = core.reg(Reg::R0); });
        const StopInfo stop = run_briefly(*m);
        EXPECT_EQ(stop.reason, StopReason::Halted) << stop.report();
        EXPECT_EQ(stop.pc, TinyImage::kCode + 14);
        EXPECT_EQ(r0_in_handler, 1u) << "the handler ran after the instruction behind the WFI";
        EXPECT_EQ(m->reg(Reg::R4), 2u) << "the handler ran (r4 is not stacked)";
        EXPECT_FALSE(m->asleep());
        stops.push_back(stop);
    }
    EXPECT_EQ(stops[0].instructions, stops[1].instructions);
    EXPECT_EQ(stops[0].cycles, stops[1].cycles);
}

// sev; wfe; movs r0, #1; wfe; movs r0, #2; b . - the first WFE takes the
// event SEV set and goes on; the second sleeps with nothing to wake it.
TEST(Sleep, WfeGoesOnAfterSevAndSleepsOtherwise)
{
    for (const bool fast : {false, true}) {
        auto m = TinyImage({0xBF40, 0xBF20, 0x2001, 0xBF20, 0x2002, kBranchToSelf}).machine(MachineConfig{.fast_delay = fast});
        const StopInfo stop = run_briefly(*m);
        EXPECT_EQ(stop.reason, StopReason::TimeLimit) << stop.report();
        EXPECT_TRUE(m->asleep());
        EXPECT_EQ(m->reg(Reg::R0), 1u);
        EXPECT_EQ(m->reg(Reg::PC), TinyImage::kCode + 8) << "asleep after the second WFE";
        EXPECT_EQ(stop.instructions, 4u);
    }
}

// b . - and the handler: bx lr. With SCR.SLEEPONEXIT the return to thread
// mode sleeps instead of going on.
TEST(Sleep, SleepOnExitSleepsOnTheReturnToThreadMode)
{
    for (const bool fast : {false, true}) {
        auto m = TinyImage({kBranchToSelf, kBxLr}).machine(MachineConfig{.fast_delay = fast});
        m->write32(kSysTickVector, (TinyImage::kCode + 2) | 1);
        ASSERT_TRUE(m->bus_write(0xE000ED10, 2));
        ASSERT_TRUE(m->bus_write(kIcsr, kPendSysTick));
        const StopInfo stop = run_briefly(*m);
        EXPECT_EQ(stop.reason, StopReason::TimeLimit) << stop.report();
        EXPECT_TRUE(m->asleep());
        EXPECT_EQ(m->reg(Reg::PC), TinyImage::kCode);
        EXPECT_EQ(m->reg(Reg::XPSR) & 0x1FF, 0u);
        EXPECT_EQ(stop.instructions, 1u) << "only the handler's bx lr ran";
    }
}

}  // namespace
}  // namespace sim
