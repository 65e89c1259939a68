// Debian's gdb-multiarch driving boardsim in batch mode, as a user would: a
// source-level session (breakpoints, next, variables, the floating-point and
// special registers, backtraces, register blocks, monitor reset), the pace
// of a continue, the time limit with and without gdb attached, and extended
// mode's run and kill. Skipped where gdb-multiarch is not installed
// (scripts/setup.sh installs it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::contains;
using test_support::Outcome;
using test_support::read_file;

constexpr const char* kGdb = "gdb-multiarch";

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// "  simulated time: 5.001234000000 s" in a report, in seconds.
std::optional<double> simulated_seconds(const std::string& report)
{
    constexpr std::string_view kLabel = "simulated time: ";
    const std::size_t at = report.rfind(kLabel);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(report.substr(at + kLabel.size()));
}

// The first line holding `label` at or after `from`, from the label on.
std::string line_with(const std::string& text, std::string_view label, std::size_t from = 0)
{
    const std::size_t at = text.find(label, from);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at + label.size()) - at);
}

class GdbBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!on_path(kGdb)) GTEST_SKIP() << kGdb << " is not installed (apt-get install gdb-multiarch; scripts/setup.sh does)";
        fs::create_directories(dir / "boardsim");
        fs::create_directories(dir / "gdb");
    }
    void TearDown() override { fs::remove_all(dir); }

    // boardsim waiting for gdb on a free port; the port it announced.
    int start_boardsim(std::vector<std::string> args, ChildProcess::Stdout console = ChildProcess::Stdout::File)
    {
        std::vector<std::string> command = {BOARDSIM_PATH, image, "--gdb", "0"};
        command.insert(command.end(), args.begin(), args.end());
        board = std::make_unique<ChildProcess>(command, dir / "boardsim", console);
        // (The announcement comes in pieces: the text after the port shows it whole.)
        EXPECT_TRUE(board->wait_for_stderr("(target remote :", 10s)) << read_file(dir / "boardsim" / "stderr");
        const std::string announced = read_file(dir / "boardsim" / "stderr");
        const std::size_t at = announced.find("127.0.0.1:");
        return at == std::string::npos ? 0 : std::stoi(announced.substr(at + 10));
    }

    // gdb-multiarch in batch mode on the image with our settings file,
    // connected to boardsim, running `commands` one by one.
    std::unique_ptr<ChildProcess> start_gdb(int port, const std::vector<std::string>& commands,
                                            const std::string& target = "remote")
    {
        // gdb gives up on a reply after 2 s by default, which a loaded machine
        // or a sanitizer build can take; a lost reply is not what is tested.
        std::vector<std::string> command = {kGdb, "-q", "-batch", "-nx", "-x", BOARDSIM_GDB_SCRIPT, image,
                                            "-ex", "set remotetimeout 60",
                                            "-ex", "target " + target + " :" + std::to_string(port)};
        for (const std::string& line : commands) {
            command.push_back("-ex");
            command.push_back(line);
        }
        return std::make_unique<ChildProcess>(command, dir / "gdb");
    }

    struct Run {
        Outcome gdb;
        Outcome board;
    };
    Run session(const std::vector<std::string>& boardsim_args, const std::vector<std::string>& commands,
                const std::string& target = "remote")
    {
        const int port = start_boardsim(boardsim_args);
        auto gdb = start_gdb(port, commands, target);
        Run run{gdb->wait(60s), {}};
        run.board = board->wait(30s);
        return run;
    }

    const fs::path dir = test_support::make_temp_dir();
    std::unique_ptr<ChildProcess> board;
    std::string image = FIRMWARE_ELF_PATH;  // what boardsim runs and gdb reads
};

// Texts that mean a feature is missing or broken, whatever the session.
void expect_no_complaint(const std::string& gdb_output)
{
    for (const char* complaint : {"Invalid register", "Protocol error", "Cannot access memory",
                                  "previous frame identical", "No symbol", "Remote connection closed"}) {
        EXPECT_FALSE(contains(gdb_output, complaint)) << complaint << " in:\n" << gdb_output;
    }
}

