// The ARMv7-M fault model on small hand-assembled images, one row per fault:
// the handler that runs (its own when SHCSR enables it, else HardFault),
// CFSR, HFSR, BFAR and the stacked pc, the same whether instructions are
// counted one by one or per block.
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tiny_image.hpp"

namespace sim {
namespace {

constexpr std::uint32_t kShcsr = 0xE000ED24;
constexpr std::uint32_t kCfsr = 0xE000ED28;
constexpr std::uint32_t kHfsr = 0xE000ED2C;
constexpr std::uint32_t kBfar = 0xE000ED38;
constexpr std::uint32_t kShpr2 = 0xE000ED1C;
constexpr std::uint32_t kCcr = 0xE000ED14;
constexpr std::uint32_t kActlr = 0xE000E008;
constexpr std::uint32_t kActlrDisdefwbuf = 1u << 1;
constexpr std::uint32_t kAllFaultHandlers = 0x00070000;  // MEMFAULTENA, BUSFAULTENA, USGFAULTENA

// Handlers of their own beside TinyImage's, each a branch-to-self.
constexpr std::uint32_t kMemManage = 0x8A;
constexpr std::uint32_t kBusFault = 0x8C;
constexpr std::uint32_t kUsageFault = 0x8E;
constexpr std::uint32_t kHard = TinyImage::kHardFault;
constexpr std::uint32_t kSvcHandler = TinyImage::kCode + 4;

// CFSR and HFSR bits.
constexpr std::uint32_t kDivbyzero = 1u << 25, kUnaligned = 1u << 24;
constexpr std::uint32_t kIaccviol = 1u << 0, kIbuserr = 1u << 8, kPreciserr = 1u << 9, kImpreciserr = 1u << 10, kStkerr = 1u << 12,
                        kBfarvalid = 1u << 15, kUndefinstr = 1u << 16, kInvstate = 1u << 17, kInvpc = 1u << 18;
constexpr std::uint32_t kForced = 1u << 30, kDebugevt = 1u << 31;

constexpr std::uint16_t kUdf = 0xDE00;

constexpr std::uint32_t kStir = 0xE000EF00;
constexpr std::uint32_t kNvicIspr0 = 0xE000E200;
// movs r0, #1; msr CONTROL, r0 (thread mode unprivileged); ldr r1, =STIR;
// movs r0, #0; str r0, [r1] (pend interrupt 0); b .
const std::vector<std::uint16_t> kUnprivilegedStir = {0x2001, 0xF380, 0x8814, 0x4902, 0x2000, 0x6008,
                                                      kBranchToSelf, kNop, 0xEF00, 0xE000};

struct FaultRow {
    const char* name;
    std::vector<std::uint16_t> code;
    std::uint32_t shcsr;
    std::uint32_t handler;  // where the core sits at the end
    std::uint32_t cfsr;
    std::uint32_t hfsr;
    std::optional<std::uint32_t> bfar;
    std::optional<std::uint32_t> stacked_pc;  // none where nothing could be stacked
    std::function<void(Machine&)> set_up = nullptr;
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

std::unique_ptr<Machine> faulting_machine(const FaultRow& row, bool fast)
{
    auto m = TinyImage(row.code).machine(MachineConfig{.fast_delay = fast});
    m->write32(4 * 4, kMemManage | 1);
    m->write32(4 * 5, kBusFault | 1);
    m->write32(4 * 6, kUsageFault | 1);
    m->write_memory(kMemManage, {0xFE, 0xE7, 0xFE, 0xE7, 0xFE, 0xE7});
    m->write32(4 * 11, kSvcHandler | 1);
    EXPECT_TRUE(m->bus_write(kShcsr, row.shcsr));
    if (row.set_up) row.set_up(*m);
    return m;
}

class FaultModel : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultModel, RunsTheHandlerWithTheStatusTheArchitectureSets)
{
    const FaultRow& row = GetParam();
    std::optional<StopInfo> first;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "counted per block" : "counted per instruction");
        auto m = faulting_machine(row, fast);
        Machine::RunLimits limits;
        limits.max_time = std::chrono::milliseconds(1);
        const StopInfo stop = m->run(limits);
        ASSERT_EQ(stop.reason, StopReason::StuckInHandler) << stop.report();
        EXPECT_EQ(stop.pc, row.handler) << stop.report();
        EXPECT_EQ(m->bus_read(kCfsr), row.cfsr);
        EXPECT_EQ(m->bus_read(kHfsr), row.hfsr);
        if (row.bfar) {
            EXPECT_EQ(m->bus_read(kBfar), *row.bfar);
        }
        if (row.stacked_pc) {
            EXPECT_EQ(m->read32(m->reg(Reg::SP) + 24), *row.stacked_pc) << "the stacked return address";
        }
        if (first) {
            EXPECT_EQ(stop.instructions, first->instructions);
            EXPECT_EQ(stop.cycles, first->cycles);
        }
        first = stop;
    }
}

