// boardsim's outputs never destroy data: an output that is the image or
// another output is refused before anything is opened, nothing is opened
// before the gdb listener exists, a file is replaced only when the run ends
// (and kept as far as it got when a signal or a closed pipe cuts the run
// short), terminals, FIFOs and devices are written as they are, and a failed
// write ends the run with status 2 and one line naming the output.
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::contains;
using test_support::lines_of;
using test_support::Outcome;
using test_support::read_file;

// Any earlier content is replaced. The temporary stream closes before the function returns, so a
// process started next sees the complete file.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Everything a reader of `fd` gets until the writers close it.
std::future<std::string> read_all_later(int fd)
{
    // The reading needs a thread of its own, which launch::async guarantees: a pipe holds a
    // limited amount, and a writer nobody reads from would block. The task takes over fd and
    // closes it, so the caller must not.
    return std::async(std::launch::async, [fd] {
        std::string text;
        char buffer[4096];
        // read returns 0 once all writers have closed and -1 on an error, and both end the loop.
        for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, count);
        ::close(fd);
        return text;
    });
}

// Connects to the gdb server boardsim announced on stderr and has it run the
// image ("c"); returns the connection.
int continue_under_gdb(const std::string& err)
{
    const std::size_t at = err.find("127.0.0.1:");
    // The text searched for is ten characters long, so the port starts at at + 10, and stoi stops
    // at the first character that is not a digit. If the text is missing, port 0 makes the connect
    // below fail and print what stderr held.
    const int port = at == std::string::npos ? 0 : std::stoi(err.substr(at + 10));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << err;
    // A packet of gdb's remote protocol ends with the sum of its payload bytes modulo 256 in two
    // hex digits. The payload here is the single letter c, whose code is 0x63.
    const std::string continue_packet = "$c#63";
    // MSG_NOSIGNAL turns a connection the server has already closed into an error result, where
    // SIGPIPE would kill the whole test program.
    EXPECT_EQ(::send(fd, continue_packet.data(), continue_packet.size(), MSG_NOSIGNAL), 5);
    // The descriptor now belongs to the caller, which has to close it.
    return fd;
}

class Outputs : public ::testing::Test {
protected:
    // The tests name the image itself as an output, so they work on a copy and the built firmware
    // stays out of reach.
    void SetUp() override { fs::copy_file(FIRMWARE_ELF_PATH, image); }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> command(const std::vector<std::string>& args) const
    {
        // The image always comes directly after the program, and the options under test follow.
        std::vector<std::string> line = {BOARDSIM_PATH, image.string()};
        line.insert(line.end(), args.begin(), args.end());
        return line;
    }

    Outcome boardsim(const std::vector<std::string>& args, ChildProcess::Stdout stdout_to = ChildProcess::Stdout::File,
                     const fs::path& stdout_path = {}) const
    {
        // Blocks until the process has ended. A test that has to act during the run creates the
        // ChildProcess itself.
        return ChildProcess(command(args), dir, stdout_to, stdout_path).wait();
    }

    // The names in the directory besides the image and the captured streams.
    std::set<std::string> files_left() const
    {
        // Being a set, the names come out sorted, which the test of replaced files relies on.
        // Erasing a name that is not there does nothing.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        for (const char* known : {"firmware.elf", "stdout", "stderr"}) names.erase(known);
        return names;
    }