TEST_F(GdbBatch, DebugsTheImageAtSourceLevel)
{
    const Run run = session({"--console", "/dev/null"},
                            {"break main", "continue", "next", "next", "next", "print g_ui32SysClock",
                             "info registers s0 fpscr msp", "break UARTprintf", "continue", "bt",
                             "set backtrace past-main on", "bt", "x/8xw 0x400FE000", "monitor reset",
                             "info registers pc", "kill"});
    const std::string& out = run.gdb.out;
    SCOPED_TRACE(out + run.gdb.err);
    EXPECT_EQ(run.gdb.status, 0);
    expect_no_complaint(out + run.gdb.err);
    EXPECT_TRUE(contains(out, "Breakpoint 1, main () at "));
    EXPECT_TRUE(contains(out, "$1 = 120000000"));
    for (const char* line : {"\ns0 ", "\nfpscr ", "\nmsp            0x2000"}) EXPECT_TRUE(contains(out, line)) << line;
    EXPECT_TRUE(contains(out, "#0  UARTprintf ("));
    EXPECT_TRUE(contains(out, " in main () at "));
    EXPECT_TRUE(contains(out, " in RuntimeStart () at ")) << "past main, the end of the frames";
    EXPECT_TRUE(contains(out, "0x400fe000:\t0x100a0000\t0x00000000"));
    // What the server says goes to gdb's stderr, as target output does.
    EXPECT_TRUE(contains(run.gdb.err, "boardsim: reset; the core is halted at ResetISR"));
    EXPECT_TRUE(contains(line_with(out, "\npc ", out.find("0x400fe010:")), "<ResetISR()>"))
        << "gdb shows the pc after the reset";
    EXPECT_TRUE(contains(run.board.err, "stopped: killed from gdb at ResetISR")) << run.board.err;
}

// A write watchpoint stops after each store that changes the value: the
// start-up's clearing of the word (0 over SRAM's power-on pattern), then
// main's.
TEST_F(GdbBatch, AWatchpointShowsTheOldAndTheNewValue)
{
    const Run run =
        session({"--console", "/dev/null"}, {"watch g_ui32SysClock", "continue", "continue", "bt 1", "kill"});
    const std::string& out = run.gdb.out;
    SCOPED_TRACE(out + run.gdb.err);
    expect_no_complaint(out + run.gdb.err);
    EXPECT_TRUE(contains(out, "Hardware watchpoint 1: g_ui32SysClock"));
    EXPECT_TRUE(contains(out, "Old value = 3735928559\nNew value = 0")) << "0xDEADBEEF cleared";
    EXPECT_TRUE(contains(out, "Old value = 0\nNew value = 120000000"));
    EXPECT_TRUE(contains(out, "main () at ")) << "the store is main's";
}

