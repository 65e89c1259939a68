// boardsim's run mode, as a person or a script calling it sees it: the UART0
// console bytes on stdout (or in a file) and nothing else there, the stop
// report on stderr, real-time pacing, Ctrl-C, the register trace, the ROM log,
// the LED view beside the console line or as lines of their own, and one
// error line with exit status 2 for options it cannot follow.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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

#include "child_process.hpp"
#include "harness/harness.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::contains;
using test_support::lines_of;
using test_support::Outcome;
using test_support::read_file;
using test_support::run_program;

constexpr std::string_view kBanner = "Quindle routine!\r\n";

// The program with a pseudo-terminal as stdin, stdout and stderr, as in a
// terminal window; everything the terminal showed. Ctrl-C is typed as the
// terminal's interrupt character after `ctrl_c_after`.
std::string run_on_terminal(const std::vector<std::string>& command,
                            std::optional<std::chrono::milliseconds> ctrl_c_after)
{
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return {};
    }
    std::string screen;
    const auto start = std::chrono::steady_clock::now();
    bool typed = false;
    for (;;) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (ctrl_c_after && !typed && elapsed >= *ctrl_c_after) {
            typed = ::write(terminal, "\x03", 1) == 1;
        }
        if (elapsed > 30s) {
            ADD_FAILURE() << "the program did not finish on the terminal";
            kill(pid, SIGKILL);
            break;
        }
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(terminal, buffer, sizeof buffer);
        if (count <= 0) break;  // EIO once the program has closed its side
        screen.append(buffer, static_cast<std::size_t>(count));
    }
    waitpid(pid, nullptr, 0);
    close(terminal);
    return screen;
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

    fs::path dir = test_support::make_temp_dir();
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

// The build's Intel HEX file runs as its ELF does, in both ways of counting:
// the same console, instructions and cycles.
TEST_F(RunMode, TheHexImageRunsAsItsElfDoes)
{
    const auto figures = [](const std::string& report) {
        std::string kept;
        for (const std::string& line : lines_of(report)) {
            if (contains(line, "instructions: ") || contains(line, "cycles: ") || contains(line, "simulated time: "))
                kept += line + "\n";
        }
        return kept;
    };
    for (const char* mode : {"--no-leds", "--execute-all"}) {  // fast mode, and every instruction
        SCOPED_TRACE(mode);
        const Outcome elf = boardsim({"--speed", "max", mode, "--stop-after", "1500ms"});
        const Outcome hex = boardsim({"--speed", "max", mode, "--stop-after", "1500ms"}, FIRMWARE_HEX_PATH);
        EXPECT_EQ(hex.status, 0) << hex.err;
        EXPECT_TRUE(hex.out.starts_with("Quindle routine!\r\n\r13:38:01 2018-11-24")) << hex.out;
        EXPECT_EQ(hex.out, elf.out);
        EXPECT_EQ(figures(hex.err), figures(elf.err));
        EXPECT_EQ(lines_of(figures(hex.err)).size(), 3u) << hex.err;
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

// Handlers entered, chained and left are lines of the trace among the accesses.
TEST_F(RunMode, TheTraceShowsInterruptEntriesAndReturns)
{
    const std::string preemption = INTERRUPT_IMAGES_DIR "/preemption.elf";
    const Outcome run = run_program({BOARDSIM_PATH, preemption, "--speed", "max", "--stop-after", "1ms", "--trace", "scs"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.err);
    const auto line_after = [&](const std::string& text) {
        return std::ranges::find_if(lines, [&](const std::string& line) { return contains(line, text); });
    };
    const auto pend = line_after("SCS.NVIC_ISPR0");
    const auto enter = line_after("enter interrupt 10  handler LowISR");
    const auto chain = line_after("tail-chain to interrupt 11  handler MiddleISR");
    const auto back = line_after("return from interrupt 10  to main+");
    ASSERT_NE(back, lines.end()) << run.err;
    EXPECT_TRUE(pend < enter && enter < chain && chain < back) << run.err;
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
        if (contains(line, "LEDs D1")) shown.push_back(line.substr(line.find("LEDs")));
    }
    // In three seconds the loop has made three passes: six LED writes, pin 0 first.
    ASSERT_EQ(shown.size(), 6u) << run.err;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i], i % 2 == 0 ? "LEDs D1 off  D2 on " : "LEDs D1 on   D2 off") << "change " << i;
    }
}

// The times of the LED lines a run shows, in seconds.
std::vector<double> led_change_times(const std::string& err)
{
    std::vector<double> times;
    for (const std::string& line : lines_of(err)) {
        if (contains(line, "LEDs D1")) times.push_back(std::stod(line));
    }
    return times;
}

