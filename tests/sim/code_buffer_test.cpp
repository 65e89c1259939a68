// The engine's code buffer: every change of hooks drops translations and the
// code runs translated anew, so a long debugging session translates without
// end, and code run from memory that holds no program translates the most.
// The buffer is emptied between runs before it fills; the board runs on as
// it would have.
#include <string>

#include <gtest/gtest.h>

#include "core/machine.hpp"
#include "harness/harness.hpp"

namespace sim {
namespace {

// The upper half of SRAM, zeros: "movs r0, r0" after "movs r0, r0", every
// translated block as long as the engine makes them.
constexpr std::uint32_t kEmptySram = 0x20020000;
constexpr auto kSweep = std::chrono::microseconds(500);  // 60 000 of them at 120 MHz, within the half

std::string console_of(Harness& harness)
{
    std::string text;
    for (const Uart::TxByte& byte : harness.machine().uart(0).transmitted()) text.push_back(static_cast<char>(byte.value));
    return text;
}

TEST(CodeBuffer, ManyTranslationsLeaveTheBoardRunningAsBefore)
{
    Harness plain;
    Harness swept;
    swept.run_until("ConfigureRTC");  // at 120 MHz by now
    const std::uint32_t cell = swept.symbol("g_ui32SysClock");
    // Some 2.4 million instructions translated: the buffer is emptied twice.
    for (int sweep = 0; sweep < 40; ++sweep) {
        // A watchpoint set or removed switches between counting blocks and
        // hooking every instruction: all the code is translated again.
        if (sweep % 2 == 0) swept.machine().add_watchpoint(cell, 4, WatchKind::Write);
        else swept.machine().remove_watchpoint(cell, 4, WatchKind::Write);
        swept.set_reg(Reg::PC, kEmptySram);
        const std::uint64_t before = swept.machine().instructions();
        const StopInfo stop = swept.run_for(kSweep);
        ASSERT_EQ(stop.reason, StopReason::TimeLimit) << stop.report();
        ASSERT_EQ(stop.pc, kEmptySram + 2 * (stop.instructions - before)) << stop.report();
    }
    swept.machine().reset();
    const StopInfo swept_stop = swept.run_for(std::chrono::seconds(3));
    const StopInfo plain_stop = plain.run_for(std::chrono::seconds(3));
    EXPECT_EQ(swept_stop.reason, StopReason::TimeLimit) << swept_stop.report();
    EXPECT_EQ(swept_stop.instructions, plain_stop.instructions);
    EXPECT_EQ(console_of(swept), console_of(plain));
}

}  // namespace
}  // namespace sim
