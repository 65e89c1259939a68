// The system-control model alone: identification, presence, clock gating and
// the ready flags, a window of system-clock cycles after the gating bit.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "peripherals/system_control.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kGpioGate = SystemControl::kRunClockGateBank + SystemControl::kClassGpio;
constexpr std::uint32_t kGpioReady = SystemControl::kReadyBank + SystemControl::kClassGpio;
constexpr std::uint32_t kPortN = 1u << 12;
constexpr std::uint32_t kPortA = 1u << 0;

// The clock console board's: GPIO ports A-H, J-N, P and Q, UART0-7,
// timers 0-7, the hibernation module.
std::vector<PeripheralId> board_instances()
{
    std::vector<PeripheralId> present{{SystemControl::kClassHibernation, 0}};
    for (unsigned bit = 0; bit < 15; ++bit) present.push_back({SystemControl::kClassGpio, bit});
    for (unsigned bit = 0; bit < 8; ++bit) {
        present.push_back({SystemControl::kClassUart, bit});
        present.push_back({SystemControl::kClassTimer, bit});
    }
    return present;
}

class SystemControlTest : public ::testing::Test {
protected:
    // 60 cycles of the 16 MHz internal oscillator the block runs from at reset.
    SystemControl sysctl{SystemControl::Config{.ready_cycles = 60, .present = board_instances()}};
    static constexpr SimTime kWindow = 3750ns;

    std::uint32_t read(std::uint32_t offset, SimTime now) { return sysctl.read(offset, now).value(); }
};

TEST_F(SystemControlTest, ReadyBitRisesExactlyOneReadyDelayAfterTheGatingBit)
{
    const SimTime gated = 3us;
    ASSERT_TRUE(sysctl.write(kGpioGate, kPortN, gated));

    EXPECT_TRUE(sysctl.clock_gate_on(SystemControl::kClassGpio, 12));
    EXPECT_FALSE(sysctl.clock_gate_on(SystemControl::kClassGpio, 0));
    EXPECT_EQ(read(kGpioReady, gated + kWindow - SimTime{1}), 0u);
    EXPECT_FALSE(sysctl.ready({SystemControl::kClassGpio, 12}, gated + kWindow - SimTime{1}));
    EXPECT_EQ(sysctl.next_event(gated), gated + kWindow);
    EXPECT_EQ(read(kGpioReady, gated + kWindow), kPortN);
    EXPECT_TRUE(sysctl.ready({SystemControl::kClassGpio, 12}, gated + kWindow));
    EXPECT_EQ(sysctl.next_event(gated + kWindow), std::nullopt);
}

TEST_F(SystemControlTest, EachInstanceKeepsItsOwnReadyTimeAndLosesReadinessWithItsClock)
{
    sysctl.write(kGpioGate, kPortA, 0us);
    sysctl.write(kGpioGate, kPortA | kPortN, 10us);  // A keeps running, N starts

    EXPECT_EQ(read(kGpioReady, 10us), kPortA);
    EXPECT_EQ(read(kGpioReady, 10us + kWindow), kPortA | kPortN);

    sysctl.write(kGpioGate, kPortN, 20us);  // A switched off: not ready at once
    EXPECT_EQ(read(kGpioReady, 20us), kPortN);
    sysctl.write(kGpioGate, kPortA | kPortN, 30us);  // back on: a new window
    EXPECT_EQ(read(kGpioReady, 30us), kPortN);
    EXPECT_EQ(read(kGpioReady, 30us + kWindow), kPortA | kPortN);
}

TEST_F(SystemControlTest, ReadyDelayOfZeroAndHeldInstances)
{
    sysctl.set_ready_cycles(0);
    sysctl.hold_not_ready(SystemControl::kClassGpio, 12);
    sysctl.write(kGpioGate, kPortA | kPortN, 1us);

    EXPECT_EQ(read(kGpioReady, 1us), kPortA);
    EXPECT_EQ(read(kGpioReady, 1s), kPortA);  // N never becomes ready while held
    EXPECT_EQ(sysctl.next_event(1us), std::nullopt);

    sysctl.hold_not_ready(SystemControl::kClassGpio, 12, false);
    EXPECT_EQ(read(kGpioReady, 1s), kPortA | kPortN);
}

TEST_F(SystemControlTest, TimedHoldAndAbsenceLiftAtTheirTimeAndOutliveAReset)
{
    constexpr std::uint32_t kUartPresent = SystemControl::kPresentBank + SystemControl::kClassUart;
    sysctl.set_ready_cycles(0);
    sysctl.hold_not_ready_until(SystemControl::kClassGpio, 12, 2ms);
    sysctl.set_absent_until(SystemControl::kClassUart, 0, 5ms);
    sysctl.reset();
    sysctl.write(kGpioGate, kPortN, 1us);

    EXPECT_EQ(read(kGpioReady, 2ms - SimTime{1}), 0u);
    EXPECT_EQ(sysctl.next_event(1us), 2ms) << "the hold lifting is the block's next change";
    EXPECT_EQ(read(kGpioReady, 2ms), kPortN);
    EXPECT_EQ(read(kUartPresent, 2ms), 0xFEu);
    EXPECT_EQ(sysctl.next_event(2ms), 5ms);
    EXPECT_EQ(read(kUartPresent, 5ms), 0xFFu);
    sysctl.write(SystemControl::kRunClockGateBank + SystemControl::kClassUart, 0x1, 5ms);
    EXPECT_TRUE(sysctl.clock_gate_on(SystemControl::kClassUart, 0)) << "present from then on";
}

