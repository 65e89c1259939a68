// The flash controller: erase and program behind the key and the protection
// bits, on a small array of its own; then an image that erases a sector,
// programs code there, runs it, and writes other code over it, in both
// counting modes; and the flash kept in a file from one run to the next.
#include "peripherals/flash_controller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "harness/harness.hpp"
#include "test_files.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;
using FC = FlashController;

// A 64 KiB flash: the controller's view of the cells.
class VectorArray final : public FlashArray {
public:
    std::uint32_t size() const override { return static_cast<std::uint32_t>(cells.size()); }
    void read(std::uint32_t offset, std::span<std::uint8_t> bytes) const override
    {
        std::copy_n(cells.begin() + offset, bytes.size(), bytes.begin());
    }
    void write(std::uint32_t offset, std::span<const std::uint8_t> bytes) override
    {
        std::copy(bytes.begin(), bytes.end(), cells.begin() + offset);
        ++writes;
    }
    std::uint32_t word(std::uint32_t offset) const
    {
        return cells[offset] | cells[offset + 1] << 8 | cells[offset + 2] << 16 | std::uint32_t{cells[offset + 3]} << 24;
    }
    std::vector<std::uint8_t> cells = std::vector<std::uint8_t>(64 * 1024, 0xFF);
    unsigned writes = 0;
};

class FlashModel : public ::testing::Test {
public:
    FlashModel() { flash.connect_array(cells); }
    void write(std::uint32_t offset, std::uint32_t value, SimTime at = SimTime{0})
    {
        ASSERT_TRUE(flash.write(offset, value, at));
    }
    std::uint32_t read(std::uint32_t offset, SimTime at = SimTime{0}) { return flash.read(offset, at).value_or(0xBAD); }
    void program(std::uint32_t address, std::uint32_t word, SimTime at = SimTime{0})
    {
        write(FC::kAddress, address, at);
        write(FC::kData, word, at);
        write(FC::kControl, FC::kKeyNewPart << 16 | FC::kWrite, at);
    }
    std::string last_note() const { return flash.log().notes().empty() ? "" : flash.log().notes().back().message; }

    FC::Config config{};
    FC flash{256 * 1024, config};
    VectorArray cells;
};

// The fixture's helpers, for a case of a table that needs a board of its own.
class FlashModelCase : public FlashModel {
    void TestBody() override {}
};

// A word program clears bits only, is busy for its program time and then
// raises PRIS, which the mask passes to the interrupt and FCMISC clears.
TEST_F(FlashModel, AWordProgramClearsBitsAndIsDoneAfterItsTime)
{
    write(FC::kIntMask, FC::kDone);
    program(0x100, 0x12345678);
    EXPECT_EQ(cells.word(0x100), 0x12345678u);
    EXPECT_EQ(read(FC::kControl, config.word_program - SimTime{1}), FC::kWrite);
    EXPECT_EQ(flash.next_event(SimTime{0}), config.word_program);
    EXPECT_FALSE(flash.interrupt_asserted(0));
    flash.advance(config.word_program);
    EXPECT_EQ(read(FC::kControl, config.word_program), 0u);
    EXPECT_EQ(read(FC::kRawIntStatus, config.word_program), FC::kDone);
    EXPECT_TRUE(flash.interrupt_asserted(0));
    write(FC::kMaskedIntStatus, FC::kDone, config.word_program);
    EXPECT_FALSE(flash.interrupt_asserted(0));

    program(0x100, 0xFFFF0000, config.word_program);  // 1s over 0s: the 0s stay
    EXPECT_EQ(cells.word(0x100), 0x12340000u);
    EXPECT_EQ(read(FC::kRawIntStatus, config.word_program) & FC::kInvalidData, FC::kInvalidData);
    EXPECT_NE(last_note().find("a bit cannot go from 0 to 1 without an erase"), std::string::npos) << last_note();
}

