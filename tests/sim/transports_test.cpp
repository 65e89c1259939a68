// The UARTs' lines on their transports, as a program at the other end sees
// them: a pty and a TCP port carry exactly the bytes a file records over the
// same simulated time, a client drives a program in the simulator (the echo
// image) down to its receive FIFO's overrun, stdin feeds it, one TCP client
// is served at a time with the bytes between clients dropped, an image
// answers from its receive interrupt, and a transport that cannot be had is
// one error line with nothing left behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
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

const std::vector<std::string> kRun3s = {"--speed", "max", "--stop-after", "3s"};

// A socket to 127.0.0.1:port, or to a Unix-domain socket, whose reads give
// up after a few seconds.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    explicit Client(const fs::path& socket_path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    void send(std::string_view bytes) const { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // What arrives until it ends with `end`, the line closes or 10 s pass.
    std::string read_until(std::string_view end)
    {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!received_.ends_with(end) && std::chrono::steady_clock::now() < limit) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
            if (count <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(count));
        }
        return std::exchange(received_, {});
    }

private:
    int fd_;
    bool connected_ = false;
    std::string received_;
};

class Transports : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> command(std::vector<std::string> args, std::string image = FIRMWARE_ELF_PATH) const
    {
        args.insert(args.begin(), {BOARDSIM_PATH, std::move(image)});
        return args;
    }

    // The pty's path or the TCP port boardsim names on stderr once it waits.
    std::string announced(const ChildProcess& child, const std::regex& pattern) const
    {
        EXPECT_TRUE(child.wait_for_stderr("waiting for", 10s)) << read_file(dir / "stderr");
        std::smatch match;
        const std::string err = read_file(dir / "stderr");
        if (!std::regex_search(err, match, pattern)) {
            ADD_FAILURE() << "not announced: " << err;
            return {};
        }
        return match[1].str();
    }
    std::uint16_t port_of(const ChildProcess& child) const
    {
        const std::string port = announced(child, std::regex("on tcp 127\\.0\\.0\\.1:([0-9]+): waiting for a client"));
        return port.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(port));
    }

    // python3-serial reading `port` until boardsim closes it.
    std::string read_with_pyserial(const std::string& port) const
    {
        const fs::path out = dir / "read.bin";
        const fs::path reader_dir = dir / "reader";
        fs::create_directories(reader_dir);
        ChildProcess reader({"/usr/bin/python3", SERIAL_READ_PATH, port, out.string()}, reader_dir);
        const Outcome done = reader.wait(30s);
        EXPECT_EQ(done.status, 0) << done.err;
        return read_file(out);
    }

    fs::path dir = test_support::make_temp_dir();
};

TEST_F(Transports, APtyAndATcpPortCarryExactlyTheBytesAFileRecords)
{
    const fs::path file = dir / "console.bin";
    auto args = kRun3s;
    args.insert(args.end(), {"--console", file.string()});
    ASSERT_EQ(ChildProcess(command(args), dir).wait().status, 0);
    const std::string recorded = read_file(file);
    ASSERT_TRUE(recorded.starts_with("Quindle routine!\r\n")) << recorded;

    // The LEDs asked for go to stderr, never into the serial stream.
    args = kRun3s;
    args.insert(args.end(), {"--console", "pty", "--leds"});
    ChildProcess on_pty(command(args), dir);
    const std::string path = announced(on_pty, std::regex("on (/dev/pts/[0-9]+): waiting for a program"));
    EXPECT_EQ(read_with_pyserial(path), recorded);
    const Outcome pty_run = on_pty.wait();
    EXPECT_EQ(pty_run.status, 0) << pty_run.err;
    EXPECT_TRUE(contains(pty_run.err, "LEDs D1 off  D2 on")) << pty_run.err;

    args = kRun3s;
    args.insert(args.end(), {"--console", "tcp:0"});
    ChildProcess on_tcp(command(args), dir);
    const std::uint16_t port = port_of(on_tcp);
    EXPECT_EQ(read_with_pyserial("socket://127.0.0.1:" + std::to_string(port)), recorded);
    EXPECT_EQ(on_tcp.wait().status, 0);
}