TEST_F(SystemControlTest, TheWindowCountsCyclesOfTheClockInForce)
{
    constexpr std::uint32_t kRunSleepClockCfg = 0x0B0;
    constexpr std::uint32_t kCommitPioscDividedBy4 = (1u << 31) | (3u << 10);  // 4 MHz
    sysctl.write(kGpioGate, kPortN, 0us);  // 60 cycles at 16 MHz: 3.75 us
    sysctl.write(kRunSleepClockCfg, kCommitPioscDividedBy4, 1250ns);  // 20 cycles done, 40 to go
    ASSERT_EQ(sysctl.system_clock_hz(), 4'000'000u);
    EXPECT_EQ(sysctl.next_event(1250ns), 1250ns + 10us);  // 40 cycles at 4 MHz
    EXPECT_EQ(read(kGpioReady, 11250ns - SimTime{1}), 0u);
    EXPECT_EQ(read(kGpioReady, 11250ns), kPortN);

    sysctl.write(kGpioGate, kPortN | kPortA, 20us);  // a window opened at 4 MHz: 15 us
    EXPECT_EQ(read(kGpioReady, 35us - SimTime{1}), kPortN);
    EXPECT_EQ(read(kGpioReady, 35us), kPortN | kPortA);
}

TEST_F(SystemControlTest, PresenceBankListsTheBoardsInstances)
{
    struct Case {
        std::uint32_t class_offset;
        std::uint32_t present;
    };
    for (const Case& c : {Case{SystemControl::kClassGpio, 0x7FFF}, Case{SystemControl::kClassHibernation, 0x1},
                          Case{SystemControl::kClassUart, 0xFF}, Case{0x00, 0}, Case{0xFC, 0}}) {
        EXPECT_EQ(read(SystemControl::kPresentBank + c.class_offset, 0ns), c.present)
            << "class 0x" << std::hex << c.class_offset;
    }
}

TEST_F(SystemControlTest, AnAbsentInstanceReadsAbsentAndCannotBeClocked)
{
    const std::uint32_t uart_gate = SystemControl::kRunClockGateBank + SystemControl::kClassUart;
    sysctl.write(uart_gate, 0x3, 0ns);
    sysctl.set_present(SystemControl::kClassUart, 1, false);

    EXPECT_EQ(read(SystemControl::kPresentBank + SystemControl::kClassUart, 0ns), 0xFDu);
    EXPECT_EQ(read(uart_gate, 0ns), 0x1u);  // its running clock stops with it
    sysctl.write(uart_gate, 0x7, 1us);
    EXPECT_EQ(read(uart_gate, 1us), 0x5u);
    EXPECT_FALSE(sysctl.clock_gate_on(SystemControl::kClassUart, 1));
}

TEST_F(SystemControlTest, SleepGatingBanksKeepTheBitsOfInstancesTheDeviceHas)
{
    for (std::uint32_t bank : {SystemControl::kSleepClockGateBank, SystemControl::kDeepSleepClockGateBank}) {
        SCOPED_TRACE(bank);
        EXPECT_EQ(read(bank + SystemControl::kClassUart, 0ns), 0u);
        EXPECT_TRUE(sysctl.write(bank + SystemControl::kClassUart, 0xFFFFFFFF, 0ns));
        EXPECT_EQ(read(bank + SystemControl::kClassUart, 0ns), 0xFFu);
        EXPECT_FALSE(sysctl.clock_gate_on(SystemControl::kClassUart, 0)) << "the run-mode gate is apart";
    }
    EXPECT_EQ(sysctl.register_name(0x718), "SYSCTL_SLEEP_CLOCK_GATE_UART");
    EXPECT_EQ(sysctl.register_name(0x808), "SYSCTL_DEEP_SLEEP_CLOCK_GATE_GPIO");
}

TEST_F(SystemControlTest, DeviceIdentificationIsReadOnly)
{
    EXPECT_EQ(read(0x000, 0ns), SystemControl::kDeviceId0Tm4c129);
    EXPECT_TRUE(sysctl.write(0x000, 0, 0ns));
    EXPECT_EQ(read(0x000, 0ns), SystemControl::kDeviceId0Tm4c129);
    sysctl.set_device_id0(0x10050000);
    EXPECT_EQ(read(0x000, 0ns), 0x10050000u);

    // Writes to the presence and ready banks change nothing either.
    EXPECT_TRUE(sysctl.write(kGpioReady, 0xFFFFFFFF, 0ns));
    EXPECT_TRUE(sysctl.write(SystemControl::kPresentBank, 0xFFFFFFFF, 0ns));
    EXPECT_EQ(read(kGpioReady, 1s), 0u);
    EXPECT_EQ(read(SystemControl::kPresentBank, 0ns), 0u);
}

