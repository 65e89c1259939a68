// Resets of one block: the software-reset bank of system control, a model at
// a time and on the board, where the block_reset image (tests/images/
// interrupts) holds UART0 in reset and lets it go, in both ways of counting;
// and SRAM's power-on pattern, which that image reads from a word nothing
// writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "harness/harness.hpp"
#include "peripherals/system_control.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSoftwareResetUart = SystemControl::kSoftwareResetBank + SystemControl::kClassUart;
constexpr std::uint32_t kGateUart = SystemControl::kRunClockGateBank + SystemControl::kClassUart;
constexpr std::uint32_t kReadyUart = SystemControl::kReadyBank + SystemControl::kClassUart;

// Setting a bit and clearing it each announce the instance; only instances
// the device has can be held; the held one reads not ready however long it
// has been clocked.
TEST(SoftwareReset, HoldsPresentInstancesNotReadyAndAnnouncesEachChange)
{
    SystemControl sysctl({.present = {{SystemControl::kClassUart, 0}, {SystemControl::kClassUart, 1}}});
    std::vector<std::pair<unsigned, SimTime>> announced;
    sysctl.block_reset.connect([&](PeripheralId id, SimTime at) {
        EXPECT_EQ(id.class_offset, SystemControl::kClassUart);
        announced.emplace_back(id.bit, at);
    });
    ASSERT_TRUE(sysctl.write(kGateUart, 0x3, SimTime{0}));
    ASSERT_TRUE(sysctl.write(kSoftwareResetUart, 0xFF, 1ms));
    EXPECT_EQ(sysctl.read(kSoftwareResetUart, 1ms), 0x3u) << "bits of absent instances read 0";
    EXPECT_EQ(sysctl.read(kReadyUart, 2ms), 0u);
    EXPECT_FALSE(sysctl.ready({SystemControl::kClassUart, 0}, 2ms));
    ASSERT_TRUE(sysctl.write(kSoftwareResetUart, 0x2, 3ms));
    EXPECT_EQ(sysctl.read(kReadyUart, 3ms), 0x1u);
    EXPECT_EQ(announced, (std::vector<std::pair<unsigned, SimTime>>{{0, 1ms}, {1, 1ms}, {0, 3ms}}));
    sysctl.reset();
    EXPECT_EQ(sysctl.read(kSoftwareResetUart, 0ms), 0u);
}

TEST(SoftwareReset, PutsTheHeldBlockBackToItsResetValuesOnTheBoardInBothModes)
{
    std::vector<StopInfo> stops;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "counted per block" : "every instruction");
        Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "block_reset.elf",
                  fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{});
        const StopInfo stop = h.run_for(10ms);
        ASSERT_EQ(stop.reason, StopReason::Halted) << stop.report();
        EXPECT_EQ(h.read32("g_ui32ReadyWhileHeld"), 0x2u) << "UART0 not ready while held, UART1 ready";
        EXPECT_EQ(h.read32("g_ui32Uart0Divisor"), 0u) << "reset";
        EXPECT_EQ(h.read32("g_ui32Uart1Divisor"), 9u) << "kept";
        EXPECT_EQ(h.read32("g_ui32PowerOnWord"), Machine::kSramPowerOnWord);
        stops.push_back(stop);
    }
    EXPECT_EQ(stops[0].pc, stops[1].pc);
    EXPECT_EQ(stops[0].cycles, stops[1].cycles);
    EXPECT_EQ(stops[0].instructions, stops[1].instructions);
}

}  // namespace
}  // namespace sim
