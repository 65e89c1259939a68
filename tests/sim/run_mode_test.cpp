// boardsim's run mode, as a person or a script calling it sees it: the UART0
// console bytes on stdout (or in a file) and nothing else there, the stop
// report on stderr, real-time pacing, Ctrl-C, the register trace, the ROM log,
// the LED view beside the console line or as lines of their own, and one
// error line with exit status 2 for options it cannot follow.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.hpp"

namespace sim::test_files {
// Defined in loader_test.cpp.
std::filesystem::path make_temp_dir();
}  // namespace sim::test_files

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kBanner = "Quindle routine!\r\n";

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// What a program run left behind.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status; -1 if a signal or the time limit ended it
};

// Starts the program with stdin from /dev/null and stdout and stderr into
// files in `dir` and waits for it; kills it after `limit` (a failure), and
// sends it SIGINT, as Ctrl-C does, after `interrupt_after`.
Outcome run_program(const std::vector<std::string>& command, const fs::path& dir,
                    std::chrono::milliseconds limit = 30s,
                    std::optional<std::chrono::milliseconds> interrupt_after = std::nullopt)
{
    const fs::path out = dir / "stdout", err = dir / "stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        const int in_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        std::vector<char*> argv;
        for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Outcome outcome;
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return outcome;
    }
    const auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (interrupt_after && !interrupted && elapsed >= *interrupt_after) {
            kill(pid, SIGINT);
            interrupted = true;
        }
        if (elapsed >= limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << command[0] << " did not finish within " << limit.count() << " ms";
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    outcome.out = read_file(out);
    outcome.err = read_file(err);
    return outcome;
}

// The console bytes the image sends in `duration` from reset, as the
// simulator's own run gives them.
std::string console_after(sim::SimTime duration)
{
    sim::MachineConfig config;
    config.fast_delay = true;
    sim::Harness h(FIRMWARE_ELF_PATH, config);
    h.run_for(duration);
    return h.console();
}

class RunMode : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }

    Outcome boardsim(std::vector<std::string> args, std::string image = FIRMWARE_ELF_PATH)
    {
        args.insert(args.begin(), {BOARDSIM_PATH, std::move(image)});
        return run_program(args, dir);
    }

    // The expected console of a three-second run, worked out once.
    static const std::string& console_of_3s()
    {
        static const std::string console = console_after(3s);
        return console;
    }

    fs::path dir = sim::test_files::make_temp_dir();
};

TEST_F(RunMode, StdoutCarriesExactlyTheConsoleBytesAndStderrTheStopReport)
{
    for (const std::string image : {FIRMWARE_ELF_PATH, FIRMWARE_BIN_PATH}) {
        SCOPED_TRACE(image);
        const Outcome run = boardsim({"--speed", "max", "--stop-after", "3s"}, image);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, std::string(kBanner) + "\r13:38:01 2018-11-24\r13:38:02 2018-11-24");
        EXPECT_EQ(run.out, console_of_3s());
        for (const char* part : {"time limit", "simulated time: 3.0", "instructions: ", "lowest stack pointer: 0x200000",
                                 "120 MHz", "115200 baud"}) {
            EXPECT_TRUE(contains(run.err, part)) << part << " in:\n" << run.err;
        }
    }
}

TEST_F(RunMode, ConsoleOptionPutsTheBytesIntoTheFileAndNothingOnStdout)
{
    const fs::path console = dir / "console.txt";
    const Outcome run = boardsim({"--speed", "max", "--stop-after", "3s", "--console", console.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(console), console_of_3s());
}

TEST_F(RunMode, RealTimeRunFinishesWithTheBytesOfAnUnpacedOne)
{
    // Paced to the wall clock this takes about a second; the limit only
    // catches a run that never ends.
    const Outcome paced = run_program({BOARDSIM_PATH, FIRMWARE_ELF_PATH, "--stop-after", "1.2s"}, dir, 10s);
    EXPECT_EQ(paced.status, 0) << paced.err;
    const Outcome unpaced = boardsim({"--speed", "max", "--stop-after", "1.2s"});
    EXPECT_EQ(paced.out, unpaced.out);
    EXPECT_TRUE(paced.out.starts_with(std::string(kBanner) + "\r13:38:01 2018-11-24")) << paced.out;
}

TEST_F(RunMode, CtrlCEndsTheRunWithStatus0TheReportAndTheConsoleSoFar)
{
    const Outcome run = run_program({BOARDSIM_PATH, FIRMWARE_ELF_PATH}, dir, 30s, 1500ms);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "interrupted")) << run.err;
    EXPECT_TRUE(run.out.starts_with(kBanner)) << run.out;
    EXPECT_TRUE(console_of_3s().starts_with(run.out)) << run.out;
}

