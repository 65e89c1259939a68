// A run that halts: every branch-to-self form ends it, and it ends only once
// the UARTs have sent what they hold (bounded by the time limit), the same
// in both counting modes.
#include <chrono>

#include <gtest/gtest.h>

#include "tiny_image.hpp"

namespace sim {
namespace {

constexpr std::uint32_t kRcgcUart = 0x400FE618;
constexpr std::uint32_t kUart0 = 0x4000C000;
// movs r0, #100; subs r0, #1; bne <subs>; b.w .
const std::vector<std::uint16_t> kDelayThenWideHalt = {0x2064, 0x3801, 0xD1FD, 0xF7FF, 0xBFFE};
constexpr std::uint32_t kWideHalt = TinyImage::kCode + 6;

StopInfo run_for(Machine& m, SimTime length)
{
    Machine::RunLimits limits;
    limits.max_time = m.now() + length;
    return m.run(limits);
}

// UART0 at 115200 8N1 from 16 MHz (8 + 44/64), FIFOs on, `count` bytes in its FIFO.
void queue_bytes(Machine& m, unsigned count)
{
    const std::pair<std::uint32_t, std::uint32_t> kSetUp[] = {
        {kUart0 + 0x024, 8}, {kUart0 + 0x028, 44}, {kUart0 + 0x02C, 0x70}, {kUart0 + 0x030, 0x301}};
    for (const auto& [address, value] : kSetUp) ASSERT_TRUE(m.bus_write(address, value));
    for (unsigned i = 0; i < count; ++i) ASSERT_TRUE(m.bus_write(kUart0, 'a' + i));
}

TEST(Halt, AWideBranchToSelfHaltsAndTheUartSendsItsFifoFirst)
{
    constexpr unsigned kBytes = 16;
    std::optional<StopInfo> first;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "counted per block" : "counted per instruction");
        auto m = TinyImage(kDelayThenWideHalt).machine(MachineConfig{.fast_delay = fast});
        ASSERT_TRUE(m->bus_write(kRcgcUart, 1));
        const StopInfo reached = run_for(*m, std::chrono::seconds(1));
        ASSERT_EQ(reached.reason, StopReason::Halted) << reached.report();
        EXPECT_EQ(reached.pc, kWideHalt);
        ASSERT_LT(reached.time, std::chrono::milliseconds(1)) << "b.w . is a halt, not a spin to the limit";

        queue_bytes(*m, kBytes);
        const StopInfo halted = run_for(*m, std::chrono::seconds(1));
        ASSERT_EQ(halted.reason, StopReason::Halted) << halted.report();
        Uart& uart = m->uart(0);
        EXPECT_EQ(uart.sent_bytes() + uart.frames_off_pin(), kBytes) << "every byte left before the stop";
        // 16 frames of 10 bits at 115200 baud (8 + 44/64 divisor): some 1.39 ms.
        EXPECT_GT(halted.time - reached.time, std::chrono::microseconds(1380));
        EXPECT_LT(halted.time - reached.time, std::chrono::microseconds(1400));
        if (first) {
            EXPECT_EQ(halted.instructions, first->instructions);
            EXPECT_EQ(halted.cycles, first->cycles);
            EXPECT_EQ(halted.time, first->time);
        }
        first = halted;
    }
}

TEST(Halt, TheTimeLimitCutsTheSendingShort)
{
    auto m = TinyImage(kDelayThenWideHalt).machine();
    ASSERT_TRUE(m->bus_write(kRcgcUart, 1));
    run_for(*m, std::chrono::seconds(1));
    queue_bytes(*m, 16);
    const SimTime limit = m->now() + std::chrono::microseconds(200);
    Machine::RunLimits limits;
    limits.max_time = limit;
    const StopInfo stop = m->run(limits);
    EXPECT_EQ(stop.reason, StopReason::Halted) << stop.report();
    EXPECT_LE(stop.time - limit, std::chrono::microseconds(1));
    EXPECT_LT(m->uart(0).sent_bytes() + m->uart(0).frames_off_pin(), 16u);
}

}  // namespace
}  // namespace sim
