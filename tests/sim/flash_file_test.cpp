// --flash on the command line: the flash kept in a file from one run to the
// next, the file winning over the image and the run saying so, and a file
// that is not a flash refused in one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace boardsim {
namespace {

namespace fs = std::filesystem;
using test_support::contains;
using test_support::Outcome;

const std::string kImage = std::string(INTERRUPT_IMAGES_DIR) + "/flash_program.elf";

class FlashFileRuns : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }
    Outcome boardsim(const fs::path& flash) const
    {
        return test_support::run_program(
            {BOARDSIM_PATH, kImage, "--speed", "max", "--stop-after", "100ms", "-q", "--flash", flash.string()}, dir);
    }
    fs::path dir = test_support::make_temp_dir();
};

TEST_F(FlashFileRuns, TheFileWinsOverTheImageOnceItExists)
{
    const fs::path flash = dir / "flash.bin";
    const Outcome first = boardsim(flash);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(fs::file_size(flash), 1024u * 1024);
    const Outcome second = boardsim(flash);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "boardsim: flash from " + flash.string() + ": the image's flash contents are not loaded\n");

    fs::resize_file(flash, 4096);
    const Outcome small = boardsim(flash);
    EXPECT_EQ(small.status, 2);
    EXPECT_EQ(small.err, "boardsim: error: " + flash.string() +
                             ": a flash file holds the whole flash, 1048576 bytes (this one has 4096)\n");
    const Outcome nowhere = boardsim(dir / "no-such-dir" / "flash.bin");
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_TRUE(contains(nowhere.err, "the flash file cannot be made")) << nowhere.err;
}

// A change the EEPROM's file cannot take fails the run as a failed output
// does, after the report. The size limit the run is given refuses the
// rewrite of the whole store as a full disk would.
TEST_F(FlashFileRuns, AnEepromFileThatMissesAChangeFailsTheRun)
{
    const fs::path eeprom = dir / "store.eeprom";
    const std::string run = std::string("'") + BOARDSIM_PATH + "' '" + INTERRUPT_IMAGES_DIR +
                            "/eeprom_store.elf' --speed max --stop-after 20ms -q --eeprom '" + eeprom.string() + "'";
    const Outcome made = test_support::run_program({"/bin/sh", "-c", run}, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome limited =
        test_support::run_program({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 4; exec " + run}, dir);
    EXPECT_EQ(limited.status, 2) << limited.err;
    EXPECT_TRUE(contains(limited.err, "boardsim: error: cannot keep the EEPROM in " + eeprom.string() + ": "))
        << limited.err;
}

}  // namespace
}  // namespace boardsim
