// Faults and coverage on the command line: --fault makes blocks of the board
// fail and the stop report says what the firmware did about each; --coverage
// writes the lcov tracefile through the same safe outputs as the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace boardsim {
namespace {

namespace fs = std::filesystem;
using test_support::contains;
using test_support::lines_of;
using test_support::Outcome;
using test_support::read_file;

class FaultRuns : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }
    Outcome boardsim(std::vector<std::string> args, const char* image = FIRMWARE_ELF_PATH) const
    {
        args.insert(args.begin(), {BOARDSIM_PATH, image, "--speed", "max"});
        return test_support::run_program(args, dir);
    }
    fs::path dir = test_support::make_temp_dir();
};

TEST_F(FaultRuns, EachFaultGetsALineOfTheStopReport)
{
    const fs::path console = dir / "console.txt";
    const Outcome clock = boardsim({"--fault", "pll-never-locks@SysCtlClockFreqSet", "--stop-after", "2s", "--console", console});
    EXPECT_EQ(clock.status, 0) << clock.err;
    EXPECT_TRUE(contains(clock.err, "\n  injected pll-never-locks@SysCtlClockFreqSet: SysCtlClockFreqSet returned 0 after 32768 reads of "
                                    "SYSCTL_PLL_STATUS; the firmware went on at 16 MHz\n"))
        << clock.err;
    EXPECT_TRUE(read_file(console).starts_with("Quindle routine!\r\n\r13:38:01 2018-11-24")) << read_file(console);

    const Outcome two = boardsim({"--fault", "uart0-absent", "--fault", "NEVER-READY:Hib=1.5s", "--stop-after", "2s",
                                  "--console", console});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_TRUE(contains(two.err, "\n  injected uart0-absent: the presence test (the ROM's SysCtlPeripheralPresent) "
                                  "read SYSCTL_PERIPH_PRESENT_UART bit 0 as 0 at "))
        << two.err;
    EXPECT_TRUE(contains(two.err, "; UART0 has sent 0 bytes\n")) << two.err;
    EXPECT_TRUE(contains(two.err, "\n  injected NEVER-READY:Hib=1.5s: SysCtlPeripheralReady waited for HIB to be ready "
                                  "(SYSCTL_PERIPH_READY_HIB bit 0) from 0.000"))
        << two.err;
    EXPECT_TRUE(contains(two.err, " until it saw it at 1.5 s (the fault lifted at 1.5 s)\n")) << two.err;
    EXPECT_EQ(read_file(console), "");
}

// A calendar read that tears on the first pass: the line shows the time the
// calendar was set to, the same bytes whichever way the loops are counted.
TEST_F(FaultRuns, ATornFirstReadShowsTheStartTimeInBothModes)
{
    const fs::path console = dir / "console.txt";
    const std::vector<std::string> run_args = {"--fault", "calendar-tear-after=1@HibernateCalendarGet", "--stop-after", "2.5s",
                                               "--console", console};
    std::vector<std::string> consoles;
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"--execute-all"}}) {
        std::vector<std::string> args = run_args;
        args.insert(args.end(), mode.begin(), mode.end());
        const Outcome run = boardsim(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, "HibernateCalendarGet returned -1 at ")) << run.err;
        EXPECT_TRUE(contains(run.err, " and left its record as it was (13:38:00 2018-11-24)\n")) << run.err;
        consoles.push_back(read_file(console));
    }
    EXPECT_EQ(consoles[0], "Quindle routine!\r\n\r13:38:00 2018-11-24\r00:00:01 2018-11-25");
    EXPECT_EQ(consoles[1], consoles[0]);
}

TEST_F(FaultRuns, AFaultItCannotTakeIsOneErrorLineAndStatus2)
{
    struct Case {
        std::vector<std::string> faults;
        const char* problem;
    };
    const Case cases[] = {
        {{"mosc-stuck"}, "'mosc-stuck': unknown fault (faults: mosc-never-ready, pll-never-locks, never-ready:BLOCK, "},
        {{"never-ready"}, "'never-ready': never-ready needs a block, e.g. never-ready:uart0"},
        {{"never-ready:sysctl"}, "'never-ready:sysctl': the board has no block 'sysctl' with a ready bit (blocks: wdt0, wdt1, gpioa"},
        {{"absent:uart9"}, "'absent:uart9': the board has no block 'uart9'"},
        {{"hib-write-stuck:hib"}, "'hib-write-stuck:hib': hib-write-stuck takes no block"},
        {{"mosc-never-ready=3"}, "'mosc-never-ready=3': '3' is not a duration"},
        {{"calendar-tear-after=0"}, "a whole number from 1 to 99999"},
        {{"calendar-tear-after=2s"}, "a whole number from 1 to 99999"},
        {{"pll-never-locks@ClockSetUp"}, "'pll-never-locks@ClockSetUp': the image has no function 'ClockSetUp'"},
        {{"hib-write-stuck@main"}, "'hib-write-stuck@main': hib-write-stuck follows no function's calls"},
        {{"absent:uart0", "uart0-absent"}, "'uart0-absent': the same fault as 'absent:uart0' given before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults.back());
        std::vector<std::string> args{"--stop-after", "1s"};
        for (const std::string& fault : c.faults) args.insert(args.end(), {"--fault", fault});
        const Outcome run = boardsim(args);
        EXPECT_EQ(run.status, 2);
        ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.err.starts_with("boardsim: error: --fault ")) << run.err;
        EXPECT_TRUE(contains(run.err, c.problem)) << run.err;
    }
}

TEST_F(FaultRuns, CoverageIsWrittenAtTheEndUnderTheFinalName)
{
    const fs::path tracefile = dir / "run.info";
    std::ofstream(tracefile) << "old";
    const Outcome bin = boardsim({"--coverage", tracefile, "--stop-after", "1s"}, FIRMWARE_BIN_PATH);
    EXPECT_EQ(bin.status, 2);
    ASSERT_EQ(lines_of(bin.err).size(), 1u) << bin.err;
    EXPECT_TRUE(bin.err.starts_with("boardsim: error: --coverage: ")) << bin.err;
    EXPECT_TRUE(contains(bin.err, "cannot read its source lines")) << bin.err;
    EXPECT_EQ(read_file(tracefile), "old") << "a refused run leaves the file alone";

    const Outcome run = boardsim({"--coverage", tracefile, "--stop-after", "2s", "--console", "/dev/null"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string lcov = read_file(tracefile);
    EXPECT_TRUE(lcov.starts_with("TN:firmware\nSF:")) << lcov.substr(0, 80);
    EXPECT_TRUE(contains(lcov, "\nFNDA:1,main\n"));
    EXPECT_TRUE(contains(lcov, "\nFNDA:0,ClockFromOscillator\n"));
    EXPECT_TRUE(lcov.ends_with("end_of_record\n"));

    const Outcome same = boardsim({"--coverage", tracefile, "--console", tracefile, "--stop-after", "1s"});
    EXPECT_EQ(same.status, 2);
    EXPECT_TRUE(contains(same.err, "are the same file")) << same.err;
}

}  // namespace
}  // namespace boardsim