// A hole between two peripheral blocks, and the UART0 block with its clock gated off.
constexpr std::uint32_t kHole = 0x40002000;
constexpr std::uint32_t kGatedUart = 0x4000C000;
// ldr r1, =ADDRESS; the access (at 0x42); nop; b .: what follows the access runs only if it completed.
std::vector<std::uint16_t> accessing(std::uint32_t address, std::uint16_t access)
{
    return {0x4901, access, kNop, kBranchToSelf, static_cast<std::uint16_t>(address),
            static_cast<std::uint16_t>(address >> 16)};
}
constexpr std::uint16_t kStoreR0 = 0x6008;  // str r0, [r1]
constexpr std::uint16_t kLoadR0 = 0x6808;   // ldr r0, [r1]
void disable_write_buffer(Machine& m) { ASSERT_TRUE(m.bus_write(kActlr, kActlrDisdefwbuf)); }

// movs r1, #HI; lsls r1, #24: r1 = HI << 24.
std::vector<std::uint16_t> load_from(std::uint16_t high) { return {static_cast<std::uint16_t>(0x2100 | high), 0x0609, 0x6808}; }
// The same, then adds r1, #1; bx r1: a branch to HI << 24 in Thumb state.
std::vector<std::uint16_t> branch_to(std::uint16_t high)
{
    return {static_cast<std::uint16_t>(0x2100 | high), 0x0609, 0x3101, 0x4708};
}

