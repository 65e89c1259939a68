// Reset, the vector table and the state in which main is entered.
#include <set>

#include <gtest/gtest.h>

#include "harness/harness.hpp"
#include "core/system_control_space.hpp"

namespace sim {
namespace {

constexpr std::uint32_t kCpacr = 0xE000ED88;
constexpr std::uint32_t kStackTop = 0x20000100;

TEST(VectorTable, HoldsTheStackTopAndAHandlerOrZeroInEveryWord)
{
    Harness h;
    const std::uint32_t reset = h.symbol("ResetISR") | 1;
    const std::uint32_t nmi = h.symbol("NmiSR") | 1;
    const std::uint32_t fault = h.symbol("FaultISR") | 1;
    const std::uint32_t fallback = h.symbol("IntDefaultHandler") | 1;
    EXPECT_EQ(h.symbol("g_pfnVectors"), 0u);
    EXPECT_EQ(h.read32(0x00), kStackTop);
    EXPECT_EQ(h.read32(0x04), reset);
    EXPECT_EQ(h.read32(0x08), nmi);
    EXPECT_EQ(h.read32(0x0C), fault);

    const std::set<unsigned> zero_words = {7, 8, 9, 10, 13, 84, 85, 90};
    unsigned defaults = 0;
    for (unsigned word = 4; word < 128; ++word) {
        const std::uint32_t value = h.read32(4 * word);
        if (zero_words.contains(word)) {
            EXPECT_EQ(value, 0u) << "word " << word;
        } else {
            EXPECT_EQ(value, fallback) << "word " << word;
            ++defaults;
        }
    }
    EXPECT_EQ(defaults, 116u);
    // Three handlers at three addresses, so the program counter tells them apart.
    EXPECT_NE(nmi, fault);
    EXPECT_NE(fault, fallback);
    EXPECT_NE(nmi, fallback);
}

TEST(StartUp, EntersMainWithTheStackAtItsTopTheFpuOpenAndTheStaticsCleared)
{
    Harness h;
    // Leave garbage where the statics live, as a warm reset would.
    for (std::uint32_t address = 0x20000100; address < 0x20000110; address += 4) h.write32(address, 0xDEADBEEF);
    h.machine().reset();

    const StopInfo stop = h.run_until("main", std::chrono::milliseconds(10));
    ASSERT_EQ(stop.reason, StopReason::ReachedAddress) << stop.report();
    EXPECT_EQ(h.reg(Reg::SP), kStackTop);
    EXPECT_EQ(*h.machine().bus_read(kCpacr) & 0x00F00000u, 0x00F00000u);
    EXPECT_EQ(h.read32("g_ui32Base"), 0u);
    EXPECT_EQ(h.read32("g_ui32SysClock"), 0u);
    EXPECT_EQ(h.reg(Reg::XPSR) & 0x1FF, 0u) << "main runs in thread mode";
}

TEST(StartUp, ReachesMainWithoutTouchingTheStackOrAnyPeripheral)
{
    Harness h;
    h.trace(true);
    ASSERT_EQ(h.run_until("main", std::chrono::milliseconds(10)).reason, StopReason::ReachedAddress);
    // The only register access before main is the read-modify-write of CPACR.
    ASSERT_EQ(h.traced().size(), 2u);
    EXPECT_EQ(h.traced()[0].address, kCpacr);
    EXPECT_FALSE(h.traced()[0].write);
    EXPECT_EQ(h.traced()[1].address, kCpacr);
    EXPECT_TRUE(h.traced()[1].write);
    EXPECT_EQ(h.machine().lowest_sp(), kStackTop);
}

TEST(Faults, AnUnmappedAccessAfterStartUpLeavesTheCoreInFaultISR)
{
    Harness h;
    ASSERT_EQ(h.run_until("ConfigureRTC", std::chrono::seconds(1)).reason, StopReason::ReachedAddress);
    // Past the first time line, with the transmit FIFO drained.
    ASSERT_EQ(h.run_for(std::chrono::milliseconds(1500)).reason, StopReason::TimeLimit);
    const std::size_t console_bytes = h.console().size();

    // Point the console at a UART that does not exist: the next character put
    // reads its flag register from an address no block decodes.
    h.write32(h.symbol("g_ui32Base"), 0x30000000);
    const SimTime fault_window = h.machine().now();
    const StopInfo stop = h.run_for(std::chrono::seconds(3));

    ASSERT_EQ(stop.reason, StopReason::StuckInHandler) << stop.report();
    EXPECT_EQ(stop.pc, h.symbol("FaultISR"));
    ASSERT_TRUE(stop.fault.has_value());
    EXPECT_EQ(stop.fault->kind, "bus fault");
    EXPECT_EQ(stop.fault->address.value_or(0) & 0xFFFFF000u, 0x30000000u);
    EXPECT_EQ(h.reg(Reg::XPSR) & 0x1FF, 3u) << "in the HardFault handler";

    // The core stays there: no further console output, no LED change.
    const SimTime stopped_at = h.machine().now();
    EXPECT_EQ(h.run_for(std::chrono::seconds(1)).reason, StopReason::StuckInHandler);
    EXPECT_EQ(h.console().size(), console_bytes) << "the faulting put sent nothing";
    for (const auto& event : h.machine().gpio('N').events()) EXPECT_LE(event.time, stopped_at);
    EXPECT_GE(stopped_at, fault_window);
}

}  // namespace
}  // namespace sim