TEST_F(RunMode, FlashTimingKeepsTheDelayLoopInThePrefetchBuffers)
{
    // The delay loop's branch back finds its line in the prefetch buffers and
    // waits none of the flash's 5 wait states: a pass grows only by the taken
    // branches elsewhere that leave the buffers, well under a microsecond.
    const Outcome plain = boardsim({"--speed", "max", "--stop-after", "3s", "--leds"});
    const Outcome timed = boardsim({"--speed", "max", "--stop-after", "3s", "--leds", "--flash-timing"});
    EXPECT_EQ(timed.status, 0) << timed.err;
    const std::vector<double> before = led_change_times(plain.err);
    const std::vector<double> after = led_change_times(timed.err);
    ASSERT_EQ(after.size(), 6u) << timed.err;
    ASSERT_EQ(before.size(), after.size()) << plain.err;
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_GT(after[i], before[i]) << "change " << i;
        EXPECT_LT(after[i] - before[i], 20e-6) << "change " << i;
    }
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

    static const std::regex kLedView("\0337\033\\[40G\\[ D1 .*? D2 .*? \\]\0338");
    const std::ptrdiff_t views = std::distance(std::sregex_iterator(run.out.begin(), run.out.end(), kLedView),
                                               std::sregex_iterator());
    EXPECT_GE(views, 1) << run.out;
    // Without the LED view the terminal got the console bytes, and a line end
    // after them so the shell prompt does not overwrite the last line.
    EXPECT_EQ(std::regex_replace(run.out, kLedView, ""), console_of_3s() + "\n");
    EXPECT_TRUE(contains(read_file(err), "time limit"));
}

// The image with the high-frequency range bit left out of its main-oscillator
// set-up ("orr.w r2, r2, #16" made "#0"): misuse the strict policy faults on.
TEST_F(RunMode, StrictMakesMisuseABusFaultThatTheDefaultOnlyNotes)
{
    std::string image = read_file(FIRMWARE_BIN_PATH);
    const std::string range_bit("\x42\xF0\x10\x02", 4);
    const std::size_t at = image.find(range_bit);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(image.find(range_bit, at + 1), std::string::npos) << "one such instruction";
    image[at + 2] = 0;
    const fs::path broken = dir / "no-range-bit.bin";
    std::ofstream(broken, std::ios::binary) << image;

    const Outcome noted = boardsim({"--speed", "max", "--stop-after", "1.2s"}, broken.string());
    EXPECT_EQ(noted.status, 0) << noted.err;
    EXPECT_TRUE(noted.out.starts_with(kBanner)) << "the image runs on, from the internal oscillator";
    EXPECT_TRUE(contains(noted.err, "misuse SYSCTL: SYSCTL_MAIN_OSC_CTRL: a 25 MHz crystal needs the high-frequency "
                                    "range (bit 4 set)"))
        << noted.err;

    const Outcome strict = boardsim({"--speed", "max", "--stop-after", "1.2s", "--strict"}, broken.string());
    EXPECT_EQ(strict.status, 3) << strict.err;
    EXPECT_EQ(strict.out, "");
    EXPECT_TRUE(contains(strict.err, "bus fault")) << strict.err;
    EXPECT_TRUE(contains(strict.err, "write: SYSCTL: SYSCTL_MAIN_OSC_CTRL: a 25 MHz crystal needs")) << strict.err;

    const Outcome shipped = boardsim({"--speed", "max", "--stop-after", "3s", "--strict"});
    EXPECT_EQ(shipped.status, 0) << shipped.err;
    EXPECT_EQ(shipped.out, console_of_3s());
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
        {"--stop-after", "0x10"},
        {"--stop-after", "1e1m"},
        {"--stop-after", "10"},
        {"--stop-after", ".5s"},
        {"--stop-after", "200d"},
        {"--speed", "1e3"},
        {"--gdb", "0x10"},
        {"--gdb", "65536"},
        {"--vcd-resolution", "3us"},
        {"--leds", "--no-leds"},
        {"--trace", "hib,nosuch"},
        {"--trace", "all,frob"},
        {"--console", "-", "--vcd", "-"},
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

// Times are decimal numbers with a unit, read exactly; the run stops at the
// first instruction that reaches the limit (in a delay loop, the iteration:
// 3 cycles, 25 ns).
TEST_F(RunMode, StopAfterTakesEveryUnitExactly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"250ms", "0.2500000"}, {"1.5s", "1.5000000"}, {"0.01m", "0.6000000"}, {"1500us", "0.0015000"}};
    for (const auto& [text, simulated] : cases) {
        SCOPED_TRACE(text);
        const Outcome run = boardsim({"--speed", "max", "--stop-after", text});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, std::string("simulated time: ") + simulated)) << run.err;
    }
}