    static void expect_one_error_line(const Outcome& run, std::string_view start)
    {
        // ASSERT_ macros need a function returning void, and a failing one leaves just this
        // helper, so the calling test carries on with its next check.
        EXPECT_EQ(run.status, 2);
        const auto lines = lines_of(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_TRUE(lines[0].starts_with("boardsim: error: " + std::string(start))) << lines[0];
    }

    // The console of an unpaced run, the bytes every shorter run must begin with.
    // The run has begun once the image's first bytes are in the console's
    // temporary file (however long a loaded machine took to get there).
    bool console_being_written() const
    {
        for (int tries = 0; tries < 3000; ++tries) {
            for (const auto& entry : fs::directory_iterator(dir)) {
                if (entry.path().filename().string().starts_with(".console.txt.boardsim-") && entry.file_size() > 0)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::string console_of(const std::string& duration) const
    {
        return boardsim({"--speed", "max", "--stop-after", duration, "-q"}).out;
    }

    // dir must be declared before image, because members are initialised in that order and image
    // is built from dir.
    fs::path dir = test_support::make_temp_dir();
    fs::path image = dir / "firmware.elf";
};

TEST_F(Outputs, AnOutputNamingTheImageIsRefusedAndTheImageStaysAsItWas)
{
    const std::string original = read_file(image);
    // The two links give the image names that differ from its path, so comparing paths as text
    // would not recognise them. The symbolic link leads to the image, and the hard link is the
    // same file under a second name.
    fs::create_symlink(image, dir / "link.elf");
    fs::create_hard_link(image, dir / "hard.elf");
    const std::vector<std::vector<std::string>> cases = {
        {"--console", image.string()},
        {"--vcd", image.string()},
        {"--trace", "hib", "--trace-file", image.string()},
        {"--vcd", (dir / "link.elf").string()},
        {"--console", (dir / "hard.elf").string()},
        {"--console", (dir / "." / "firmware.elf").string(), "--speed", "max", "--stop-after", "1s"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.at(1));
        // The message must begin with an option's name, so the user learns which output is at
        // fault.
        expect_one_error_line(boardsim(args), "--");
        EXPECT_EQ(read_file(image), original);
        // Only the links made above may remain: a refused run leaves no output and no temporary
        // file behind.
        EXPECT_EQ(files_left(), (std::set<std::string>{"link.elf", "hard.elf"}));
    }
}

// An empty name names no output: refused, not taken as "none".
TEST_F(Outputs, AnEmptyOutputNameIsRefused)
{
    for (const char* option : {"--console", "--vcd", "--coverage", "--trace-file", "--junit"}) {
        SCOPED_TRACE(option);
        expect_one_error_line(boardsim({"--speed", "max", "--stop-after", "1s", option, ""}),
                              std::string(option) + " '': an empty name is neither");
        EXPECT_TRUE(files_left().empty());
    }
}

TEST_F(Outputs, TwoOutputsInOneFileOrPipeAreRefused)
{
    const fs::path shared = dir / "same.txt";
    const fs::path fifo = dir / "pipe";
    // Nobody reads this FIFO. Opening it for writing would block, so the run can end here only if
    // the clash is noticed before anything is opened.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // same.txt does not exist yet, so there is no file to compare, and the second case spells its
    // path with an extra "." that must not hide the match.
    const std::vector<std::vector<std::string>> cases = {
        {"--console", shared.string(), "--vcd", shared.string()},
        {"--console", shared.string(), "--trace-file", (dir / "." / "same.txt").string()},
        {"--console", fifo.string(), "--vcd", fifo.string()},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.at(1) + " " + args.at(3));
        expect_one_error_line(boardsim(args), "--console ");
        // The FIFO was there before; same.txt must not have been created by the refused runs.
        EXPECT_EQ(files_left(), std::set<std::string>{"pipe"});
    }
    // Character devices take any number of outputs.
    const Outcome run = boardsim(
        {"--speed", "max", "--stop-after", "1s", "--console", "/dev/null", "--vcd", "/dev/null", "--trace-file",
         "/dev/null", "--trace", "hib"});
    // The same device is named three times, yet the run must succeed, since nothing one output
    // writes there can destroy another's data.
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(Outputs, ABusyGdbPortLeavesExistingFilesAsTheyWereAndCreatesNone)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port is left at 0, so bind picks a free one and getsockname reads back which. A fixed
    // number could already be in use on the machine.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The socket is kept listening until boardsim has ended, so the port is certain to be taken
    // when it tries.
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    write_file(dir / "console.txt", "yesterday's console\n");

    const Outcome run = boardsim({"--gdb", std::to_string(ntohs(address.sin_port)), "--console",
                                  (dir / "console.txt").string(), "--vcd", (dir / "run.vcd").string()});
    ::close(listener);
    expect_one_error_line(run, "gdb server: cannot listen");
    // The existing console file has to be neither emptied nor replaced, and the check after it
    // shows that run.vcd was never created.
    EXPECT_EQ(read_file(dir / "console.txt"), "yesterday's console\n");
    EXPECT_EQ(files_left(), std::set<std::string>{"console.txt"});
}

TEST_F(Outputs, TerminalsFifosAndDevicesAreWrittenAsTheyAre)
{
    // This run with its console on stdout is the reference for the FIFO, the terminal and the
    // appended file below.
    const std::string expected = console_of("3s");
    ASSERT_TRUE(expected.starts_with("Quindle routine!\r\n")) << expected;
    const std::vector<std::string> run_3s = {"--speed", "max", "--stop-after", "3s"};
    // Puts the common options in front of the extra ones. The vector is taken by value, so the
    // insertion changes only the lambda's own copy.
    const auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), run_3s.begin(), run_3s.end());
        return extra;
    };