INSTANTIATE_TEST_SUITE_P(
    Core, FaultModel,
    ::testing::Values(
        FaultRow{"UndefinedToItsOwnHandler", {kNop, kUdf}, kAllFaultHandlers, kUsageFault, kUndefinstr, 0, {}, 0x42},
        FaultRow{"UndefinedEscalatesWhenDisabled", {kNop, kUdf}, 0, kHard, kUndefinstr, kForced, {}, 0x42},
        FaultRow{"PreciseLoadSetsBfar", load_from(0x30), kAllFaultHandlers, kBusFault, kPreciserr | kBfarvalid, 0,
                 0x30000000, 0x44},
        // A store leaves through the write buffer: its bus error comes back as IMPRECISERR without BFAR,
        // taken at the next instruction boundary (the stacked pc is the nop after the store). With
        // ACTLR.DISDEFWBUF set it is precise, at the store. A load is precise either way.
        FaultRow{"BufferedStoreToAHoleIsImpreciseAfterTheStore", accessing(kHole, kStoreR0), kAllFaultHandlers,
                 kBusFault, kImpreciserr, 0, 0, 0x44},
        FaultRow{"BufferedStoreToAGatedBlockIsImpreciseAfterTheStore", accessing(kGatedUart, kStoreR0),
                 kAllFaultHandlers, kBusFault, kImpreciserr, 0, 0, 0x44},
        FaultRow{"BufferedStoreEscalatesWhenBusFaultIsDisabled", accessing(kHole, kStoreR0), 0, kHard, kImpreciserr,
                 kForced, 0, 0x44},
        FaultRow{"UnbufferedStoreToAHoleIsPreciseAtTheStore", accessing(kHole, kStoreR0), kAllFaultHandlers,
                 kBusFault, kPreciserr | kBfarvalid, 0, kHole, 0x42, disable_write_buffer},
        FaultRow{"UnbufferedStoreToAGatedBlockIsPreciseAtTheStore", accessing(kGatedUart, kStoreR0),
                 kAllFaultHandlers, kBusFault, kPreciserr | kBfarvalid, 0, kGatedUart, 0x42, disable_write_buffer},
        FaultRow{"LoadFromAHoleIsPreciseWithTheWriteBuffer", accessing(kHole, kLoadR0), kAllFaultHandlers, kBusFault,
                 kPreciserr | kBfarvalid, 0, kHole, 0x42},
        FaultRow{"LoadFromAHoleIsPreciseWithoutTheWriteBuffer", accessing(kHole, kLoadR0), kAllFaultHandlers,
                 kBusFault, kPreciserr | kBfarvalid, 0, kHole, 0x42, disable_write_buffer},
        FaultRow{"FetchFromNowhereIsIbuserrWithoutBfar", branch_to(0x30), kAllFaultHandlers, kBusFault, kIbuserr, 0,
                 {}, 0x30000000},
        FaultRow{"FetchFromPeripheralsIsIaccviol", branch_to(0x40), kAllFaultHandlers, kMemManage, kIaccviol, 0, {},
                 0x40000000},
        FaultRow{"FetchFromSystemSpaceIsIaccviol", branch_to(0xE0), kAllFaultHandlers, kMemManage, kIaccviol, 0, {},
                 0xE0000000},
        // movs r1, #0x48; blx r1: to an even address
        FaultRow{"BlxToAnEvenAddressIsInvstate", {0x2148, 0x4788, kNop, kNop, kNop}, kAllFaultHandlers, kUsageFault,
                 kInvstate, 0, {}, 0x48},
        FaultRow{"BkptWithoutDebuggerIsDebugevt", {kNop, 0xBE00}, kAllFaultHandlers, kHard, 0, kDebugevt, {}, 0x42},
        // svc 0; b . - the SVC handler (priority 0xE0, below UsageFault's 0) returns to handler mode:
        // movs r0, #14; mvns r0, r0; bx r0 (0xFFFFFFF1) from the only active handler
        FaultRow{"ReturnToHandlerFromTheLastHandlerIsInvpc", {0xDF00, kBranchToSelf, 0x200E, 0x43C0, 0x4700},
                 kAllFaultHandlers, kUsageFault, kInvpc, 0, {}, kSvcHandler + 4,
                 [](Machine& m) { ASSERT_TRUE(m.bus_write(kShpr2, 0xE0000000)); }},
        FaultRow{"InvpcEscalatesWhenUsageFaultCannotPreempt", {0xDF00, kBranchToSelf, 0x200E, 0x43C0, 0x4700},
                 kAllFaultHandlers, kHard, kInvpc, kForced, {}, kSvcHandler + 4},
        FaultRow{"ResetVectorWithoutThumbBitIsInvstate", {kNop, kBranchToSelf}, 0, kHard, kInvstate, kForced, {},
                 TinyImage::kCode,
                 [](Machine& m) {
                     m.write32(4, TinyImage::kCode);
                     m.reset();
                 }},
        FaultRow{"HandlerVectorWithoutThumbBitIsInvstate", {0xDF00, kBranchToSelf}, kAllFaultHandlers, kUsageFault,
                 kInvstate, 0, {}, kSvcHandler,
                 [](Machine& m) {
                     m.write32(4 * 11, kSvcHandler);
                     ASSERT_TRUE(m.bus_write(kShpr2, 0xE0000000));
                 }},
        // movs r1, #5; movs r2, #0; udiv r0, r1, r2 with CCR.DIV_0_TRP set
        FaultRow{"DivideByZeroTrapsWithDiv0Trp", {0x2105, 0x2200, 0xFBB1, 0xF0F2}, kAllFaultHandlers, kUsageFault,
                 kDivbyzero, 0, {}, 0x44, [](Machine& m) { ASSERT_TRUE(m.bus_write(kCcr, 0x210)); }},
        // r1 = 0x20000002: ldrd r2, r3, [r1], and ldm r1!, {r2, r3}: never unaligned, whatever UNALIGN_TRP says
        FaultRow{"UnalignedLdrdIsUnaligned", {0x2120, 0x0609, 0x3102, 0xE9D1, 0x2300}, kAllFaultHandlers,
                 kUsageFault, kUnaligned, 0, {}, 0x46},
        FaultRow{"UnalignedLdmIsUnaligned", {0x2120, 0x0609, 0x3102, 0xC90C}, kAllFaultHandlers, kUsageFault,
                 kUnaligned, 0, {}, 0x46},
        // With CCR.UNALIGN_TRP set, a single halfword or word access off its size's boundary:
        // r1 = 0x20000002: ldr r2, [r1]; r1 = 0x20000001: ldrh r2, [r1]; r1 = 0x20000000: ldr.w r2, [r1, #2]
        FaultRow{"UnalignedLdrTrapsWithUnalignTrp", {0x2120, 0x0609, 0x3102, 0x680A}, kAllFaultHandlers, kUsageFault,
                 kUnaligned, 0, {}, 0x46, [](Machine& m) { ASSERT_TRUE(m.bus_write(kCcr, 0x208)); }},
        FaultRow{"UnalignedLdrhTrapsWithUnalignTrp", {0x2120, 0x0609, 0x3101, 0x880A}, kAllFaultHandlers, kUsageFault,
                 kUnaligned, 0, {}, 0x46, [](Machine& m) { ASSERT_TRUE(m.bus_write(kCcr, 0x208)); }},
        FaultRow{"UnalignedLdrWideTrapsWithUnalignTrp", {0x2120, 0x0609, 0xF8D1, 0x2002}, kAllFaultHandlers,
                 kUsageFault, kUnaligned, 0, {}, 0x44, [](Machine& m) { ASSERT_TRUE(m.bus_write(kCcr, 0x208)); }},
        // The program arms DIV_0_TRP itself (str of 0x210 to CCR), and the next divide by zero traps:
        // ldr r3, =CCR; ldr r2, =0x210; str r2, [r3]; movs r1, #5; movs r2, #0; udiv r0, r1, r2
        FaultRow{"DivideTrapArmedByTheProgramTrapsTheNextDivide",
                 {0x4B03, 0x4A04, 0x601A, 0x2105, 0x2200, 0xFBB1, 0xF0F2, kBranchToSelf, 0xED14, 0xE000, 0x0210, 0},
                 kAllFaultHandlers, kUsageFault, kDivbyzero, 0, {}, 0x4A},
        // Under an IT block whose condition holds: movs r1, #5; movs r2, #0; cmp r2, #1; it ne; udivne r0, r1, r2
        FaultRow{"DivideUnderAnItBlockTrapsWhenItsConditionHolds", {0x2105, 0x2200, 0x2A01, 0xBF18, 0xFBB1, 0xF0F2},
                 kAllFaultHandlers, kUsageFault, kDivbyzero, 0, {}, 0x48,
                 [](Machine& m) { ASSERT_TRUE(m.bus_write(kCcr, 0x210)); }},
        // Thread mode made unprivileged (movs r0, #1; msr CONTROL, r0), then ldr r1, =CPUID; ldr r2, [r1]:
        // the private peripheral bus answers with a precise bus error.
        FaultRow{"UnprivilegedScsReadIsPreciseBusFault", {0x2001, 0xF380, 0x8814, 0x4901, 0x680A, kBranchToSelf,
                 0xED00, 0xE000}, kAllFaultHandlers, kBusFault, kPreciserr | kBfarvalid, 0, 0xE000ED00, 0x48},
        // The same, then ldr r1, =STIR; movs r0, #0; str r0, [r1] with CCR.USERSETMPEND clear.
        FaultRow{"UnprivilegedStirWriteWithoutUsersetmpendIsPreciseBusFault", kUnprivilegedStir, kAllFaultHandlers,
                 kBusFault, kPreciserr | kBfarvalid, 0, kStir, 0x4A},
        // The frame of the UsageFault would go below SRAM: a BusFault (STKERR) in its place.
        FaultRow{"StackingOutsideSramIsStkerr", {kNop, kUdf}, kAllFaultHandlers, kBusFault, kUndefinstr | kStkerr, 0,
                 {}, Machine::kSramPowerOnWord,  // nothing stacked
                 [](Machine& m) { m.set_reg(Reg::SP, 0x20000010); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Without DIV_0_TRP a divide by zero gives 0 and the program goes on.
TEST(FaultModelDivide, WithoutTheTrapADivideByZeroGivesZero)
{
    for (const bool fast : {false, true}) {
        auto m = TinyImage({0x2105, 0x2200, 0xFBB1, 0xF0F2, kBranchToSelf}).machine(MachineConfig{.fast_delay = fast});
        m->set_reg(Reg::R0, 0x1234);
        Machine::RunLimits limits;
        limits.max_time = std::chrono::milliseconds(1);
        EXPECT_EQ(m->run(limits).reason, StopReason::Halted);
        EXPECT_EQ(m->reg(Reg::R0), 0u);
    }
}

// What the traps of CCR do not cover runs on, counted alike in both modes: a
// checked instruction under an IT block whose condition fails is a
// no-operation, and an unaligned single access is made without UNALIGN_TRP.
// What unprivileged code may still do: pend an interrupt through STIR while
// CCR.USERSETMPEND is set; an MSR of a mask it may not change is ignored
// (no fault), and MRS reads on.
TEST(UnprivilegedCode, PendsThroughStirWithUsersetmpendAndLeavesTheMasksAlone)
{
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "counted per block" : "counted per instruction");
        auto pending = TinyImage(kUnprivilegedStir).machine(MachineConfig{.fast_delay = fast});
        ASSERT_TRUE(pending->bus_write(kCcr, 0x202));  // STKALIGN, USERSETMPEND
        Machine::RunLimits limits;
        limits.max_time = std::chrono::milliseconds(1);
        EXPECT_EQ(pending->run(limits).reason, StopReason::Halted);
        EXPECT_EQ(pending->bus_read(kNvicIspr0), 1u) << "interrupt 0 pending (not enabled: not taken)";
        EXPECT_EQ(pending->bus_read(kCfsr), 0u);

        // movs r0, #1; msr CONTROL, r0; msr PRIMASK, r0; mrs r2, CONTROL; b .
        auto masks = TinyImage({0x2001, 0xF380, 0x8814, 0xF380, 0x8810, 0xF3EF, 0x8214, kBranchToSelf})
                         .machine(MachineConfig{.fast_delay = fast});
        EXPECT_EQ(masks->run(limits).reason, StopReason::Halted);
        EXPECT_EQ(masks->reg(Reg::PRIMASK), 0u) << "an unprivileged MSR of PRIMASK is ignored";
        EXPECT_EQ(masks->reg(Reg::R2), 1u) << "MRS reads CONTROL with nPRIV set";
    }
}

// A buffered store's BusFault waits while PRIMASK holds it off (SHCSR
// BUSFAULTPENDED, the program runs on) and is taken at the boundary after
// the CPSIE that lets it in.
TEST(FaultModelWriteBuffer, AMaskedImpreciseBusFaultStaysPendingUntilTheMaskOpens)
{
    constexpr std::uint32_t kBusFaultPended = 1u << 14;
    constexpr std::uint16_t kCpsid = 0xB672, kCpsie = 0xB662;
    // cpsid i; ldr r1, =hole; str r0, [r1]; b .
    const std::vector<std::uint16_t> masked = {kCpsid, 0x4901, kStoreR0, kBranchToSelf, 0x2000, 0x4000};
    // cpsid i; ldr r1, =hole; str r0, [r1]; cpsie i; b . (at 0x48)
    const std::vector<std::uint16_t> opened = {kCpsid, 0x4902, kStoreR0, kCpsie, kBranchToSelf, kNop, 0x2000, 0x4000};
    std::optional<StopInfo> first_masked, first_opened;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "counted per block" : "counted per instruction");
        Machine::RunLimits limits;
        limits.max_time = std::chrono::milliseconds(1);
        auto held = faulting_machine(FaultRow{"masked", masked, kAllFaultHandlers}, fast);
        const StopInfo held_stop = held->run(limits);
        EXPECT_EQ(held_stop.reason, StopReason::Halted) << held_stop.report();
        EXPECT_EQ(held->bus_read(kShcsr).value_or(0) & kBusFaultPended, kBusFaultPended);
        EXPECT_EQ(held->bus_read(kCfsr), kImpreciserr);

        auto taken = faulting_machine(FaultRow{"opened", opened, kAllFaultHandlers}, fast);
        const StopInfo taken_stop = taken->run(limits);
        ASSERT_EQ(taken_stop.reason, StopReason::StuckInHandler) << taken_stop.report();
        EXPECT_EQ(taken_stop.pc, kBusFault);
        EXPECT_EQ(taken->read32(taken->reg(Reg::SP) + 24), 0x48u) << "stacked after the CPSIE";
        EXPECT_EQ(taken->bus_read(kShcsr).value_or(0) & kBusFaultPended, 0u);
        for (auto [stop, first] : {std::pair{&held_stop, &first_masked}, std::pair{&taken_stop, &first_opened}}) {
            if (*first) {
                EXPECT_EQ(stop->instructions, (*first)->instructions);
                EXPECT_EQ(stop->cycles, (*first)->cycles);
                EXPECT_EQ(stop->time, (*first)->time);
            }
            *first = *stop;
        }
    }
}