// What the controller refuses leaves the cells as they were.
TEST_F(FlashModel, AWrongKeyABusyControllerAndAProtectedBlockChangeNothing)
{
    struct Case {
        const char* what;
        std::function<void(FlashModel&)> act;
        std::uint32_t raised;
        const char* note;
    };
    const Case cases[] = {
        {"the other key", [](FlashModel& t) { t.write(FC::kControl, FC::kKeyOther << 16 | FC::kErase); }, 0,
         "with the key 0x71D5, not 0xA442"},
        {"busy", [](FlashModel& t) {
             t.program(0x2000, 0);
             t.write(FC::kAddress, 0x0);
             t.write(FC::kControl, FC::kKeyNewPart << 16 | FC::kErase, 1us);
         },
         0, "while a word program is in progress"},
        {"protected", [](FlashModel& t) {
             t.write(0x0, 0);  // FMA at sector 0
             ASSERT_TRUE(t.flash.system_registers().write(FlashSystemRegisters::kProgramProtect, 0xFFFFFFFD, SimTime{0}));
             t.write(FC::kControl, FC::kKeyNewPart << 16 | FC::kErase);
         },
         FC::kAccessError, "FLASH_PROGRAM_PROTECT protects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlashModelCase t;
        t.cells.cells[0] = 0x00;
        c.act(t);
        EXPECT_EQ(t.cells.cells[0], 0x00) << "sector 0 not erased";
        EXPECT_EQ(t.read(FC::kRawIntStatus, 1us) & FC::kAccessError, c.raised);
        EXPECT_NE(t.last_note().find(c.note), std::string::npos) << t.last_note();
    }
}

TEST_F(FlashModel, SectorAndMassEraseAndTheBufferedWrite)
{
    cells.cells.assign(cells.cells.size(), 0x00);
    write(FC::kAddress, 0x4123);  // inside the second sector
    write(FC::kControl, FC::kKeyNewPart << 16 | FC::kErase);
    EXPECT_EQ(cells.word(0x3FFC), 0u);
    EXPECT_EQ(cells.word(0x4000), 0xFFFFFFFFu);
    EXPECT_EQ(cells.word(0x7FFC), 0xFFFFFFFFu);
    EXPECT_EQ(cells.word(0x8000), 0u);
    EXPECT_EQ(read(FC::kControl, config.sector_erase - SimTime{1}), FC::kErase);
    flash.advance(config.sector_erase);

    write(FC::kWriteBuffer + 4 * 1, 0xAAAA5555);
    write(FC::kWriteBuffer + 4 * 31, 0x0000FFFF);
    write(FC::kWriteBufferValid, 1u << 1 | 1u << 31);
    write(FC::kAddress, 0x4090);  // the row at 0x4080
    write(FC::kControl2, FC::kKeyNewPart << 16 | FC::kWriteBufferStart, config.sector_erase);
    EXPECT_EQ(cells.word(0x4080), 0xFFFFFFFFu);
    EXPECT_EQ(cells.word(0x4084), 0xAAAA5555u);
    EXPECT_EQ(cells.word(0x40FC), 0x0000FFFFu);
    const SimTime done = config.sector_erase + 2 * config.word_program;
    EXPECT_EQ(read(FC::kControl2, done - SimTime{1}), FC::kWriteBufferStart);
    EXPECT_EQ(read(FC::kWriteBufferValid, done), 0u);
    EXPECT_EQ(read(FC::kControl2, done), 0u);

    write(FC::kControl, FC::kKeyNewPart << 16 | FC::kMassErase, done);
    EXPECT_EQ(std::count(cells.cells.begin(), cells.cells.end(), 0xFF), static_cast<long>(cells.cells.size()));
}

// A new part: BOOTCFG unwritten with its key bit set, so the key is 0xA442;
// the sizes of the flash and the SRAM.
TEST_F(FlashModel, ReadsAsANewPart)
{
    EXPECT_EQ(flash.system_registers().read(FlashSystemRegisters::kBootConfig, SimTime{0}), 0xFFFFFFFEu);
    EXPECT_EQ(read(FC::kProgramEraseKey), 0xA442u);
    EXPECT_EQ(read(FC::kPeripheralProperties), 64u * 1024 / 2048 - 1);
    EXPECT_EQ(read(FC::kSramSize), 256u * 1024 / 256 - 1);
    EXPECT_EQ(flash.register_name(FC::kWriteBuffer + 4 * 31), "FLASH_WRITE_BUFFER32");
}

// ---- On the board -------------------------------------------------------------------

MachineConfig mode(bool fast) { return fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{}; }

const std::filesystem::path kImage = std::filesystem::path(INTERRUPT_IMAGES_DIR) / "flash_program.elf";

TEST(FlashProgram, CodeWrittenToFlashRunsAndCodeWrittenOverItRunsAgain)
{
    std::vector<StopInfo> stops;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "every instruction");
        Harness h(kImage, mode(fast));
        const StopInfo stop = h.run_for(200ms);
        ASSERT_EQ(h.read32("g_ui32Done"), 1u) << stop.report();
        EXPECT_EQ(h.read32("g_ui32BootConfig"), 0xFFFFFFFEu);
        EXPECT_EQ(h.read32("g_ui32EraseRaised"), FC::kDone);
        EXPECT_EQ(h.read32("g_ui32ErasedWord"), 0xFFFFFFFFu);
        EXPECT_EQ(h.read32("g_ui32ProgramRaised"), FC::kDone);
        EXPECT_EQ(h.read32("g_ui32FirstResult"), 42u);
        EXPECT_EQ(h.read32("g_ui32BufferRaised"), FC::kDone);
        EXPECT_EQ(h.read32(0x40000), 0x47702007u) << "movs r0, #7; bx lr";
        EXPECT_EQ(h.read32("g_ui32SecondResult"), 7u) << "the code at the same place was translated again";
        EXPECT_EQ(h.read32("g_ui32OneOverZeroRaised"), FC::kDone | FC::kInvalidData);
        EXPECT_EQ(h.read32("g_ui32ProtectedRaised"), FC::kAccessError);
        EXPECT_EQ(h.read32("g_ui32AfterProtected"), 7u);
        EXPECT_EQ(h.read32("g_ui32WrongKeyControl"), 0u);
        EXPECT_EQ(h.read32("g_ui32Runs"), 1u);
        EXPECT_EQ(h.read32(0xFFFFC), 0xFFFFFFFFu) << "erased flash beyond the image";
        std::string notes;
        for (const GuestNote& note : stop.guest_notes) notes += note.message + "\n";
        EXPECT_NE(notes.find("FLASH_CONTROL written with the key 0x1234"), std::string::npos) << notes;
        stops.push_back(stop);
    }
    EXPECT_EQ(stops[0].time, stops[1].time);
    EXPECT_EQ(stops[0].cycles, stops[1].cycles);
    EXPECT_EQ(stops[0].instructions, stops[1].instructions);
}

// The file keeps what the program wrote; one that exists wins over the image.
TEST(FlashProgram, AFlashFileKeepsTheCellsFromOneRunToTheNext)
{
    const std::filesystem::path dir = test_files::make_temp_dir();
    MachineConfig config{.flash_file = dir / "flash.bin"};
    for (const std::uint32_t run : {1u, 2u}) {
        Harness h(kImage, config);
        EXPECT_EQ(h.machine().flash_note().empty(), run == 1) << h.machine().flash_note();
        h.run_for(200ms);
        EXPECT_EQ(h.read32("g_ui32Runs"), run);
    }
    const std::vector<std::uint8_t> kept = test_files::read_file(dir / "flash.bin");
    ASSERT_EQ(kept.size(), 1024u * 1024);
    EXPECT_EQ(kept[0x44004], 2);

    std::filesystem::resize_file(dir / "flash.bin", 1000);
    EXPECT_THROW(Harness(kImage, config), ImageError);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sim