TEST_F(RunMode, HibernationTraceNamesItsRegistersOnStderrOrInTheTraceFile)
{
    const fs::path trace_file = dir / "trace.txt";
    for (bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "--trace-file" : "stderr");
        std::vector<std::string> args = {"--speed", "max", "--stop-after", "1.2s", "--trace", "hib"};
        if (to_file) args.insert(args.end(), {"--trace-file", trace_file.string()});
        const Outcome run = boardsim(args);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string trace = to_file ? read_file(trace_file) : run.err;
        for (const char* name : {"HIB_CONTROL", "HIB_CAL_LOAD_TIME", "HIB_CAL_LOAD_DATE", "HIB_CAL_TIME", "HIB_CAL_DATE"}) {
            EXPECT_TRUE(contains(trace, name)) << name;
        }
        EXPECT_FALSE(contains(trace, "SYSCTL")) << "only the block asked for";
        if (to_file) {
            EXPECT_FALSE(contains(run.err, "HIB_"));
        }
        EXPECT_TRUE(console_of_3s().starts_with(run.out)) << "the trace stays out of the console";
    }
}

TEST_F(RunMode, RomLogListsTheCallsWithTheirArguments)
{
    const Outcome run = boardsim({"--speed", "max", "--stop-after", "1.2s", "--rom-log"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* call : {"GPIOPinConfigure(0x00000401)", "UARTConfigSetExpClk(0x4000C000, 0x07270E00, 0x0001C200, 0x00000060)",
                             "UARTCharPut(0x4000C000, 0x00000051)"}) {
        EXPECT_TRUE(contains(run.err, call)) << call;
    }
    EXPECT_TRUE(console_of_3s().starts_with(run.out));
}

TEST_F(RunMode, LedChangesOnAPipeAreLinesOnStderrOneForEachChange)
{
    const Outcome run = boardsim({"--speed", "max", "--stop-after", "3s", "--leds"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, console_of_3s());
    std::vector<std::string> shown;
    for (const std::string& line : lines_of(run.err)) {
        if (contains(line, "LEDs PN0")) shown.push_back(line.substr(line.find("LEDs")));
    }
    // In three seconds the loop has made three passes: six LED writes, pin 0 first.
    ASSERT_EQ(shown.size(), 6u) << run.err;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i], i % 2 == 0 ? "LEDs PN0 on   PN1 off" : "LEDs PN0 off  PN1 on ") << "change " << i;
    }
}

TEST_F(RunMode, FlashTimingMakesEachLoopPassLonger)
{
    // With the flash's 5 wait states each delay iteration costs 8 cycles, not
    // 3: a pass takes 8/3 s, so three seconds see one pass and the next LED write.
    const Outcome run = boardsim({"--speed", "max", "--stop-after", "3s", "--leds", "--flash-timing"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::size_t changes = 0;
    for (const std::string& line : lines_of(run.err)) changes += contains(line, "LEDs PN0") ? 1 : 0;
    EXPECT_EQ(changes, 3u) << run.err;
}

// The LED view in a terminal: script(1) gives the program a pseudo-terminal
// as stdout; "stty -onlcr" keeps the terminal from adding carriage returns.
TEST_F(RunMode, LedViewInATerminalIsDrawnBesideTheConsoleLineAndLeavesItIntact)
{
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) from util-linux is not installed";
    const fs::path err = dir / "boardsim-stderr";
    const std::string command = "stty -onlcr; exec '" BOARDSIM_PATH "' '" FIRMWARE_ELF_PATH
                                "' --speed max --stop-after 3s 2>'" + err.string() + "'";
    const Outcome run = run_program({"/usr/bin/script", "-qfec", command, "/dev/null"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;

    static const std::regex kLedView("\0337\033\\[40G\\[ PN0 .*? PN1 .*? \\]\0338");
    const std::ptrdiff_t views = std::distance(std::sregex_iterator(run.out.begin(), run.out.end(), kLedView),
                                               std::sregex_iterator());
    EXPECT_GE(views, 1) << run.out;
    // Without the LED view the terminal got the console bytes, and a line end
    // after them so the shell prompt does not overwrite the last line.
    EXPECT_EQ(std::regex_replace(run.out, kLedView, ""), console_of_3s() + "\n");
    EXPECT_TRUE(contains(read_file(err), "time limit"));
}

TEST_F(RunMode, OptionsItCannotFollowGetOneErrorLineStatus2AndLeaveNoFile)
{
    const std::string console = (dir / "console.txt").string();
    const std::string missing_dir = (dir / "no-such-dir").string();
    const std::vector<std::vector<std::string>> cases = {
        {"--no-such-option"},
        {"--speed", "slow"},
        {"--speed", "0"},
        {"--stop-after", "3 weeks"},
        {"--stop-after", "-1s"},
        {"--trace", "hib,nosuch"},
        {"--console", missing_dir + "/console.txt"},
        {"--console", console, "--trace", "nosuch"},
        {"--console", console, "--trace-file", missing_dir + "/trace.txt"},
    };
    for (const auto& args : cases) {
        std::string label;
        for (const std::string& arg : args) label += arg + " ";
        SCOPED_TRACE(label);
        const Outcome run = boardsim(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        const auto lines = lines_of(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_TRUE(lines[0].starts_with("boardsim: error: ")) << lines[0];
        EXPECT_FALSE(fs::exists(console)) << "the console file is left behind";
        EXPECT_FALSE(fs::exists(missing_dir));
    }
}

}  // namespace