    const Outcome to_null = boardsim(with({"--console", "/dev/null"}));
    EXPECT_EQ(to_null.status, 0) << to_null.err;
    EXPECT_EQ(to_null.out, "");

    const fs::path fifo = dir / "console.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Started without waiting for it: opening a FIFO blocks until the other end is opened too, so
    // the child and the open in the next line need each other. Waiting for the child first would
    // never end.
    ChildProcess writer(command(with({"--console", fifo.string()})), dir);
    auto from_fifo = read_all_later(::open(fifo.c_str(), O_RDONLY));
    EXPECT_EQ(writer.wait().status, 0);
    // get returns once the reading thread has seen the end of the data, which comes when the child
    // closes its end.
    EXPECT_EQ(from_fifo.get(), expected);
    EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO is still a FIFO";

    // openpty returns the two ends of a pseudo-terminal: boardsim opens the device by its name,
    // and the test reads what arrives at the other end.
    int terminal = -1, device = -1;
    char device_name[128];
    ASSERT_EQ(openpty(&terminal, &device, device_name, nullptr, nullptr), 0);
    termios settings{};
    tcgetattr(device, &settings);
    cfmakeraw(&settings);  // the bytes as they come, no line-end translation
    tcsetattr(device, TCSANOW, &settings);
    auto from_terminal = std::async(std::launch::async, [terminal] {
        std::string text;
        char buffer[4096];
        // The test keeps its own device descriptor open, so no end of file would arrive. The loop
        // stops at the last console line and its line end instead.
        while (!text.ends_with("13:38:02 2018-11-24\n")) {
            const ssize_t count = ::read(terminal, buffer, sizeof buffer);
            if (count <= 0) break;
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    });
    const Outcome to_terminal = boardsim(with({"--console", device_name, "--no-leds"}));
    EXPECT_EQ(to_terminal.status, 0) << to_terminal.err;
    // Reading has to be finished before the descriptors are closed below. The time limit reports a
    // missing last line as a failure.
    ASSERT_EQ(from_terminal.wait_for(10s), std::future_status::ready);
    // A terminal gets a line end after the last console line.
    EXPECT_EQ(from_terminal.get(), expected + "\n");
    ::close(device);
    ::close(terminal);

    // The console is sent elsewhere so that stdout carries nothing but the waveform.
    const Outcome vcd_on_stdout = boardsim(with({"--console", "/dev/null", "--vcd", "-"}));
    EXPECT_EQ(vcd_on_stdout.status, 0) << vcd_on_stdout.err;
    EXPECT_TRUE(vcd_on_stdout.out.starts_with("$version boardsim $end\n")) << vcd_on_stdout.out.substr(0, 80);

    // /dev/stdout is the stream the shell set up, here a file it appends to.
    const fs::path log = dir / "log.txt";
    write_file(log, "earlier lines\n");
    const Outcome appended = boardsim(with({"--console", "/dev/stdout"}), ChildProcess::Stdout::Append, log);
    EXPECT_EQ(appended.status, 0) << appended.err;
    // The earlier text must survive: replacing the file or writing from its start would lose it.
    EXPECT_EQ(read_file(log), "earlier lines\n" + expected);
    // The FIFO and the log were made by the test, so none of the runs left a file of its own.
    EXPECT_EQ(files_left(), (std::set<std::string>{"console.fifo", "log.txt"}));
}

TEST_F(Outputs, AFailedWriteEndsTheRunWithStatus2AndOneLineNamingTheOutput)
{
    using Stdout = ChildProcess::Stdout;
    struct Case {
        std::vector<std::string> args;
        Stdout stdout_to;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{}, Stdout::Path, "cannot write the console to stdout: No space left on device"},
        {{}, Stdout::Closed, "cannot write the console to stdout: it is closed"},
        {{"--console", "/dev/full"}, Stdout::File, "cannot write the console to /dev/full: No space left on device"},
        {{"--vcd", "/dev/full"}, Stdout::File, "cannot write the waveform to /dev/full: No space left on device"},
        {{"--trace", "all", "--trace-file", "/dev/full"}, Stdout::File,
         "cannot write the trace to /dev/full: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Ninety days would take minutes, past the test's time-out: only a
        // run that ends at the failure passes.
        std::vector<std::string> args = {"--speed", "max", "--stop-after", "90d"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = boardsim(args, c.stdout_to, "/dev/full");
        expect_one_error_line(run, c.line);
    }
}

TEST_F(Outputs, AFileIsReplacedOnlyWhenTheRunEndsAndKeepsItsPermissions)
{
    const fs::path console = dir / "console.txt";
    write_file(console, "the last run's console\n");
    fs::permissions(console, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A paced run far longer than the test: it is seen while it runs (its
    // temporary file is there), then ended by a signal, so nothing here
    // depends on how fast this machine is.
    ChildProcess paced(command({"--stop-after", "1h", "--console", console.string()}), dir);
    const auto temporary_is_there = [&] { return files_left().size() == 2; };
    for (int tries = 0; tries < 3000 && !temporary_is_there(); ++tries) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_file(console), "the last run's console\n") << "replaced before the run ended";
    const auto during = files_left();
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(during.begin()->starts_with(".console.txt.boardsim-")) << *during.begin();
    paced.send(SIGTERM);
    EXPECT_EQ(paced.wait().status, 0);

    const std::string kept = read_file(console);
    EXPECT_NE(kept, "the last run's console\n");
    EXPECT_TRUE(console_of("1h").starts_with(kept)) << "what the run wrote up to the signal: " << kept;
    EXPECT_EQ(fs::status(console).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(files_left(), std::set<std::string>{"console.txt"});
}

// Ctrl-C, SIGTERM and SIGHUP in each phase: running, gdb running the image,
// and each wait before the image ran (for gdb, the console's reader, a pty's
// program, a TCP client). The run reports why it stopped; once the image ran
// it keeps what it wrote, before that it leaves every file as it was.
TEST_F(Outputs, ASignalEndsTheRunWithTheReportAndKeepsWhatItWrote)
{
    const fs::path console = dir / "console.txt";
    const fs::path waveform = dir / "run.vcd";
    const fs::path fifo = dir / "reader-less.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string full_console = console_of("10s");
    const std::string old_console = "the last run's console\n";
    const std::string old_waveform = "the last run's waveform\n";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string wait_for;  // on stderr, before the signal
        int signal;
        std::string cut_short;
        bool gdb_runs_it = false;  // a gdb client connects and continues the image first
    };
    const std::string before = " before the run began";
    const std::vector<Case> cases = {
        {"Ctrl-C while running", {"--console", console.string()}, "", SIGINT, "cut short by SIGINT (Ctrl-C); "},
        {"SIGTERM while running", {"--console", console.string()}, "", SIGTERM, "cut short by SIGTERM; "},
        {"SIGHUP while running", {"--console", console.string()}, "", SIGHUP, "cut short by SIGHUP; "},
        {"SIGTERM while gdb runs the image", {"--console", console.string(), "--gdb", "0"}, "waiting for gdb",
         SIGTERM, "cut short by SIGTERM; ", true},
        {"Ctrl-C while waiting for gdb", {"--console", console.string(), "--gdb", "0"}, "waiting for gdb", SIGINT,
         "cut short by SIGINT (Ctrl-C)" + before},
        {"SIGTERM while waiting for gdb", {"--console", console.string(), "--gdb", "0"}, "waiting for gdb", SIGTERM,
         "cut short by SIGTERM" + before},
        {"SIGHUP while waiting for gdb", {"--console", console.string(), "--gdb", "0"}, "waiting for gdb", SIGHUP,
         "cut short by SIGHUP" + before},
        {"SIGTERM while waiting for a reader", {"--console", fifo.string()}, "", SIGTERM, "cut short by SIGTERM" + before},
        {"SIGHUP while waiting for a pty's program", {"--console", "pty"}, "waiting for", SIGHUP,
         "cut short by SIGHUP" + before},
        {"SIGTERM while waiting for a TCP client", {"--console", "tcp:0"}, "waiting for", SIGTERM,
         "cut short by SIGTERM" + before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(console, old_console);
        write_file(waveform, old_waveform);
        std::vector<std::string> args = {"--stop-after", "10s", "--vcd", waveform.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess child(command(args), dir);
        int gdb = -1;
        if (!c.wait_for.empty()) {
            ASSERT_TRUE(child.wait_for_stderr(c.wait_for, 10s));
        } else if (c.cut_short.ends_with(before)) {
            std::this_thread::sleep_for(1200ms);  // nothing to see of a wait for a reader
        } else {
            ASSERT_TRUE(console_being_written()) << "the image printed nothing";
        }
        if (c.gdb_runs_it) {
            gdb = continue_under_gdb(read_file(dir / "stderr"));
            std::this_thread::sleep_for(1200ms);
        }
        child.send(c.signal);
        const Outcome run = child.wait();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, "stopped: interrupted")) << run.err;
        EXPECT_TRUE(contains(run.err, c.cut_short)) << run.err;
        if (c.cut_short.ends_with(before)) {
            EXPECT_EQ(read_file(console), old_console);
            EXPECT_EQ(read_file(waveform), old_waveform);
        } else {
            // A run cut short: what it kept is where the ten seconds begin.
            const std::string kept = read_file(console);
            EXPECT_TRUE(full_console.starts_with(kept) || kept.starts_with(full_console)) << kept.size();
            const std::string vcd = read_file(waveform);
            EXPECT_TRUE(vcd.starts_with("$version boardsim $end\n") && contains(vcd, "$enddefinitions $end\n"));
        }
        EXPECT_EQ(files_left(), (std::set<std::string>{"console.txt", "run.vcd", "reader-less.fifo"}));
        EXPECT_TRUE(lines_of(run.err).size() > 2u && !contains(run.err, "error")) << run.err;
        if (gdb >= 0) ::close(gdb);
    }
}

TEST_F(Outputs, AReaderClosingThePipeEndsTheRunAndTheOtherOutputsAreKept)
{
    const fs::path waveform = dir / "run.vcd";
    // At full speed but with a day to simulate, so the run is expected to end because of the
    // closed pipe and not by its own limit.
    ChildProcess child(command({"--speed", "max", "--stop-after", "1d", "--vcd", waveform.string()}), dir,
                       ChildProcess::Stdout::Pipe);
    // The first line has 16 characters plus CR and LF, 18 in all. There is no room for a NUL,
    // hence the explicit lengths below.
    char start[18];
    ASSERT_EQ(::read(child.pipe_reader(), start, sizeof start), static_cast<ssize_t>(sizeof start));
    EXPECT_EQ(std::string(start, sizeof start), "Quindle routine!\r\n");
    child.close_pipe_reader();  // as `| head -1` does
    const Outcome run = child.wait();
    // A reader that has seen enough is a normal end of the run, so the status is 0, not the 2 of a
    // failed write.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "cut short when the reader of the console (stdout) went away; " +
                                      waveform.string() + " holds the run up to here"))
        << run.err;
    const std::string vcd = read_file(waveform);
    EXPECT_TRUE(vcd.starts_with("$version boardsim $end\n")) << vcd.substr(0, 80);
    // In a VCD file a line starting with # is a time stamp, so finding one shows that the file
    // goes beyond its header.
    EXPECT_TRUE(contains(vcd, "\n#")) << "the waveform holds the run so far";
}

}  // namespace