TEST(FaultModelTraps, WhatNoArmedTrapCoversRunsOn)
{
    struct Case {
        const char* name;
        std::vector<std::uint16_t> code;
        std::uint32_t ccr;
        std::uint32_t r0;  // at the branch to self
    };
    const Case cases[] = {
        // movs r1, #5; movs r2, #0; cmp r2, #0; it ne; udivne r0, r1, r2 (r0 keeps its value)
        {"divide under a failing IT condition", {0x2105, 0x2200, 0x2A00, 0xBF18, 0xFBB1, 0xF0F2, kBranchToSelf},
         0x210, 0x1234},
        // r1 = 0x20000002 (holding the power-on pattern): movs r2, #0; cmp r2, #0; it ne; ldrne r0, [r1]; then ldr r0, [r1]
        {"unaligned load under a failing IT condition",
         {0x2120, 0x0609, 0x3102, 0x2200, 0x2A00, 0xBF18, 0x6808, kBranchToSelf}, 0x208, 0x1234},
        {"unaligned load without UNALIGN_TRP", {0x2120, 0x0609, 0x3102, 0x6808, kBranchToSelf}, 0x200,
         (Machine::kSramPowerOnWord >> 16) | (Machine::kSramPowerOnWord << 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<StopInfo> first;
        for (const bool fast : {false, true}) {
            auto m = TinyImage(c.code).machine(MachineConfig{.fast_delay = fast});
            ASSERT_TRUE(m->bus_write(kCcr, c.ccr));
            m->set_reg(Reg::R0, 0x1234);
            Machine::RunLimits limits;
            limits.max_time = std::chrono::milliseconds(1);
            const StopInfo stop = m->run(limits);
            EXPECT_EQ(stop.reason, StopReason::Halted) << stop.report();
            EXPECT_EQ(m->reg(Reg::R0), c.r0);
            if (first) {
                EXPECT_EQ(stop.instructions, first->instructions);
                EXPECT_EQ(stop.cycles, first->cycles);
            }
            first = stop;
        }
    }
}

// cpsid f; udf: a fault with FAULTMASK set cannot be taken.
TEST(FaultModelLockup, AFaultWithFaultmaskSetLocksTheCoreUp)
{
    auto m = TinyImage({0xB671, kUdf}).machine();
    Machine::RunLimits limits;
    limits.max_time = std::chrono::milliseconds(1);
    const StopInfo stop = m->run(limits);
    EXPECT_EQ(stop.reason, StopReason::Lockup) << stop.report();
    EXPECT_NE(stop.message.find("FAULTMASK"), std::string::npos) << stop.message;
}

// STKALIGN clear: the frame is aligned to 4 bytes only, and xPSR bit 9 stays clear.
TEST(FaultModelStacking, WithStkalignClearTheFrameIsWordAligned)
{
    auto m = TinyImage({kNop, kUdf}).machine();
    ASSERT_TRUE(m->bus_write(kCcr, 0));
    m->set_reg(Reg::SP, 0x200000FC);
    Machine::RunLimits limits;
    limits.max_time = std::chrono::milliseconds(1);
    ASSERT_EQ(m->run(limits).reason, StopReason::StuckInHandler);
    EXPECT_EQ(m->reg(Reg::SP), 0x200000FCu - 32);
    EXPECT_EQ(m->read32(m->reg(Reg::SP) + 28) & (1u << 9), 0u);
}

// A jump in ARM state into the system space: the fetch from an execute-never
// region faults before any decode, so MemManage's IACCVIOL, not INVSTATE.
TEST(FaultModelFetch, AnArmStateJumpIntoTheSystemSpaceIsAnAccessViolation)
{
    for (const bool fast : {true, false}) {
        auto m = TinyImage({kNop, kNop}).machine(MachineConfig{.fast_delay = fast});
        m->set_reg(Reg::PC, 0xFE00E800);
        m->set_reg(Reg::XPSR, 0);
        Machine::RunLimits limits;
        limits.max_time = std::chrono::milliseconds(1);
        const StopInfo stop = m->run(limits);
        EXPECT_EQ(stop.reason, StopReason::StuckInHandler) << stop.report();
        EXPECT_EQ(m->read32(kCfsr), kIaccviol);
        EXPECT_EQ(m->read32(m->reg(Reg::SP) + 24), 0xFE00E800u);
    }
}

}  // namespace
}  // namespace sim
