// The engine wrapper itself: translations dropped again and again (as a
// debugging session does when it switches between stepping and running) never
// let the engine's code buffer fill in the middle of a run.
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu.hpp"

namespace sim {
namespace {

TEST(TranslatedCode, TheBufferIsEmptiedBetweenRunsBeforeItFills)
{
    Cpu cpu;
    ASSERT_TRUE(cpu.watches_translations()) << "the engine's code buffer was not found";
    cpu.set_translation_limit(2u << 20);

    // 400 additions to r0 and a branch to self: one long block per translation.
    constexpr std::uint32_t kAdditions = 400;
    std::vector<std::uint16_t> code(kAdditions, 0x3001);  // adds r0, #1
    code.push_back(0xE7FE);
    cpu.map_memory(0, 0x10000, Cpu::kRead | Cpu::kWrite | Cpu::kExecute);
    ASSERT_TRUE(cpu.write(0, code.data(), code.size() * 2));
    const std::uint32_t end = kAdditions * 2;

    int runs = 0;
    for (; cpu.translation_flushes() < 2 && runs < 20000; ++runs) {
        cpu.forget_code(0, end + 2);
        cpu.set_reg(Reg::R0, 0);
        ASSERT_EQ(cpu.start(1, end).end, Cpu::End::Stopped);
        ASSERT_EQ(cpu.reg(Reg::R0), kAdditions) << "run " << runs;
    }
    EXPECT_EQ(cpu.translation_flushes(), 2u) << "after " << runs << " runs";
}

}  // namespace
}  // namespace sim
