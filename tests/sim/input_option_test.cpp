// --input on the command line: timed events on a UART's receive line reach
// the program with their error bits (the echo image answers a faulty byte
// after "[E<bits>]"), a chip's value is what the program reads from it; an
// event the command line cannot place is one line and exit status 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace boardsim {
namespace {

namespace fs = std::filesystem;
using test_support::contains;
using test_support::Outcome;

class InputOption : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }
    Outcome boardsim(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {BOARDSIM_PATH, UART_ECHO_ELF_PATH, "--speed", "max", "--stop-after", "50ms", "-q"});
        return test_support::run_program(args, dir);
    }
    fs::path dir = test_support::make_temp_dir();
};

TEST_F(InputOption, EventsArriveOnTheReceiveLineWithTheirFaults)
{
    const Outcome run = boardsim({"--input", "5ms uart0 \"ab\"", "--input", "10ms uart0 framing-error 0x43",
                                  "--input", "15ms uart0 parity-error 0x44", "--input", "20ms uart0 break"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The echo's line format is 8N1: its receiver takes no parity bit, so the
    // parity error goes unseen.
    EXPECT_TRUE(contains(run.out, "echo")) << run.out;
    EXPECT_TRUE(contains(run.out, std::string("ab[E1]CD[E4]") + '\0')) << run.out;
}

TEST_F(InputOption, AnEventItCannotPlaceIsOneLineAndStatusTwo)
{
    const struct {
        const char* event;
        const char* says;
    } kCases[] = {
        {"5ms uart9 break", "the board has no uart9"},
        {"5ms pin PR0=0", "the board has no GPIO port R"},
        {"5ms button USER=pressed", "the board has no button 'USER' (it has none)"},
        {"5ms adc2.ain3=1V", "the board has no ADC2"},
        {"5ms adc0.ain20=1V", "ADC0 has inputs AIN0 to AIN19, not AIN20"},
        {"0s sensor.celsius=20", "the board has no chip named sensor (its chips: none)"},
        {"5ms uart0 nonsense", "a UART takes a quoted string"},
        {"soon uart0 break", "--input 'soon uart0 break'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.event);
        const Outcome run = boardsim({"--input", c.event});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// A button of the bench board by its label (--press, and a file of events):
// each press is a falling edge of PJ0 that the GPIO edge image's handler
// clears, at the same time in both counting modes.
TEST_F(InputOption, AButtonIsPressedByItsLabelFromTheCommandLineAndAFile)
{
    const fs::path events = dir / "presses.txt";
    std::ofstream(events) << "# the third press\n30ms button USER=pressed\n35ms button USER=released\n";
    std::vector<std::string> traces;
    for (const bool execute_all : {false, true}) {
        SCOPED_TRACE(execute_all ? "every instruction" : "fast");
        std::vector<std::string> args = {
            BOARDSIM_PATH, std::string(INTERRUPT_IMAGES_DIR) + "/gpio_edge.elf", "--board",
            std::string(BOARDS_DIR) + "/bench-board.dts", "--speed", "max", "--stop-after", "50ms", "-q", "--trace",
            "gpioj", "--press", "USER@10ms..15ms", "--press", "USER@20ms..25ms", "--input-file", events.string()};
        if (execute_all) args.push_back("--execute-all");
        const Outcome run = test_support::run_program(args, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        // The handler's clears, each in the microsecond after its press.
        std::string clears, within_a_microsecond;
        for (const std::string& line : test_support::lines_of(run.err)) {
            if (!contains(line, "GPIO_INT_CLEAR") || !contains(line, "pc GpioJISR")) continue;
            clears += line + "\n";
            within_a_microsecond += line.substr(0, 8) + "\n";
        }
        EXPECT_EQ(within_a_microsecond, "0.010001\n0.020001\n0.030001\n") << run.err;
        traces.push_back(clears);
    }
    EXPECT_EQ(traces[0], traces[1]);
}

// The hibernation module's WAKE pin pulled low from outside, by --drive and
// by an event: the hibernating image wakes at that moment, and the stop
// report says by what, alike in both counting modes.
TEST_F(InputOption, TheWakePinDrivenFromOutsideWakesTheBoardFromHibernation)
{
    const struct {
        std::vector<std::string> args;
        const char* says;
    } kCases[] = {
        {{"--drive", "WAKE=0@1.2s..1.3s"}, "woken from hibernation by the WAKE pin at 1.200 s"},
        {{"--input", "1.25s pin WAKE=0"}, "woken from hibernation by the WAKE pin at 1.250 s"},
        {{"--drive", "WAKE=1@1.2s"}, "hibernating until its wake"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> reports;
        for (const bool execute_all : {false, true}) {
            std::vector<std::string> args = {BOARDSIM_PATH, std::string(INTERRUPT_IMAGES_DIR) + "/hibernate_wake.elf",
                                             "--speed", "max", "--stop-after", "1.5s"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (execute_all) args.push_back("--execute-all");
            const Outcome run = test_support::run_program(args, dir);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(contains(run.err, c.says)) << run.err;
            std::string report;
            for (const std::string& line : test_support::lines_of(run.err)) {
                if (!contains(line, "wall time")) report += line + "\n";
            }
            reports.push_back(report);
        }
        EXPECT_EQ(reports[0], reports[1]);
    }
}

TEST_F(InputOption, ABadPressOrEventFileIsOneLineAndStatusTwo)
{
    const fs::path backwards = dir / "backwards.txt";
    std::ofstream(backwards) << "2s pin PJ0=0\n1s pin PJ0=1\n";
    const struct {
        std::vector<std::string> args;
        const char* says;
    } kCases[] = {
        {{"--press", "USER"}, "--press: 'USER' is not BUTTON@TIME or BUTTON@FROM..TO"},
        {{"--press", "USER@2s..1s"}, "--press: 'USER@2s..1s': the span ends before it begins"},
        {{"--press", "USER@soon"}, "--press: 'USER@soon': 'soon' is not a duration"},
        {{"--press", "USER@1s"}, "--press USER@1s: the board has no button 'USER' (it has none)"},
        {{"--input-file", (dir / "none.txt").string()}, "--input-file: cannot read '"},
        {{"--input-file", dir.string()}, "--input-file: '"},
        {{"--input-file", backwards.string()}, "backwards.txt:2: '1s pin PJ0=1' comes before the input above it"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args.back());
        const Outcome run = boardsim(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// A chip's value from the command line: the sensor of boards/sensor-board.dts
// reads as set (0xF380, -12.5 degC), as the trace of the I2C block shows.
TEST_F(InputOption, AChipsValueIsWhatTheProgramReadsFromIt)
{
    const Outcome run = test_support::run_program(
        {BOARDSIM_PATH, std::string(INTERRUPT_IMAGES_DIR) + "/i2c_chips.elf", "--board",
         std::string(BOARDS_DIR) + "/sensor-board.dts", "--speed", "max", "--stop-after", "20ms", "-q", "--trace",
         "i2c0", "--input", "0s sensor.celsius=-12.5"},
        dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "I2C0.I2C_MASTER_DATA         0x40020008 -> 0x000000F3")) << run.err;
    EXPECT_TRUE(contains(run.err, "I2C0.I2C_MASTER_DATA         0x40020008 -> 0x00000080")) << run.err;
}

}  // namespace
}  // namespace boardsim
