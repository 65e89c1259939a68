// The bus as the core drives it: a byte or halfword store writes its byte
// lanes without reading the register first, and a debugger's read has none
// of a program read's side effects. Shown on UART_DATA (a read pops the
// receive FIFO) and CFSR (write-one-to-clear, by bytes), and on a register
// that takes whole words only.
#include <chrono>

#include <gtest/gtest.h>

#include "core/bus.hpp"
#include "core/system_control_space.hpp"
#include "peripherals/uart.hpp"
#include "tiny_image.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kUart = 0x4000C000;
constexpr std::uint32_t kUartData = kUart + 0x000;
constexpr std::uint32_t kScs = 0xE000E000;
constexpr std::uint32_t kStCtrl = kScs + 0x010;
constexpr std::uint32_t kCfsr = kScs + 0xD28;
constexpr SimTime kLater = 1ms;

struct NoGates final : ClockGates {
    bool clock_gate_on(PeripheralId) const override { return true; }
    bool ready(PeripheralId, SimTime) const override { return true; }
    std::string ready_register_name(PeripheralId) const override { return {}; }
};

class BusLanes : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.attach(uart, kUart);
        bus.attach(scs, kScs);
        uart.attach_log(log);
        scs.attach_log(log);
        // 115200 8N1 with FIFOs from 120 MHz, then two bytes in.
        uart.write(0x024, 65, 0ns);
        uart.write(0x028, 7, 0ns);
        uart.write(0x02C, 0x70, 0ns);
        uart.write(0x030, 0x301, 0ns);
        uart.receive("AB", 0ns);
        bus.advance_all(kLater);
    }
    std::optional<std::uint32_t> read(std::uint32_t address, unsigned size = 4)
    {
        return bus.read(address, size, {kLater, 0});
    }
    bool write(std::uint32_t address, unsigned size, std::uint32_t value)
    {
        return bus.write(address, size, value, {kLater, 0});
    }

    NoGates gates;
    Bus bus{{0x40000000, 0x00100000}, gates};
    Uart uart{0, 120'000'000};
    SystemControlSpace scs;
    GuestLog log;
};

TEST_F(BusLanes, ADebuggerReadOfUartDataLeavesTheByteInTheFifo)
{
    EXPECT_EQ(bus.debug_read(kUartData, kLater), std::optional<std::uint32_t>('A'));
    EXPECT_EQ(bus.debug_read(kUartData, kLater), std::optional<std::uint32_t>('A'));
    EXPECT_EQ(read(kUartData), std::optional<std::uint32_t>('A')) << "the program's read takes it";
    EXPECT_EQ(read(kUartData), std::optional<std::uint32_t>('B'));
}

TEST_F(BusLanes, AByteStoreToUartDataSendsWithoutTakingAReceivedByte)
{
    ASSERT_TRUE(write(kUartData, 1, 'x'));
    EXPECT_EQ(read(kUartData), std::optional<std::uint32_t>('A'));
    EXPECT_EQ(read(kUartData), std::optional<std::uint32_t>('B'));
    bus.advance_all(kLater + 1ms);
    ASSERT_EQ(uart.transmitted().size(), 1u);
    EXPECT_EQ(uart.transmitted()[0].value, 'x');
}

// CFSR by bytes: MMFSR, BFSR and UFSR are cleared each on its own.
TEST_F(BusLanes, AByteStoreToCfsrClearsOnlyTheBitsOfItsLane)
{
    constexpr std::uint32_t kIaccviol = 1u << 0, kPreciserr = 1u << 9, kBfarvalid = 1u << 15,
                            kUndefinstr = 1u << 16;
    scs.record_fault({kIaccviol | kPreciserr | kUndefinstr, 0, 0x30000000});
    ASSERT_EQ(read(kCfsr), kIaccviol | kPreciserr | kBfarvalid | kUndefinstr);
    ASSERT_TRUE(write(kCfsr + 1, 1, kPreciserr >> 8));
    EXPECT_EQ(read(kCfsr), kIaccviol | kBfarvalid | kUndefinstr) << "BFSR's PRECISERR alone cleared";
    ASSERT_TRUE(write(kCfsr + 2, 2, 0xFFFF));
    EXPECT_EQ(read(kCfsr), kIaccviol | kBfarvalid) << "UFSR cleared by a halfword";
    EXPECT_TRUE(log.notes().empty());
}

TEST_F(BusLanes, ANarrowStoreToAWordOnlyRegisterIsMisuse)
{
    ASSERT_TRUE(write(kStCtrl, 1, 0x5));
    ASSERT_FALSE(log.notes().empty());
    EXPECT_NE(log.notes().back().message.find("1-byte store to STCTRL"), std::string::npos)
        << log.notes().back().message;
}

// SysTick's COUNTFLAG: the program's read clears it, the debugger's and
// Machine::read32 (Board.read32, gdb) do not.
TEST(DebuggerReads, ReadingStctrlFromOutsideKeepsCountflag)
{
    constexpr std::uint32_t kCountFlag = 1u << 16;
    // movs r0, #200; subs r0, #1; bne <subs>; b .: 600 cycles, SysTick wraps every 100.
    auto m = TinyImage({0x20C8, 0x3801, 0xD1FD, kBranchToSelf}).machine();
    ASSERT_TRUE(m->bus_write(0xE000E014, 99));
    ASSERT_TRUE(m->bus_write(0xE000E018, 0));
    ASSERT_TRUE(m->bus_write(0xE000E010, 5));  // on, processor clock
    Machine::RunLimits limits;
    limits.max_time = std::chrono::microseconds(100);
    ASSERT_EQ(m->run(limits).reason, StopReason::Halted);
    EXPECT_NE(m->read32(kStCtrl) & kCountFlag, 0u);
    EXPECT_NE(m->debug_read(kStCtrl).value_or(0) & kCountFlag, 0u);
    EXPECT_NE(m->read_memory(kStCtrl, 4)[2] & 1u, 0u);
    EXPECT_NE(m->bus_read(kStCtrl).value_or(0) & kCountFlag, 0u) << "the read that clears it";
    EXPECT_EQ(m->bus_read(kStCtrl).value_or(0) & kCountFlag, 0u);
}

}  // namespace
}  // namespace sim
