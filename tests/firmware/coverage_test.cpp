// Coverage of the image: which functions and lines a run executed, as an lcov
// tracefile, the same whether loops are skipped or every instruction runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "coverage/coverage.hpp"
#include "harness/harness.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

std::string tracefile_of_two_seconds(bool fast)
{
    MachineConfig config;
    config.fast_delay = config.skip_polls = fast;
    Harness h(config);
    h.machine().record_coverage();
    h.run_for(2s);  // the first calendar read comes after the first second
    return lcov_tracefile(LineTable::load(Harness::default_image()), h.machine().executed_code(), h.machine().firmware(),
                          "clock_console");
}

// FNDA:<count>,<name> of one function.
int function_count(const std::string& tracefile, const std::string& name)
{
    std::smatch match;
    if (!std::regex_search(tracefile, match, std::regex("\nFNDA:([0-9]+)," + name + "\n"))) return -1;
    return std::stoi(match[1]);
}

// The DA line that ran most often: (line, count).
std::pair<std::string, std::uint64_t> hottest_line(const std::string& tracefile)
{
    std::pair<std::string, std::uint64_t> hottest{"", 0};
    const std::regex line("\nDA:([0-9]+),([0-9]+)");
    for (auto it = std::sregex_iterator(tracefile.begin(), tracefile.end(), line); it != std::sregex_iterator(); ++it) {
        const std::uint64_t count = std::stoull((*it)[2]);
        if (count > hottest.second) hottest = {(*it)[1], count};
    }
    return hottest;
}

// The first branch of a line: (taken, not taken).
std::pair<std::uint64_t, std::uint64_t> branch_counts(const std::string& tracefile, const std::string& line)
{
    std::smatch match;
    if (!std::regex_search(tracefile, match,
                           std::regex("\nBRDA:" + line + ",0,0,([0-9]+)\nBRDA:" + line + ",0,1,([0-9]+)\n"))) {
        return {0, 0};
    }
    return {std::stoull(match[1]), std::stoull(match[2])};
}

TEST(Coverage, TwoSecondsOfTheConsoleRunItsBringUpAndLoopButNoErrorPath)
{
    const std::string fast = tracefile_of_two_seconds(true);
    EXPECT_EQ(fast, tracefile_of_two_seconds(false)) << "the same lines, whatever runs the loops";
    EXPECT_TRUE(fast.starts_with("TN:clock_console\nSF:")) << fast.substr(0, 80);
    for (const char* ran : {"main", "UARTprintf", "UARTvprintf", "UARTwrite", "SysCtlClockFreqSet", "SysCtlDelay",
                            "HibernateCalendarGet", "GPIOPinWrite", "ConfigureRTC"}) {
        EXPECT_GT(function_count(fast, ran), 0) << ran;
    }
    // Counts: main and the clock set-up once, the LEDs' port and UART0 each
    // powered up once, and the delay's loop as often as its line ran.
    EXPECT_EQ(function_count(fast, "main"), 1);
    EXPECT_EQ(function_count(fast, "SysCtlClockFreqSet"), 1);
    EXPECT_EQ(function_count(fast, "PeripheralPowerUp"), 2);
    // The hottest line is the delay's loop: its branch is taken every time
    // but when the loop ends, once a call.
    const auto [line, runs] = hottest_line(fast);
    const auto [taken, not_taken] = branch_counts(fast, line);
    EXPECT_GT(taken, 1'000'000u);
    EXPECT_EQ(taken + not_taken, runs);
    EXPECT_EQ(not_taken, static_cast<std::uint64_t>(function_count(fast, "SysCtlDelay")));
    // The clock is set through the PLL: the oscillator path never runs.
    EXPECT_EQ(function_count(fast, "ClockFromOscillator"), 0);
    EXPECT_NE(fast.find("/firmware/main.cpp\n"), std::string::npos);
    EXPECT_NE(fast.find("DA:"), std::string::npos);
    EXPECT_NE(fast.find(",0\n"), std::string::npos) << "some lines did not run";
}

TEST(Coverage, GenhtmlRendersTheTracefile)
{
    if (std::system("command -v genhtml > /dev/null 2>&1") != 0) GTEST_SKIP() << "genhtml (Debian's lcov) is absent";
    const auto dir = std::filesystem::temp_directory_path() / ("coverage_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "run.info") << tracefile_of_two_seconds(true);
    const std::string command = "genhtml --quiet --branch-coverage --output-directory " + (dir / "html").string() + " " +
                                (dir / "run.info").string() + " > " + (dir / "genhtml.log").string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir / "genhtml.log").rdbuf();
    EXPECT_TRUE(std::filesystem::exists(dir / "html" / "index.html"));
    std::filesystem::remove_all(dir);
}

TEST(Coverage, AnImageWithoutDebugInformationIsRefusedWithOneLine)
{
    const auto plain = std::filesystem::path(FIRMWARE_BIN_PATH);
    try {
        (void)LineTable::load(plain);
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot read its source lines"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace sim