TEST_F(RunMode, VersionAndHelpAreShownOnStdoutWithStatus0)
{
    const Outcome version = run_program({BOARDSIM_PATH, "--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("boardsim [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;

    const Outcome help = run_program({BOARDSIM_PATH, "--help"}, dir);
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--speed SPEED", "--stop-after TIME", "--console WHERE", "--uart N=WHERE", "--vcd FILE",
                               "--expect-console REGEX", "--expect-led LED=LEVEL", "--within TIME", "--version"}) {
        EXPECT_TRUE(contains(help.out, option)) << option;
    }
    // No defaults in braces, no "Excludes:" notes, no "..." after an option.
    EXPECT_EQ(help.out.find_first_of("{}"), std::string::npos) << help.out;
    EXPECT_FALSE(contains(help.out, "Excludes") || contains(help.out, "...")) << help.out;
    for (const std::string& line : lines_of(help.out)) {
        if (contains(line, "leds")) {
            EXPECT_TRUE(std::regex_search(line, std::regex("^  --(no-)?leds  "))) << line;
        }
    }
}

// In a terminal window the stop report (on stderr) and the console line (on
// stdout) share one screen: the report starts on a line of its own, after
// the time limit at real-time pace and after Ctrl-C typed on the terminal.
TEST_F(RunMode, StopReportStartsOnItsOwnLineInATerminal)
{
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::optional<std::chrono::milliseconds> ctrl_c_after;
    };
    const Case cases[] = {{"time limit", {"--stop-after", "1200ms"}, std::nullopt},
                          {"Ctrl-C", {}, 1500ms},
                          {"Ctrl-C, no LEDs", {"--no-leds"}, 1500ms},
                          {"stdio", {"--console", "stdio", "--speed", "max", "--stop-after", "1200ms"}, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> command = {BOARDSIM_PATH, FIRMWARE_ELF_PATH};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const std::string screen = run_on_terminal(command, c.ctrl_c_after);
        EXPECT_TRUE(contains(screen, "13:38:01 2018-11-24")) << screen;
        const std::size_t report = screen.find("stopped: ");
        ASSERT_NE(report, std::string::npos) << screen;
        ASSERT_GT(report, 0u);
        EXPECT_EQ(screen[report - 1], '\n') << screen.substr(0, report + 40);
        if (c.args.empty() || c.args[0] == "--console") {
            EXPECT_TRUE(contains(screen, "\033[40G[ D1 ")) << "the LED view, stdio's too:\n" << screen;
        }
    }
}

// A CI log: stdout and stderr merged into one pipe. The report, the line of
// an expectation not met and each --leds line start on lines of their own,
// never inside the console line; stdout alone still carries the console
// bytes unchanged (the line end goes to stderr).
TEST_F(RunMode, ACiLogShowsReportsAndLedLinesOnLinesOfTheirOwn)
{
    const auto ci_log = [&](const std::string& args) {
        const std::string command = "'" BOARDSIM_PATH "' '" FIRMWARE_ELF_PATH "' --speed max " + args + " 2>&1 | cat";
        return run_program({"/bin/sh", "-c", command}, dir).out;
    };
    const std::string report = ci_log("--stop-after 3s");
    EXPECT_TRUE(report.starts_with(console_of_3s() + "\nstopped: time limit reached at ")) << report;
    const std::string unmet = ci_log("-q --expect-console never --within 1500ms");
    EXPECT_TRUE(contains(unmet, "13:38:01 2018-11-24\nboardsim: expectation not met: ")) << unmet;

    const std::string leds = ci_log("--stop-after 3s --leds");
    static const std::regex kLine("|Quindle routine!|13:38:0[12] 2018-11-24|[0-9.]+ s  LEDs D1 o[nf]f? +D2 o[nf]f? *");
    std::size_t led_lines = 0;
    const std::string console_and_leds = leds.substr(0, leds.find("stopped: "));
    for (const std::string& line : lines_of(std::regex_replace(console_and_leds, std::regex("\r"), "\n"))) {
        EXPECT_TRUE(std::regex_match(line, kLine)) << "'" << line << "' in:\n" << leds;
        led_lines += contains(line, "LEDs") ? 1 : 0;
    }
    EXPECT_EQ(led_lines, 6u) << leds;
    const Outcome apart = boardsim({"--speed", "max", "--stop-after", "3s", "--leds"});
    EXPECT_EQ(apart.out, console_of_3s()) << "stdout on its own: the console bytes alone";
}

}  // namespace
