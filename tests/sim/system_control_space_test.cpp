// The system control space alone: the system tick timer's counting, flag and
// period at either clock and across a clock change, and the interrupt
// controller's registers as the program sees them.

#include <gtest/gtest.h>

#include <chrono>

#include "core/system_control_space.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;
using Scs = SystemControlSpace;

constexpr std::uint32_t kEnable = SysTick::kEnable;
constexpr std::uint32_t kTickInt = SysTick::kTickInt;
constexpr std::uint32_t kProcessorClock = SysTick::kClockSource;

class SystemControlSpaceTest : public ::testing::Test {
protected:
    SystemControlSpaceTest() { scs.reset(); }
    std::uint32_t read(std::uint32_t offset, SimTime now = {}) { return scs.read(offset, now).value(); }
    void write(std::uint32_t offset, std::uint32_t value, SimTime now = {}) { ASSERT_TRUE(scs.write(offset, value, now)); }
    // Counting from 0 at `at`: the first count loads the reload value.
    void start(std::uint32_t reload, std::uint32_t ctrl, SimTime at = {})
    {
        write(Scs::kStReload, reload, at);
        write(Scs::kStCurrent, 0, at);
        write(Scs::kStCtrl, ctrl, at);
    }

    SystemControlSpace scs;
};

struct PeriodCase {
    const char* name;
    std::uint32_t ctrl;
    std::uint32_t processor_hz;
    std::uint32_t reload;
    SimTime period;
};

class SysTickPeriods : public SystemControlSpaceTest, public ::testing::WithParamInterface<PeriodCase> {};

// The period is reload + 1 counts of the clock selected; the flag rises at
// each count to 0, the exception is pended only with TICKINT.
TEST_P(SysTickPeriods, CountToZeroEveryReloadPlusOneCounts)
{
    const PeriodCase& c = GetParam();
    scs.set_processor_clock(c.processor_hz, SimTime{0});
    start(c.reload, c.ctrl);
    EXPECT_EQ(scs.next_event(SimTime{0}), c.period);
    EXPECT_EQ(scs.next_event(c.period), 2 * c.period);
    EXPECT_EQ(read(Scs::kStCtrl, c.period - SimTime{1}) & SysTick::kCountFlag, 0u);
    EXPECT_FALSE(scs.nvic().pending(Nvic::kSysTick));
    EXPECT_EQ(read(Scs::kStCtrl, c.period) & SysTick::kCountFlag, SysTick::kCountFlag);
    EXPECT_EQ(scs.nvic().pending(Nvic::kSysTick), (c.ctrl & kTickInt) != 0);
    EXPECT_EQ(read(Scs::kStCtrl, c.period) & SysTick::kCountFlag, 0u) << "a read of the control register clears it";
    EXPECT_EQ(read(Scs::kStCurrent, c.period + c.period / 2), (c.reload + 1) / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Scs, SysTickPeriods,
    ::testing::Values(PeriodCase{"ProcessorClock16MHz", kEnable | kTickInt | kProcessorClock, 16'000'000, 15999, 1ms},
                      PeriodCase{"ProcessorClock120MHz", kEnable | kTickInt | kProcessorClock, 120'000'000, 119999, 1ms},
                      PeriodCase{"ReferenceClock4MHz", kEnable | kTickInt, 120'000'000, 3999, 1ms},
                      PeriodCase{"FlagWithoutException", kEnable | kProcessorClock, 16'000'000, 159, 10us}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemControlSpaceTest, SysTickFollowsAClockChangeAndStopsAtZeroWithNoReload)
{
    start(15999, kEnable | kTickInt | kProcessorClock);  // 1 ms at 16 MHz
    // Half-way down, the clock goes to 120 MHz: the other 8000 counts take 66.7 us.
    scs.set_processor_clock(120'000'000, 500us);
    const SimTime wrap = *scs.next_event(500us);
    EXPECT_GE(wrap, 500us + 66666ns);
    EXPECT_LE(wrap, 500us + 66667ns);

    write(Scs::kStReload, 0, 600us);  // takes effect at the next reload
    EXPECT_EQ(read(Scs::kStCurrent, 700us), 0u) << "counted to 0 and stays";
    EXPECT_EQ(scs.next_event(700us), std::nullopt);
    write(Scs::kStCtrl, 0, 700us);
    EXPECT_EQ(scs.next_event(700us), std::nullopt) << "disabled";
}

TEST_F(SystemControlSpaceTest, InterruptRegistersSetClearAndReadBackByBit)
{
    constexpr std::uint32_t kUart0 = 1u << 5;
    constexpr std::uint32_t kGpioJ = 1u << (51 - 32);
    write(Scs::kIser, kUart0);
    write(Scs::kIser + 4, kGpioJ);
    EXPECT_EQ(read(Scs::kIser), kUart0);
    EXPECT_EQ(read(Scs::kIcer + 4), kGpioJ) << "the clear register reads the enables too";
    EXPECT_EQ(read(Scs::kIser + 12), 0u);
    write(Scs::kIser + 12, 0xFFFFFFFF);
    EXPECT_EQ(read(Scs::kIser + 12), 0x0000FFFFu) << "lines 96-111 exist, 112-127 do not";
    write(Scs::kIcer + 12, 0xFFFFFFFF);

    write(Scs::kIpr + 4, 0xFFFFFFFF);  // interrupts 4-7
    EXPECT_EQ(read(Scs::kIpr + 4), 0xE0E0E0E0u) << "three priority bits";
    write(Scs::kIpr + 4, 0x00004000);  // UART0 (5) at 0x40
    write(Scs::kStir, 51);             // GPIO J pended by software
    write(Scs::kIspr, kUart0);
    EXPECT_EQ(read(Scs::kIspr + 4), kGpioJ);
    const std::uint32_t icsr = read(Scs::kIcsr);
    EXPECT_EQ((icsr >> 12) & 0x1FF, 16u + 51) << "GPIO J at priority 0 comes first";
    EXPECT_NE(icsr & (1u << 22), 0u) << "an interrupt is pending";
    write(Scs::kIcpr + 4, kGpioJ);
    EXPECT_EQ((read(Scs::kIcsr) >> 12) & 0x1FF, 16u + 5);
    EXPECT_EQ(read(Scs::kIabr), 0u);
    scs.nvic().activate(16 + 5);
    EXPECT_EQ(read(Scs::kIabr), kUart0);
    EXPECT_EQ(read(Scs::kIspr), 0u) << "taken: no longer pending";
}

TEST_F(SystemControlSpaceTest, ThePriorityGroupingChangesOnlyWithTheKey)
{
    EXPECT_EQ(read(Scs::kAircr), 0xFA050000u);
    EXPECT_TRUE(scs.write(Scs::kAircr, 0x00000500, {})) << "noted, not refused";
    EXPECT_EQ(read(Scs::kAircr), 0xFA050000u);
    EXPECT_EQ(scs.log().reports(), 1u);
    write(Scs::kAircr, 0x05FA0500);
    EXPECT_EQ(read(Scs::kAircr), 0xFA050500u);
    // PRIGROUP 5: bits 7:6 the group, bit 5 the subpriority.
    EXPECT_EQ(scs.nvic().group_priority(0xA0), 0x80);
    EXPECT_EQ(scs.nvic().group_priority(0x60), 0x40);

    write(Scs::kShpr1 + 8, 0x40000000);  // SysTick at 0x40
    EXPECT_EQ(scs.nvic().priority(Nvic::kSysTick), 0x40);
    EXPECT_EQ(read(Scs::kShpr1 + 8), 0x40000000u);
}

}  // namespace
}  // namespace sim