// The model decodes only part of the block's map: the rest reads 0, takes no
// write and is noted as not modelled (a bus error only if that policy says so).
TEST_F(SystemControlTest, OffsetsTheModelDoesNotDecodeReadZeroAndAreNoted)
{
    for (std::uint32_t offset : {0x2FCu, 0x400u, 0x9FCu, 0xB00u, 0xFFCu}) {
        EXPECT_EQ(sysctl.read(offset, 0ns), 0u) << std::hex << offset;
        EXPECT_TRUE(sysctl.write(offset, 1, 0ns)) << std::hex << offset;
        EXPECT_EQ(sysctl.read(offset, 0ns), 0u) << std::hex << offset;
        EXPECT_EQ(sysctl.register_name(offset), "") << std::hex << offset;
    }
    ASSERT_FALSE(sysctl.log().notes().empty());
    EXPECT_EQ(sysctl.log().notes()[0].kind, GuestEventKind::Unmodelled);
    EXPECT_EQ(sysctl.log().notes()[0].message, "read of the undecoded offset 0x2FC (reads 0, takes no write)");

    sysctl.log().set_policy(GuestEventKind::Unmodelled, GuestPolicy::Fault);
    EXPECT_EQ(sysctl.read(0x400, 0ns), std::nullopt);
}

TEST_F(SystemControlTest, RegisterNamesTellBankAndClass)
{
    EXPECT_EQ(sysctl.register_name(0x000), "SYSCTL_DEVICE_ID0");
    EXPECT_EQ(sysctl.register_name(0x308), "SYSCTL_PERIPH_PRESENT_GPIO");
    EXPECT_EQ(sysctl.register_name(0x614), "SYSCTL_RUN_CLOCK_GATE_HIB");
    EXPECT_EQ(sysctl.register_name(0xA18), "SYSCTL_PERIPH_READY_UART");
    EXPECT_EQ(sysctl.register_name(0x640), "SYSCTL_RUN_CLOCK_GATE_40");
}

TEST_F(SystemControlTest, ControlsRefuseInstancesThatCannotExist)
{
    EXPECT_THROW(sysctl.set_present(0x09, 0, false), std::out_of_range);
    EXPECT_THROW(sysctl.hold_not_ready(0x100, 0), std::out_of_range);
    EXPECT_THROW(sysctl.hold_not_ready(0x08, 32), std::out_of_range);
    EXPECT_FALSE(sysctl.clock_gate_on(0x09, 0));
}


// SYSCTL_RESET_CAUSE: a power-on at power-on; a 0 clears a cause; a system
// reset adds its own and keeps the others and SYSCTL_RESET_BEHAVIOUR; a
// power-on reset asked for there is noted (the model resets the system).
TEST_F(SystemControlTest, ResetCausesAreStickyAndGainEachSystemReset)
{
    constexpr std::uint32_t kResc = 0x05C, kResBehaviour = 0x1D8;
    EXPECT_EQ(read(kResc, 0ns), SystemControl::kResetPowerOn);
    ASSERT_TRUE(sysctl.write(kResc, 0, 1us));
    EXPECT_EQ(read(kResc, 1us), 0u);
    ASSERT_TRUE(sysctl.write(kResBehaviour, 0xA0, 1us));  // both watchdogs: system reset
    sysctl.system_reset(SystemControl::kResetWatchdog0);
    sysctl.system_reset(SystemControl::kResetSoftware);
    EXPECT_EQ(read(kResc, 2us), SystemControl::kResetWatchdog0 | SystemControl::kResetSoftware);
    EXPECT_EQ(read(kResBehaviour, 2us), 0xA0u);
    ASSERT_TRUE(sysctl.write(kResc, SystemControl::kResetSoftware, 3us));  // a 1 keeps its cause
    EXPECT_EQ(read(kResc, 3us), SystemControl::kResetSoftware);
    EXPECT_TRUE(sysctl.log().notes().empty());
    ASSERT_TRUE(sysctl.write(kResBehaviour, 0x30, 4us));
    ASSERT_EQ(sysctl.log().notes().size(), 1u);
    EXPECT_NE(sysctl.log().notes()[0].message.find("a power-on reset by watchdog 0"), std::string::npos);
    sysctl.reset();
    EXPECT_EQ(read(kResc, 0ns), SystemControl::kResetPowerOn);
    EXPECT_EQ(read(kResBehaviour, 0ns), 0u);
}

}  // namespace
}  // namespace sim