// The echo image answers each byte, reports its receive flags and status
// ('?': "F<RX full 0x40, RX empty 0x10> S<status>") and, for '#', waits for
// an overrun and answers with what the FIFO kept; the byte after an overrun
// carries its error bit ("[E8]").
TEST_F(Transports, ATcpClientDrivesAProgramThroughTheReceiveFifoToAnOverrun)
{
    const fs::path rom_log = dir / "rom.log";
    ChildProcess echo(command({"--speed", "max", "--stop-after", "60s", "--console", "tcp:0", "--rom-log",
                               "--trace-file", rom_log.string()},
                              UART_ECHO_ELF_PATH),
                      dir);
    {
        Client client(port_of(echo));
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.read_until("echo\r\n"), "echo\r\n");
        client.send("?");
        EXPECT_EQ(client.read_until("S0"), "F10 S0") << "the byte read, the FIFO empty again";
        client.send("a");
        EXPECT_EQ(client.read_until("a"), "a");
        client.send("#ABCDEFGHIJKLMNOPQRST");
        EXPECT_EQ(client.read_until("P"), "F40 S8:ABCDEFGHIJKLMNOP") << "full, overrun, the first sixteen kept";
        client.send("z");
        EXPECT_EQ(client.read_until("z"), "[E8]z");
        client.send("?");
        EXPECT_EQ(client.read_until("S0"), "F10 S0") << "the status cleared";
    }

    // Waiting for input, the program does not race ahead of the wall clock.
    std::this_thread::sleep_for(500ms);
    echo.send(SIGTERM);
    const Outcome run = echo.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "received 25 bytes, 4 lost to overrun")) << run.err;
    std::smatch simulated;
    ASSERT_TRUE(std::regex_search(run.err, simulated, std::regex("simulated time: ([0-9.]+) s"))) << run.err;
    EXPECT_LT(std::stod(simulated[1].str()), run.wall_seconds + 1.0) << run.err;
    const std::string log = read_file(rom_log);
    EXPECT_TRUE(contains(log, "ROM UARTCharGet(0x4000C000)")) << log;
    EXPECT_TRUE(contains(log, "ROM UARTCharGetNonBlocking(0x4000C000)")) << log;
}

// The interrupt echo image sleeps in WFI and answers each byte from the
// handler of its receive and receive timeout interrupts; asleep for input it
// keeps to the wall clock.
TEST_F(Transports, AReceiveInterruptEchoesTheBytesOfATcpClient)
{
    ChildProcess echo(command({"--speed", "max", "--stop-after", "60s", "--console", "tcp:0"},
                              INTERRUPT_IMAGES_DIR "/uart_irq_echo.elf"),
                      dir);
    {
        Client client(port_of(echo));
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.read_until("irq echo\r\n"), "irq echo\r\n");
        client.send("hello");
        EXPECT_EQ(client.read_until("hello"), "hello");
        client.send("x");
        EXPECT_EQ(client.read_until("x"), "x");
        client.send("0123456789abcdefghij");
        EXPECT_EQ(client.read_until("j"), "0123456789abcdefghij") << "at the FIFO's level, then on its timeout";
    }
    std::this_thread::sleep_for(500ms);
    echo.send(SIGTERM);
    const Outcome run = echo.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "received 26 bytes")) << run.err;
    EXPECT_TRUE(contains(run.err, "asleep until an interrupt")) << run.err;
    std::smatch simulated;
    ASSERT_TRUE(std::regex_search(run.err, simulated, std::regex("simulated time: ([0-9.]+) s"))) << run.err;
    EXPECT_LT(std::stod(simulated[1].str()), run.wall_seconds + 1.0) << run.err;
}

// With stdin at its end nothing more can come: a run that waited for it would
// never end, and the test's time-out would say so.
TEST_F(Transports, StdioFeedsTheProgramFromStdinAndEndsNoWaitAtItsEnd)
{
    const fs::path uart1 = dir / "uart1.txt";
    const std::string run_echo = "printf 'hi?' | '" BOARDSIM_PATH "' '" UART_ECHO_ELF_PATH
                                 "' --console stdio --speed max --stop-after 10s --uart 1=" + uart1.string();
    const Outcome run = test_support::run_program({"/bin/sh", "-c", run_echo}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "echo\r\nhiF10 S0");
    EXPECT_TRUE(fs::exists(uart1) && fs::is_empty(uart1)) << "UART1's line, which sent nothing";
    EXPECT_TRUE(contains(run.err, "  UART1: no baud rate")) << run.err;
}

TEST_F(Transports, ASignalWhileWaitingForAReaderEndsWithTheReport)
{
    for (const char* where : {"pty", "tcp:0"}) {
        SCOPED_TRACE(where);
        ChildProcess waiting(command({"--console", where}), dir);
        ASSERT_TRUE(waiting.wait_for_stderr("waiting for", 10s));
        waiting.send(SIGTERM);
        const Outcome run = waiting.wait();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, "cut short by SIGTERM before the run began")) << run.err;
    }
}

// One client at a time: a second is turned away; what the UART sends while
// none is connected (after the first) is dropped, as on a line nobody
// listens to.
TEST_F(Transports, ATcpPortServesOneClientAtATimeAndDropsWhatComesBetweenThem)
{
    ChildProcess paced(command({"--stop-after", "3.5s", "--console", "tcp:0"}), dir);
    const std::uint16_t port = port_of(paced);
    std::string first_got;
    {
        Client first(port);
        first_got = first.read_until("13:38:01 2018-11-24");
        Client second(port);
        EXPECT_EQ(second.read_until("never"), "") << "closed at once";
    }
    std::this_thread::sleep_for(1500ms);
    const std::string later_got = Client(port).read_until("13:38:03 2018-11-24");
    const Outcome run = paced.wait();
    EXPECT_EQ(run.status, 0) << run.err;

    EXPECT_EQ(first_got, "Quindle routine!\r\n\r13:38:01 2018-11-24");
    EXPECT_TRUE(later_got.ends_with("\r13:38:03 2018-11-24")) << later_got;
    EXPECT_FALSE(contains(later_got, "13:38:02")) << later_got;
    EXPECT_TRUE(contains(run.err, "turned a second client away")) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("bytes dropped while no client was connected"))) << run.err;
}

