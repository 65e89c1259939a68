// The board as a whole: its blocks at their addresses, a clock change pushed
// to every block and the core whoever makes it, the guest log seen from the
// program, and breakpoints and execute hooks on the machine.
#include <gtest/gtest.h>

#include <chrono>

#include "harness/harness.hpp"
#include "tiny_image.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRunSleepClockCfg = 0x400FE0B0;
constexpr std::uint32_t kUartGate = 0x400FE618;
constexpr std::uint32_t kGpioGate = 0x400FE608;
constexpr std::uint32_t kCommit = 1u << 31;

// "nop; b <nop>": a loop that only spends cycles.
const std::vector<std::uint16_t> kSpin = {kNop, 0xE7FD};

TEST(Board, EachBlockAnswersAtItsBaseUnderItsOwnNames)
{
    auto machine = TinyImage(kSpin).machine();
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x4000C018, "UART0.UART_FLAGS"},
        {0x4000E030, "UART2.UART_CTRL"},
        {0x40064400, "GPION.GPIO_DIRECTION"},
        {0x4003D51C, "GPIOJ.GPIO_DIGITAL_ENABLE"},
        {0x400FC010, "HIB.HIB_CONTROL"},
        {0x400FE0B0, "SYSCTL.SYSCTL_RUN_SLEEP_CLOCK_CFG"},
        {0x400FE608, "SYSCTL.SYSCTL_RUN_CLOCK_GATE_GPIO"},
        {0x43FCC130, "SYSCTL.SYSCTL_RUN_CLOCK_GATE_GPIO"},  // bit 12 through the bit-band alias
        {0xE000ED88, "SCS.CPACR"},
        {0x40064FFC, "GPION.GPIO_PCELL_ID3"},
        {0x40064FC8, "GPION.+0xFC8"},  // a reserved offset
        {0x40000000, "WDT0.WDT_LOAD"},
        {0x40031048, "TIMER1.TIMER_A"},
        {0x40040000, "CAN0.+0x000"},  // a block of the chip that is not modelled
        {0x40002000, "0x40002000"},   // no block of the chip
    };
    for (const auto& [address, name] : cases) EXPECT_EQ(machine->register_name(address), name);

    // A block behind its gate answers only once its clock runs and its ready
    // window has passed.
    EXPECT_EQ(machine->bus_read(0x40064400), std::nullopt);
    EXPECT_NE(machine->board().bus().last_error().find("GPION at 0x40064400 while its clock is gated off"),
              std::string::npos);
    ASSERT_TRUE(machine->bus_write(kGpioGate, 1u << 12));
    EXPECT_EQ(machine->bus_read(0x40064400), std::nullopt);
    EXPECT_EQ(machine->board().bus().last_error(),
              "access to GPION.GPIO_DIRECTION (0x40064400) while GPION is not ready yet: its clock runs, but bit 12 "
              "of SYSCTL_PERIPH_READY_GPIO still reads 0");
    Machine::RunLimits limits;
    limits.max_cycles = SystemControl::Config{}.ready_cycles;
    machine->run(limits);
    EXPECT_EQ(machine->bus_read(0x40064400), 0u);
}

// The same path serves a store from the program, the harness and a debugger.
TEST(Board, AClockSwitchedFromOutsideTheProgramRetimesTheCoreAndTheUarts)
{
    auto machine = TinyImage(kSpin).machine();
    ASSERT_TRUE(machine->bus_write(kRunSleepClockCfg, kCommit | (1u << 10)));  // internal oscillator / 2
    EXPECT_EQ(machine->system_control().system_clock_hz(), 8'000'000u);
    EXPECT_NE(machine->uart(0).line_settings().find("from 8 MHz"), std::string::npos);
    EXPECT_NE(machine->uart(7).line_settings().find("from 8 MHz"), std::string::npos);

    Machine::RunLimits limits;
    limits.max_cycles = 8'000'000;
    const StopInfo stop = machine->run(limits);
    EXPECT_EQ(stop.reason, StopReason::CycleLimit);
    EXPECT_EQ(stop.time, 1s);
}

TEST(Board, AClockSetUpTheHardwareCannotRunStopsTheNextRun)
{
    auto machine = TinyImage(kSpin).machine();
    ASSERT_TRUE(machine->bus_write(kRunSleepClockCfg, kCommit | (3u << 20)));  // the main oscillator, never started
    Machine::RunLimits limits;
    limits.max_time = 1ms;
    const StopInfo stop = machine->run(limits);
    EXPECT_EQ(stop.reason, StopReason::ConfigurationError);
    EXPECT_NE(stop.message.find("main oscillator, which is not running"), std::string::npos) << stop.message;
    EXPECT_EQ(stop.instructions, 0u);
}

