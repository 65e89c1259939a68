// The spi_flash image on boards/flash-board.dts, in both ways of counting:
// SSI0 in loopback with its receive time-out interrupt, then the serial NOR
// flash through the pins and a GPIO chip select: its JEDEC ID, a sector
// erased, a page programmed and read back on one, two and four lines, the
// chip erased, each write polled for until WIP cleared. Both modes see the
// same bytes at the same cycles.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/description.hpp"
#include "harness/harness.hpp"
#include "peripherals/spi_nor_flash.hpp"

namespace sim {
namespace {

struct FlashRun {
    std::vector<std::uint8_t> looped, id, read, fast, dual, quad, erased;
    std::uint32_t loop_interrupt, erase_polls, program_polls, chip_erase_polls;
    std::uint64_t cycles, instructions;
    std::size_t frames;
};

FlashRun run_flash_image(bool fast)
{
    MachineConfig config = fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{};
    config.board = std::make_shared<BoardDescription>(load_board(std::filesystem::path(BOARDS_DIR) / "flash-board.dts"));
    Harness h(std::filesystem::path(INTERRUPT_IMAGES_DIR) / "spi_flash.elf", config);
    const StopInfo stop = h.run_until("Finished", std::chrono::seconds(2));
    EXPECT_EQ(stop.reason, StopReason::ReachedAddress) << stop.report();
    const auto bytes = [&h](const char* name, std::size_t count) { return h.read_bytes(h.symbol(name), count); };
    const Ssi& ssi = h.machine().board().ssi(0);
    return {bytes("g_aui8Looped", 2), bytes("g_aui8Id", 3), bytes("g_aui8Read", 16), bytes("g_aui8Fast", 16),
            bytes("g_aui8Dual", 16), bytes("g_aui8Quad", 16), bytes("g_aui8Erased", 16),
            h.read32("g_ui32LoopInterrupt"), h.read32("g_ui32ErasePolls"), h.read32("g_ui32ProgramPolls"),
            h.read32("g_ui32ChipErasePolls"), h.machine().cycles(), h.machine().instructions(),
            ssi.frames_sent()};
}

TEST(SpiFlashImage, ReadsTheIdAndWritesErasesAndReadsBackAPageAlikeInBothWaysOfCounting)
{
    const std::string text = "boardsim flash!\n";
    const std::vector<std::uint8_t> page(text.begin(), text.end());
    const FlashRun slow = run_flash_image(false);
    const FlashRun fast = run_flash_image(true);
    for (const FlashRun* run : {&slow, &fast}) {
        EXPECT_EQ(run->looped, (std::vector<std::uint8_t>{0x5A, 0xA5}));
        EXPECT_EQ(run->loop_interrupt, 0x2u) << "the receive time-out, masked in";
        EXPECT_EQ(run->id, (std::vector<std::uint8_t>{0xEF, 0x40, 0x11}));
        EXPECT_EQ(run->read, page);
        EXPECT_EQ(run->fast, page);
        EXPECT_EQ(run->dual, page);
        EXPECT_EQ(run->quad, page);
        EXPECT_EQ(run->erased, std::vector<std::uint8_t>(16, 0xFF));
        // A poll every 100 us or so: 45 ms, 0.7 ms and 250 ms of them.
        EXPECT_GT(run->erase_polls, 300u);
        EXPECT_LT(run->erase_polls, 450u);
        EXPECT_GT(run->program_polls, 4u);
        EXPECT_LT(run->program_polls, 8u);
        EXPECT_GT(run->chip_erase_polls, 5 * run->erase_polls);
    }
    EXPECT_EQ(slow.erase_polls, fast.erase_polls);
    EXPECT_EQ(slow.program_polls, fast.program_polls);
    EXPECT_EQ(slow.chip_erase_polls, fast.chip_erase_polls);
    EXPECT_EQ(slow.cycles, fast.cycles);
    EXPECT_EQ(slow.instructions, fast.instructions);
    EXPECT_EQ(slow.frames, fast.frames);
}

}  // namespace
}  // namespace sim