// A Unix-domain socket serves a client as the TCP port does; a socket an
// earlier run left at the path is replaced, and the run removes its own.
TEST_F(Transports, AUnixSocketServesAClientAndIsRemovedAtTheEnd)
{
    const fs::path socket_path = dir / "console.sock";
    {
        // What a run killed on the spot leaves: a socket file nobody listens on.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
        ASSERT_TRUE(fs::is_socket(socket_path));
    }
    ChildProcess echo(command({"--speed", "max", "--stop-after", "60s", "--console", "unix:" + socket_path.string()},
                              UART_ECHO_ELF_PATH),
                      dir);
    EXPECT_EQ(announced(echo, std::regex("on unix (.*): waiting for a client")), socket_path.string());
    {
        Client client(socket_path);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.read_until("echo\r\n"), "echo\r\n");
        client.send("a?");
        EXPECT_EQ(client.read_until("S0"), "aF10 S0");
    }
    echo.send(SIGTERM);
    const Outcome run = echo.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "received 2 bytes")) << run.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path))) << "the run's socket is removed";
}

TEST_F(Transports, TransportsThatCannotBeHadGetOneErrorLineAndLeaveNothingBehind)
{
    const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string in_use = "tcp:" + std::to_string(ntohs(address.sin_port));

    const fs::path outputs = dir / "outputs";
    fs::create_directories(outputs);
    const std::string vcd = (outputs / "run.vcd").string();
    const std::string missing = (outputs / "no-such-dir" / "line.txt").string();
    const fs::path notes = dir / "notes.txt";  // a file where a socket is asked for: left as it is
    std::ofstream(notes) << "keep me";
    const fs::path live = dir / "live.sock";  // a socket another program listens on
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un unix_address{};
    unix_address.sun_family = AF_UNIX;
    live.string().copy(unix_address.sun_path, sizeof unix_address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&unix_address), sizeof unix_address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--vcd", vcd, "--console", in_use}, "--console " + in_use + ": cannot listen on 127.0.0.1:"},
        {{"--vcd", vcd, "--uart", "3=" + in_use}, "Address already in use"},
        {{"--console", "tcp:65536"}, "--console tcp:65536: port '65536' is not a number from 0 to 65535"},
        {{"--console", "tcp:-1"}, "port '-1' is not a number"},
        {{"--console", "tcp:"}, "port '' is not a number"},
        {{"--uart", "2=tcp:99999"}, "--uart 2=tcp:99999: port '99999'"},
        {{"--uart", "8=pty"}, "--uart: '8=pty' is not N=WHERE with N from 1 to 7"},
        {{"--uart", "pty"}, "is not N=WHERE"},
        {{"--uart", "1=pty", "--uart", "1=tcp:0"}, "--uart 1= is given twice"},
        {{"--vcd", vcd, "--console", missing}, "cannot write the console to " + missing},
        {{"--vcd", vcd, "--uart", "2=" + missing}, "cannot write the UART2 line to " + missing},
        {{"--console", "stdio", "--vcd", "-"}, "cannot both go to stdout"},
        {{"--uart", "1=-"}, "the console and the UART1 line cannot both go to stdout"},
        {{"--vcd", vcd, "--console", "udp:5000"},
         "--console udp:5000: no transport 'udp:' (there are -, stdio, pty, tcp:PORT and unix:PATH); for a file of "
         "that name, write ./udp:5000"},
        {{"--console", "telnet:5000"}, "no transport 'telnet:'"},
        {{"--uart", "2=tcp-connect:5000"}, "--uart 2=tcp-connect:5000: no transport 'tcp-connect:'"},
        {{"--console", "unix:"}, "--console unix:: a unix socket needs a path"},
        {{"--vcd", vcd, "--console", "unix:" + notes.string()},
         "cannot listen on " + notes.string() + ": something that is not a socket is there"},
        {{"--console", "unix:" + dir.string() + "/" + std::string(120, 's')}, "longer than a socket's 107 bytes"},
        {{"--uart", "4=unix:" + live.string()}, "another program listens on that socket"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& arg : c.args) label += arg + " ";
        SCOPED_TRACE(label);
        auto args = kRun3s;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = ChildProcess(command(args), dir).wait();
        EXPECT_EQ(run.status, 2);
        const auto lines = lines_of(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_TRUE(lines[0].starts_with("boardsim: error: ")) << lines[0];
        EXPECT_TRUE(contains(lines[0], c.error)) << lines[0];
        EXPECT_TRUE(fs::is_empty(outputs)) << "something was left behind";
    }
    ::close(busy);
    ::close(listening);
    EXPECT_EQ(read_file(notes), "keep me");
}

}  // namespace