// gdb's continue goes at the run's pace: at the default real-time pace the run
// gets no further than the time that passed since it could begin.
TEST_F(GdbBatch, AContinueKeepsTheRealTimePace)
{
    const int port = start_boardsim({}, ChildProcess::Stdout::Pipe);
    const auto before_gdb = std::chrono::steady_clock::now();  // the run cannot begin before
    auto gdb = start_gdb(port, {"continue", "kill"});
    // The banner comes a few simulated milliseconds after the continue began.
    std::string console;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!contains(console, "Quindle routine!") && std::chrono::steady_clock::now() < give_up) {
        pollfd ready{board->pipe_reader(), POLLIN, 0};
        char buffer[256];
        if (::poll(&ready, 1, 100) > 0) {
            const ssize_t count = ::read(board->pipe_reader(), buffer, sizeof buffer);
            if (count <= 0) break;
            console.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ASSERT_TRUE(contains(console, "Quindle routine!")) << console;
    std::this_thread::sleep_for(5s);
    gdb->send(SIGINT);  // Ctrl-C in gdb
    const Outcome debugger = gdb->wait(60s);
    const Outcome run = board->wait(30s);
    const std::chrono::duration<double> run_at_most = std::chrono::steady_clock::now() - before_gdb;
    EXPECT_TRUE(contains(debugger.out, "Program received signal SIGINT")) << debugger.out << debugger.err;
    EXPECT_TRUE(contains(run.err, "stopped: killed from gdb")) << run.err;
    const auto simulated = simulated_seconds(run.err);
    ASSERT_TRUE(simulated.has_value()) << run.err;
    EXPECT_GT(*simulated, 2.5) << "five seconds of continue, not more than half lost to load: " << run.err;
    EXPECT_LT(*simulated, run_at_most.count() + 0.05) << "ahead of real time: " << run.err;
}

// --stop-after is where the run ends, whether gdb continues to it (gdb is
// told why and that the program exited) or detaches before it; simulated
// time is the same as without gdb.
TEST_F(GdbBatch, TheTimeLimitEndsTheRunWhereItDoesWithoutGdb)
{
    const std::vector<std::string> limit = {"--stop-after", "300ms", "--console", "/dev/null"};
    std::vector<std::string> plain_command = {BOARDSIM_PATH, FIRMWARE_ELF_PATH, "--speed", "max"};
    plain_command.insert(plain_command.end(), limit.begin(), limit.end());
    const Outcome plain = test_support::run_program(plain_command, dir / "boardsim");
    const std::string expected = line_with(plain.err, "simulated time: ");
    ASSERT_FALSE(expected.empty()) << plain.err;

    const Run to_limit = session(limit, {"continue"});
    SCOPED_TRACE(to_limit.gdb.out + to_limit.gdb.err);
    EXPECT_TRUE(contains(to_limit.gdb.err, "stopped: time limit reached at "));
    EXPECT_TRUE(contains(to_limit.gdb.out, "[Inferior 1 (Remote target) exited normally]"));
    EXPECT_TRUE(contains(to_limit.board.err, "stopped: time limit reached at ")) << to_limit.board.err;
    EXPECT_EQ(line_with(to_limit.board.err, "simulated time: "), expected) << to_limit.board.err;

    const Run detached = session(limit, {"break UARTprintf", "continue", "detach"});
    EXPECT_TRUE(contains(detached.gdb.out, "Breakpoint 1, UARTprintf")) << detached.gdb.out;
    EXPECT_TRUE(contains(detached.board.err, "stopped: time limit reached at ")) << detached.board.err;
    EXPECT_EQ(line_with(detached.board.err, "simulated time: "), expected) << detached.board.err;
}

// Inside a SysTick handler the registers show the handler's state and the
// backtrace goes through the exception frame to the code it interrupted.
TEST_F(GdbBatch, ABacktraceInsideAnInterruptHandlerReachesTheInterruptedCode)
{
    image = INTERRUPT_IMAGES_DIR "/systick_16mhz.elf";
    const Run run = session({"--console", "/dev/null"},
                            {"break SysTickISR", "continue", "bt", "info registers lr xpsr", "kill"});
    const std::string& out = run.gdb.out;
    SCOPED_TRACE(out + run.gdb.err);
    expect_no_complaint(out + run.gdb.err);
    EXPECT_TRUE(contains(out, "#0  SysTickISR ()")) << out;
    EXPECT_TRUE(contains(out, "<signal handler called>")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("#[23] .*main \\(\\) at .*systick_tick\\.cpp"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("lr +0xfffffff9"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("xpsr +0x[0-9a-f]*0f "))) << "exception 15 active";
}

// As with QEMU's stub: after a detach, and after a connection that drops,
// the image runs on and gdb attaches again; a kill ends the run.
TEST_F(GdbBatch, AfterADetachOrADroppedConnectionTheImageRunsOnAndGdbAttachesAgain)
{
    // Paced, and with a limit far past the test's time-out: however slowly the
    // gdbs start on a loaded machine, the run is still going when the last
    // one kills it.
    const int port = start_boardsim({"--console", "/dev/null", "--speed", "4", "--stop-after", "1h"});
    const Outcome first = start_gdb(port, {"break main", "continue", "delete", "detach"})->wait(60s);
    EXPECT_TRUE(contains(first.out, "Breakpoint 1, main () at ")) << first.out << first.err;
    EXPECT_TRUE(contains(first.out, "[Inferior 1 (Remote target) detached]")) << first.out;
    ASSERT_TRUE(board->wait_for_stderr("gdb detached at main; the image runs on", 10s));

    {  // A client that says one thing and goes, as a gdb that was killed.
        const int dropped = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(dropped, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(dropped, "$?#3f", 5, MSG_NOSIGNAL), 5);
        char reply[64];
        EXPECT_GT(::recv(dropped, reply, sizeof reply, 0), 0) << "the image stops for the new client";
        ::close(dropped);
        ASSERT_TRUE(board->wait_for_stderr("gdb went away at", 10s));
    }
    const Outcome again = start_gdb(port, {"print g_ui32SysClock", "kill"})->wait(60s);
    EXPECT_TRUE(contains(again.out, "$1 = 120000000")) << "the image ran on past its clock set-up:\n" << again.out;
    const Outcome run = board->wait(30s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "stopped: killed from gdb at ")) << run.err;
    EXPECT_EQ(test_support::lines_of(run.err).size(), 12u) << "waiting, detached, went away, the report:\n" << run.err;
}

// target extended-remote: run starts the image from reset (again after a
// kill), kill leaves boardsim serving, and the report names the kill.
TEST_F(GdbBatch, RunsAndKillsInExtendedMode)
{
    const Run run = session({"--console", "/dev/null"},
                            {"break main", "run", "kill", "info registers pc", "run", "next", "bt", "kill"},
                            "extended-remote");
    const std::string& out = run.gdb.out;
    SCOPED_TRACE(out + run.gdb.err);
    expect_no_complaint(out + run.gdb.err);
    std::size_t at = 0;
    for (const char* step : {"Breakpoint 1, main () at ", "[Inferior 1 (Remote target) killed]",
                             "Breakpoint 1, main () at ", "#0  main () at ", "[Inferior 1 (Remote target) killed]"}) {
        at = out.find(step, at);
        ASSERT_NE(at, std::string::npos) << step;
        ++at;
    }
    EXPECT_TRUE(contains(run.gdb.err, "The program has no registers now."));
    EXPECT_TRUE(contains(run.board.err, "stopped: killed from gdb at main")) << run.board.err;

    // gdb's quit in extended mode ends the run (it kills what the server started).
    const Run quit = session({"--console", "/dev/null"}, {"break main", "run"}, "extended-remote");
    EXPECT_EQ(quit.board.status, 0) << quit.board.err;
    EXPECT_TRUE(contains(quit.board.err, "stopped: killed from gdb at main")) << quit.board.err;
}

// gdb takes the board's memories from the server's map: it loads into flash,
// reads a hole of the register window as 0, and refuses what the board
// lacks - here the SRAM past a board file's 64 KiB.
TEST_F(GdbBatch, GdbUsesTheMemoryMapOfTheBoardFile)
{
    const fs::path board_file = dir / "small-sram.dts";
    std::ofstream(board_file) << read_file(fs::path(BOARDS_DIR) / "clock-console.dts")
                              << "&sram0 { reg = <0x20000000 0x00010000>; };\n";
    const Run run = session({"--board", board_file.string(), "--console", "/dev/null"},
                            {"info mem", "load", "x/xw 0x40002000", "x/xw 0x20010000", "kill"});
    const std::string said = run.gdb.out + run.gdb.err;
    SCOPED_TRACE(said);
    EXPECT_EQ(run.gdb.status, 0);
    for (const char* region : {"0x00000000 0x00100000 rw nocache", "0x01000000 0x01010000 ro nocache",
                               "0x20000000 0x20010000 rw nocache", "0x40000000 0x40100000 rw nocache",
                               "0xe000e000 0xe000f000 rw nocache"}) {
        EXPECT_TRUE(contains(said, region)) << region;
    }
    EXPECT_TRUE(contains(said, "Loading section .text, size ")) << "flash takes gdb's load";
    EXPECT_FALSE(contains(said, "Load failed"));
    EXPECT_TRUE(contains(said, "0x40002000:\t0x00000000"));
    EXPECT_TRUE(contains(said, "Cannot access memory at address 0x20010000"));
}

// A program's semihosting exit ends the session as gdb knows an exit, with
// its status, and boardsim exits with it too.
TEST_F(GdbBatch, ASemihostingExitIsTheInferiorsExitWithItsStatus)
{
    image = std::string(INTERRUPT_IMAGES_DIR) + "/../semihosting/semihosting_calls.elf";
    const Run run = session({"--semihosting", "--speed", "max", "--stop-after", "10s"}, {"continue"});
    EXPECT_TRUE(contains(run.gdb.out, "exited with code 07")) << run.gdb.out << run.gdb.err;
    EXPECT_EQ(run.board.status, 7) << run.board.err;
}

}  // namespace
