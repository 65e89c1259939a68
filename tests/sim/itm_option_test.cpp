// --itm from the command line: what the ITM's stimulus ports receive reaches
// the files named, byte for byte, the same in both counting modes; a port
// list that is no list is one error line and exit status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::contains;
using test_support::Outcome;
using test_support::read_file;

const std::string kItmImage = std::string(INTERRUPT_IMAGES_DIR) + "/itm_printf.elf";

class ItmOption : public ::testing::Test {
protected:
    fs::path dir = test_support::make_temp_dir();
    void TearDown() override { fs::remove_all(dir); }

    Outcome boardsim(std::vector<std::string> args)
    {
        std::vector<std::string> command{BOARDSIM_PATH, kItmImage, "--speed", "max", "--stop-after", "5ms"};
        command.insert(command.end(), args.begin(), args.end());
        return test_support::run_program(command, dir);
    }
};

TEST_F(ItmOption, PortZerosPrintfAndTheListedPortsReachTheirFilesInBothModes)
{
    std::vector<std::string> reports;
    for (const bool every_instruction : {false, true}) {
        std::vector<std::string> args{"--itm", (dir / "itm.txt").string(), "--itm", "3,5-6=" + (dir / "raw.bin").string()};
        if (every_instruction) args.push_back("--execute-all");
        const Outcome run = boardsim(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(dir / "itm.txt"),
                  "ITM line 1 of 3: 0xc0de0001\nITM line 2 of 3: 0xc0de0002\nITM line 3 of 3: 0xc0de0003\n");
        // A halfword and a word on port 3, least significant byte first; port 5 is not enabled.
        EXPECT_EQ(read_file(dir / "raw.bin"), std::string("\x12\x34\x12\x34\x56\x78"));
        reports.push_back(test_support::counted_figures(run.err));
    }
    EXPECT_FALSE(reports[0].empty());
    EXPECT_EQ(reports[0], reports[1]);
}

TEST_F(ItmOption, APortListThatIsNoListIsOneErrorLine)
{
    for (const std::string bad : {"32=x.bin", "3-1=x.bin", "a=x.bin", "1,=x.bin", "2=", ""}) {
        SCOPED_TRACE(bad);
        const Outcome run = boardsim({"--itm", bad});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(test_support::lines_of(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(contains(run.err, "--itm")) << run.err;
    }
}

}  // namespace