// "ldr r1, =UART0 flags; str r0, [r1]; str r0, [r1]; b .": two stores to a
// read-only register.
const std::vector<std::uint16_t> kStoresToFlags = {0x4901, 0x6008, 0x6008, kBranchToSelf, 0xC018, 0x4000};

// UART0 is clocked from outside before the run: ready at once.
const MachineConfig kReadyAtOnce{.system_control = {.ready_cycles = 0}};

TEST(GuestLog, MisuseByTheProgramIsNotedWithItsCountAndFirstPlace)
{
    auto machine = TinyImage(kStoresToFlags).machine(kReadyAtOnce);
    ASSERT_TRUE(machine->bus_write(kUartGate, 1));
    Machine::RunLimits limits;
    limits.max_time = 1ms;
    const StopInfo stop = machine->run(limits);
    EXPECT_EQ(stop.reason, StopReason::Halted);
    ASSERT_EQ(stop.guest_notes.size(), 1u);
    EXPECT_EQ(stop.guest_notes[0].block, "UART0");
    EXPECT_EQ(stop.guest_notes[0].count, 2u);
    EXPECT_EQ(stop.guest_notes[0].first.pc, TinyImage::kCode + 2);
    EXPECT_NE(stop.report().find("misuse UART0: write to the read-only register UART_FLAGS - 2 times"),
              std::string::npos)
        << stop.report();
}

TEST(GuestLog, UnderTheStrictPolicyMisuseIsABusFaultNamingTheRule)
{
    MachineConfig config = kReadyAtOnce;
    config.misuse = GuestPolicy::Fault;
    auto machine = TinyImage(kStoresToFlags).machine(config);
    ASSERT_TRUE(machine->bus_write(kUartGate, 1));
    Machine::RunLimits limits;
    limits.max_time = 1ms;
    const StopInfo stop = machine->run(limits);
    EXPECT_EQ(stop.reason, StopReason::StuckInHandler);
    ASSERT_TRUE(stop.fault);
    EXPECT_EQ(stop.fault->kind, "bus fault");
    EXPECT_EQ(stop.fault->pc, TinyImage::kCode + 2);
    EXPECT_EQ(stop.fault->detail, "write: UART0: write to the read-only register UART_FLAGS (misuse)");
}

class Breakpoints : public ::testing::TestWithParam<bool> {};

// The run stops before the instruction; a run from a breakpoint leaves it
// first, so a loop comes back to it once per iteration.
TEST_P(Breakpoints, StopAtTheSameCyclesInEitherModeAndCanBeRemoved)
{
    MachineConfig config;
    config.fast_delay = config.skip_polls = GetParam();
    Harness h(config);
    Machine& m = h.machine();
    m.add_breakpoint(h.symbol("GPIOPinWrite"));
    m.add_breakpoint(h.symbol("SysCtlDelay"));
    unsigned writes = 0;
    const Machine::HookId counter = m.on_execute(h.symbol("GPIOPinWrite"), [&](Machine&) { ++writes; });

    const auto run = [&] {
        Machine::RunLimits limits;
        limits.max_time = m.now() + 2s;
        return m.run(limits);
    };
    StopInfo stop = run();
    EXPECT_EQ(stop.reason, StopReason::Breakpoint);
    EXPECT_EQ(stop.pc, h.symbol("GPIOPinWrite"));
    EXPECT_EQ(writes, 0u) << "the stop comes before the instruction and its hooks";
    stop = run();
    EXPECT_EQ(stop.pc, h.symbol("SysCtlDelay"));
    EXPECT_EQ(writes, 1u);
    EXPECT_EQ(h.reg(Reg::R0), 20'000'000u);
    stop = run();
    EXPECT_EQ(stop.pc, h.symbol("SysCtlDelay"));
    EXPECT_EQ(h.reg(Reg::R0), 19'999'999u);
    const std::uint64_t cycles_in_loop = stop.cycles;

    m.remove_breakpoint(h.symbol("SysCtlDelay"));
    m.remove_execute_hook(counter);
    stop = run();
    EXPECT_EQ(stop.pc, h.symbol("GPIOPinWrite"));
    EXPECT_EQ(writes, 1u);
    EXPECT_EQ(stop.cycles - cycles_in_loop, 3u * 19'999'999u + 6u) << "the rest of the loop and back into main";
}

INSTANTIATE_TEST_SUITE_P(Machine, Breakpoints, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SkippingLoops" : "EveryInstruction"; });

}  // namespace
}  // namespace sim
