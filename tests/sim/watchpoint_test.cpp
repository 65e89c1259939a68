// Watchpoints: a run stops right after the load or store that touches a
// watched range, in SRAM, flash or a register, in either way of counting, and
// a run with a watchpoint set and removed goes on exactly as one without.
#include <vector>

#include <gtest/gtest.h>

#include "machine/machine.hpp"
#include "harness/harness.hpp"
#include "tiny_image.hpp"

namespace sim {
namespace {

constexpr std::uint32_t kCell = 0x20000200;
constexpr std::uint32_t kDeviceId0 = 0x400FE000;  // SYSCTL_DEVICE_ID0

// ldr r0, =kCell; movs r1, #5; ldr r3, =kDeviceId0; str r1, [r0];
// movs r2, #1; ldr r4, [r3]; movs r5, #1; strb r1, [r0, #6]; movs r6, #1; b .
const std::vector<std::uint16_t> kAccesses = {0x4804, 0x2105, 0x4B04, 0x6001, 0x2201, 0x681C, 0x2501,
                                              0x7181, 0x2601, kBranchToSelf, 0x0200, 0x2000, 0xE000, 0x400F};
constexpr std::uint32_t kAfterStore = TinyImage::kCode + 0x08;
constexpr std::uint32_t kAfterRegisterRead = TinyImage::kCode + 0x0C;
constexpr std::uint32_t kAfterByteStore = TinyImage::kCode + 0x10;
constexpr std::uint32_t kLiteralOfCell = TinyImage::kCode + 0x14;

StopInfo run_briefly(Machine& m)
{
    Machine::RunLimits limits;
    limits.max_time = m.now() + std::chrono::milliseconds(1);
    return m.run(limits);
}

class Watchpoints : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<Machine> machine() const
    {
        auto m = TinyImage(kAccesses).machine(MachineConfig{.fast_delay = GetParam()});
        m->write32(kCell, 0x1234);
        return m;
    }
};

TEST_P(Watchpoints, StopAfterTheStoreWithTheOldAndTheNewValue)
{
    auto m = machine();
    m->add_watchpoint(kCell, 4, WatchKind::Write);
    const StopInfo stop = run_briefly(*m);
    ASSERT_EQ(stop.reason, StopReason::Watchpoint) << stop.report();
    EXPECT_EQ(stop.pc, kAfterStore);
    EXPECT_EQ(m->reg(Reg::R2), 0u) << "the next instruction has not run";
    ASSERT_TRUE(stop.watch.has_value());
    EXPECT_EQ(stop.watch->address, kCell);
    EXPECT_EQ(stop.watch->kind, WatchKind::Write);
    EXPECT_EQ(stop.watch->size, 4u);
    EXPECT_EQ(stop.watch->old_value, 0x1234u);
    EXPECT_EQ(stop.watch->new_value, 5u);
    EXPECT_EQ(stop.instructions, 4u);

    // Going on: the byte store into the same word's second half stops it again.
    m->remove_watchpoint(kCell, 4, WatchKind::Write);
    m->add_watchpoint(kCell + 4, 4, WatchKind::Access);
    const StopInfo again = run_briefly(*m);
    ASSERT_EQ(again.reason, StopReason::Watchpoint) << again.report();
    EXPECT_EQ(again.pc, kAfterByteStore);
    EXPECT_EQ(again.watch->address, kCell + 6);
    EXPECT_EQ(again.watch->size, 1u);
    EXPECT_EQ(again.watch->old_value, (Machine::kSramPowerOnWord >> 16) & 0xFF) << "SRAM as at power-on";
    EXPECT_EQ(again.watch->new_value, 5u);
}

TEST_P(Watchpoints, SeeReadsOfFlashAndOfRegisters)
{
    auto literal = machine();
    literal->add_watchpoint(kLiteralOfCell, 4, WatchKind::Read);
    const StopInfo flash = run_briefly(*literal);
    ASSERT_EQ(flash.reason, StopReason::Watchpoint) << flash.report();
    EXPECT_EQ(flash.pc, TinyImage::kCode + 2) << "after the literal load";
    EXPECT_EQ(flash.watch->kind, WatchKind::Read);
    EXPECT_FALSE(flash.watch->new_value.has_value());

    auto reg = machine();
    reg->add_watchpoint(kDeviceId0, 4, WatchKind::Access);
    const StopInfo registers = run_briefly(*reg);
    ASSERT_EQ(registers.reason, StopReason::Watchpoint) << registers.report();
    EXPECT_EQ(registers.pc, kAfterRegisterRead);
    EXPECT_EQ(registers.watch->address, kDeviceId0);
}

TEST_P(Watchpoints, WriteWatchesLetReadsPassAndRemovedOnesStopNothing)
{
    auto m = machine();
    m->add_watchpoint(kDeviceId0, 4, WatchKind::Write);
    m->add_watchpoint(0x20000300, 16, WatchKind::Access);
    EXPECT_TRUE(m->remove_watchpoint(0x20000300, 16, WatchKind::Access));
    EXPECT_FALSE(m->remove_watchpoint(0x20000300, 16, WatchKind::Access)) << "no longer set";
    EXPECT_EQ(run_briefly(*m).reason, StopReason::Halted);
}

INSTANTIATE_TEST_SUITE_P(Core, Watchpoints, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CountingBlocks" : "EveryInstruction"; });

TEST(FirmwareWatchpoints, AWatchpointSetAndRemovedLeavesTheRunAsItWas)
{
    const MachineConfig fast{.fast_delay = true, .skip_polls = true};
    Harness plain(fast);
    plain.run_for(std::chrono::milliseconds(2500));

    // The start-up code clears the variable (under an IT block), then main
    // stores the clock SysCtlClockFreqSet set.
    Harness watched(fast);
    const std::uint32_t clock = watched.symbol("g_ui32SysClock");
    watched.machine().add_watchpoint(clock, 4, WatchKind::Write);
    std::vector<std::uint32_t> written;
    for (int i = 0; i < 2; ++i) {
        const StopInfo stop = watched.run_until_time(std::chrono::milliseconds(2500));
        ASSERT_EQ(stop.reason, StopReason::Watchpoint) << stop.report();
        ASSERT_TRUE(stop.watch->new_value.has_value());
        written.push_back(*stop.watch->new_value);
    }
    EXPECT_EQ(written, (std::vector<std::uint32_t>{0, 120'000'000}));
    EXPECT_EQ(watched.read32(clock), 120'000'000u);
    watched.machine().remove_watchpoint(clock, 4, WatchKind::Write);
    watched.run_until_time(std::chrono::milliseconds(2500));

    EXPECT_EQ(watched.machine().instructions(), plain.machine().instructions());
    EXPECT_EQ(watched.machine().cycles(), plain.machine().cycles());
    const auto& a = plain.machine().uart(0).transmitted();
    const auto& b = watched.machine().uart(0).transmitted();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].start, b[i].start) << "byte " << i;
}

}  // namespace
}  // namespace sim
