// Input on the console UART of the built image: bytes sent to UART0's
// receive line, read through the ROM stand-in's character gets as a program
// would read them, with the flags and the overrun on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "harness/harness.hpp"
#include "harness/input_wait.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kUart0 = 0x4000C000;
constexpr std::uint32_t kFlags = kUart0 + 0x018;
constexpr std::uint32_t kRxStatus = kUart0 + 0x004;
constexpr std::uint32_t kRxEmpty = 1u << 4;
constexpr std::uint32_t kRxFull = 1u << 6;
constexpr std::uint32_t kOverrun = 1u << 3;
constexpr unsigned kUartGroup = 1;
constexpr unsigned kCharGet = 1;
constexpr unsigned kCharGetNonBlocking = 2;
// One 8N1 frame at 115200 baud from 120 MHz.
constexpr SimTime kFrame{86'812'500};

class ConsoleInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        MachineConfig config;
        config.fast_delay = true;
        config.skip_polls = true;
        harness = std::make_unique<Harness>(FIRMWARE_ELF_PATH, config);
        harness->run_for(1500ms);  // the console is set up and the main loop runs
        ASSERT_EQ(harness->console().substr(0, 18), "Quindle routine!\r\n");
    }

    Machine& machine() { return harness->machine(); }
    CallResult get(unsigned entry, SimTime limit = 1s)
    {
        return call_function(machine(), machine().rom_entry(kUartGroup, entry), {kUart0}, limit);
    }
    std::uint32_t rx_flags() { return *machine().bus_read(kFlags) & (kRxEmpty | kRxFull); }

    std::unique_ptr<Harness> harness;
};

TEST_F(ConsoleInput, TheRomCharacterGetsReadWhatTheLineBrought)
{
    EXPECT_EQ(get(kCharGetNonBlocking).r0, 0xFFFFFFFFu) << "nothing has come";
    machine().receive(0, "x");
    EXPECT_EQ(rx_flags(), kRxEmpty) << "the frame takes its time";
    harness->run_for(kFrame);
    EXPECT_EQ(rx_flags(), 0u);
    EXPECT_EQ(get(kCharGetNonBlocking).r0, std::uint32_t{'x'});
    EXPECT_EQ(rx_flags(), kRxEmpty);

    // The blocking get waits for the byte on its way: one frame time.
    machine().receive(0, "k");
    const SimTime before = machine().now();
    const auto waited = get(kCharGet);
    EXPECT_EQ(waited.stop.reason, StopReason::Returned) << waited.stop.report();
    EXPECT_EQ(waited.r0, std::uint32_t{'k'});
    EXPECT_GE(machine().now() - before, kFrame);
    EXPECT_LT(machine().now() - before, kFrame + 10us);

}

TEST_F(ConsoleInput, MoreThanSixteenUnreadBytesOverrunTheFifo)
{
    machine().receive(0, "ABCDEFGHIJKLMNOPQRST");
    harness->run_for(5ms);
    EXPECT_EQ(rx_flags(), kRxFull);
    EXPECT_EQ(*machine().bus_read(kRxStatus), kOverrun);
    EXPECT_EQ(machine().uart(0).overrun_bytes(), 4u);
    std::string read;
    for (std::uint32_t word; (word = get(kCharGetNonBlocking).r0) != 0xFFFFFFFFu;) read.push_back(static_cast<char>(word));
    EXPECT_EQ(read, "ABCDEFGHIJKLMNOP");

    machine().receive(0, "z");
    EXPECT_EQ(get(kCharGet).r0, (kOverrun << 8) | 'z') << "the next byte in carries the overrun";
    EXPECT_NE(machine().uart(0).line_settings().find("received 21 bytes, 4 lost to overrun"), std::string::npos)
        << machine().uart(0).line_settings();
}

// A blocking get with nothing to come is a poll loop only input can end.
TEST_F(ConsoleInput, ABlockingGetWithNothingOnTheWayWaitsForInput)
{
    const auto waited = get(kCharGet, 2ms);
    EXPECT_EQ(waited.stop.reason, StopReason::TimeLimit);
    ASSERT_TRUE(waited.stop.poll_loop.has_value());
    EXPECT_EQ(waited.stop.poll_loop->register_name, "UART_FLAGS");
    EXPECT_EQ(uart_awaiting_input(machine()), 0u);
    machine().receive(0, "q");
    EXPECT_EQ(uart_awaiting_input(machine()), std::nullopt) << "a byte is on its way";
}

}  // namespace
}  // namespace sim
