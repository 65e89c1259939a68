// A UART's receive line on an image of our own, in both ways of counting:
// loopback (the receiver hears the transmitter, the pin stays idle) and the
// faults of the line from outside, each with its error bits, its status and
// the interrupt that woke the handler.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

std::filesystem::path image(const std::string& name) { return std::filesystem::path(INTERRUPT_IMAGES_DIR) / (name + ".elf"); }

MachineConfig mode(bool fast) { return fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{}; }

struct LineRun {
    std::vector<std::uint32_t> looped, received, raised, status;
    std::vector<Uart::TxByte> sent;
    std::uint64_t cycles = 0, instructions = 0;
};

std::vector<std::uint32_t> words(const Harness& h, std::string_view array, std::uint32_t count)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(h.read32(h.symbol(array) + 4 * i));
    return out;
}

LineRun run_line_errors(bool fast)
{
    Harness h(image("uart_line_errors"), mode(fast));
    h.run_for(5ms);
    Uart& uart = h.machine().uart(0);
    uart.receive("A", h.machine().now());
    uart.receive_fault(Uart::LineFault::Framing, 'B', h.machine().now());
    uart.receive_fault(Uart::LineFault::Parity, 'C', h.machine().now());
    uart.receive_fault(Uart::LineFault::Break, 0, h.machine().now());
    uart.receive("D", h.machine().now());
    h.run_for(5ms);
    const std::uint32_t count = h.read32("g_ui32ReceivedCount");
    return {words(h, "g_aui32Looped", h.read32("g_ui32LoopedCount")),
            words(h, "g_aui32Received", count),
            words(h, "g_aui32Raised", count),
            words(h, "g_aui32Status", count),
            uart.transmitted(),
            h.machine().cycles(),
            h.machine().instructions()};
}

TEST(UartLine, LoopbackAndLineFaultsReachTheProgramAlikeInBothWaysOfCounting)
{
    const LineRun slow = run_line_errors(false);
    const LineRun fast = run_line_errors(true);
    for (const LineRun* run : {&slow, &fast}) {
        EXPECT_EQ(run->looped, (std::vector<std::uint32_t>{'l', 'o', 'o', 'p'}));
        std::string on_pin;
        for (const Uart::TxByte& byte : run->sent) on_pin.push_back(static_cast<char>(byte.value));
        EXPECT_EQ(on_pin, "ready\r\n") << "nothing left on PA1 in loopback";
        // Data with OE/BE/PE/FE above it; the status of the entry just read.
        EXPECT_EQ(run->received, (std::vector<std::uint32_t>{'A', 0x100 | 'B', 0x200 | 'C', 0x400, 'D'}));
        EXPECT_EQ(run->status, (std::vector<std::uint32_t>{0, 1, 2, 4, 0}));
        // The framing error woke the handler with 'A' and 'B' in the FIFO,
        // then the parity error, the break and the time-out after 'D'.
        EXPECT_EQ(run->raised, (std::vector<std::uint32_t>{0x80, 0x80, 0x100, 0x200, 0x40}));
    }
    EXPECT_EQ(slow.cycles, fast.cycles);
    EXPECT_EQ(slow.instructions, fast.instructions);
    ASSERT_EQ(slow.sent.size(), fast.sent.size());
    for (std::size_t i = 0; i < slow.sent.size(); ++i) EXPECT_EQ(slow.sent[i].start, fast.sent[i].start) << i;
}

}  // namespace
}  // namespace sim
