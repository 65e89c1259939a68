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
    return lcov_tracefile(LineTable::load(Harness::default_image()), h.machine().executed_code(), "clock_console");
}

// FNDA:<count>,<name> of one function.
int function_count(const std::string& tracefile, const std::string& name)
{
    std::smatch match;
    if (!std::regex_search(tracefile, match, std::regex("\nFNDA:([01])," + name + "\n"))) return -1;
    return std::stoi(match[1]);
}

TEST(Coverage, TwoSecondsOfTheConsoleRunItsBringUpAndLoopButNoErrorPath)
{
    const std::string fast = tracefile_of_two_seconds(true);
    EXPECT_EQ(fast, tracefile_of_two_seconds(false)) << "the same lines, whatever runs the loops";
    EXPECT_TRUE(fast.starts_with("TN:clock_console\nSF:")) << fast.substr(0, 80);
    for (const char* ran : {"main", "UARTprintf", "UARTvprintf", "UARTwrite", "SysCtlClockFreqSet", "SysCtlDelay",
                            "HibernateCalendarGet", "GPIOPinWrite", "ConfigureRTC"}) {
        EXPECT_EQ(function_count(fast, ran), 1) << ran;
    }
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
    const std::string command = "genhtml --quiet --output-directory " + (dir / "html").string() + " " +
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
