// The gdb server driven packet by packet by a small client of the test's own,
// with the real firmware image on a server thread: the reset state, memory,
// breakpoints and stepping, Ctrl-C, faults, bad input and the session's end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/gdb_server.hpp"
#include "harness/harness.hpp"

namespace boardsim {
namespace {

using sim::Reg;

std::uint8_t checksum(std::string_view payload)
{
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<std::uint8_t>(c);
    return static_cast<std::uint8_t>(sum);
}

std::string frame(std::string_view payload) { return fmt::format("${}#{:02x}", payload, checksum(payload)); }

// Little-endian hex as the protocol carries words.
std::string word_hex(std::uint32_t value)
{
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                       value >> 24);
}

std::uint32_t word_of(std::string_view hex, std::size_t index = 0)
{
    std::uint32_t value = 0;
    for (int byte = 3; byte >= 0; --byte) {
        value = (value << 8) | std::stoul(std::string(hex.substr(8 * index + 2 * byte, 2)), nullptr, 16);
    }
    return value;
}

// Text as the hex of its bytes (a monitor command).
std::string text_hex(std::string_view text)
{
    std::string hex;
    for (char c : text) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return hex;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The pc a "T" stop reply carries ("...0f:<pc>;").
std::uint32_t stop_pc(std::string_view reply)
{
    const std::size_t at = reply.find("0f:");
    return at == std::string_view::npos ? 0 : word_of(reply.substr(at + 3, 8));
}

// The debugger's end of the connection.
class RspClient {
public:
    explicit RspClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        timeval timeout{10, 0};  // a server that does not answer fails the test instead of hanging it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int yes = 1;  // as gdb does: each small packet at once
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot connect to the server on port " << port;
        }
    }
    ~RspClient() { close(); }
    RspClient(const RspClient&) = delete;
    RspClient& operator=(const RspClient&) = delete;

    void close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void send_raw(std::string_view bytes)
    {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }

    // nullopt when the server closed the connection or said nothing in time.
    std::optional<char> read_byte()
    {
        char byte = 0;
        if (::recv(fd_, &byte, 1, 0) != 1) return std::nullopt;
        return byte;
    }

    // The next packet's payload, acknowledged.
    std::string read_packet()
    {
        std::optional<char> byte;
        while ((byte = read_byte()) && *byte != '$') {
        }
        std::string payload;
        while ((byte = read_byte()) && *byte != '#') payload += *byte;
        std::string sum;
        for (int i = 0; i < 2 && (byte = read_byte()); ++i) sum += *byte;
        EXPECT_EQ(sum, fmt::format("{:02x}", checksum(payload))) << "packet " << payload;
        send_raw("+");
        return payload;
    }

    // Sends a packet and returns the reply, skipping console ("O") packets.
    std::string command(std::string_view payload)
    {
        send_raw(frame(payload));
        EXPECT_EQ(read_byte(), '+') << "no ack for " << payload;
        return reply();
    }

    // The next reply; console ("O") packets before it are kept for console().
    std::string reply()
    {
        std::string packet = read_packet();
        while (packet.starts_with('O') && packet != "OK") {
            for (std::size_t at = 1; at + 1 < packet.size(); at += 2) {
                console_ += static_cast<char>(std::stoi(packet.substr(at, 2), nullptr, 16));
            }
            packet = read_packet();
        }
        return packet;
    }

    // What the server wrote on gdb's console since the last look.
    std::string console() { return std::exchange(console_, {}); }

private:
    int fd_;
    std::string console_;
};

// A server on a free port with the real image, serving on its own thread, and
// a client connected to it.
struct Session {
    explicit Session(sim::MachineConfig config = {}, GdbSettings settings = {})
        : machine(sim::Machine::load_firmware(sim::Harness::default_image()), config),
          server(machine, 0, std::move(settings))
    {
    }

    sim::Machine machine;
    GdbServer server;
    std::future<GdbServer::Result> result = std::async(std::launch::async, [this] { return server.serve(); });
    RspClient client{server.port()};

    std::uint32_t symbol(std::string_view name) const { return machine.firmware().find(name).value(); }

    // Waits for the server to end the session (the client goes first, which
    // ends a session still open).
    GdbServer::Result end()
    {
        client.close();
        return result.get();
    }
};

class GdbServerTest : public ::testing::Test {
protected:
    std::string command(std::string_view payload) { return session.client.command(payload); }
    std::uint32_t symbol(std::string_view name) const { return session.symbol(name); }
    std::uint32_t pc() { return word_of(command("pf")); }

    Session session;
};

TEST_F(GdbServerTest, DescribesTheTargetAndShowsTheResetState)
{
    const std::string supported = command("qSupported:multiprocess+;swbreak+;xmlRegisters=arm");
    EXPECT_NE(supported.find("PacketSize=4000"), std::string::npos) << supported;
    EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos) << supported;
    const std::string description = command("qXfer:features:read:target.xml:0,3fff");
    EXPECT_TRUE(description.starts_with("l<?xml")) << description;
    for (const char* feature : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.vfp", "org.gnu.gdb.arm.m-system"}) {
        EXPECT_TRUE(contains(description, feature)) << feature;
    }
    EXPECT_EQ(command("qXfer:features:read:target.xml:0,10"), "m" + description.substr(1, 16));
    EXPECT_EQ(command("qXfer:features:read:target.xml:10000,100"), "l");
    EXPECT_EQ(command("qXfer:features:read:target.xml:0,0"), "l") << "no data asked for";
    EXPECT_EQ(command("qXfer:features:read:target.xml:10,0"), "l");
    EXPECT_NE(supported.find("qXfer:memory-map:read+"), std::string::npos) << supported;
    const std::string map = command("qXfer:memory-map:read::0,3fff");
    EXPECT_TRUE(map.starts_with("l<?xml")) << map;
    for (const char* region : {R"(<memory type="ram" start="0x00000000" length="0x100000"/>)",
                               R"(<memory type="rom" start="0x01000000" length="0x10000"/>)",
                               R"(<memory type="ram" start="0x20000000" length="0x40000"/>)"}) {
        EXPECT_TRUE(contains(map, region)) << region << " in " << map;
    }
    EXPECT_EQ(command("qXfer:memory-map:read::10,10"), "m" + map.substr(17, 16));

    EXPECT_TRUE(command("?").starts_with("T05"));
    const std::string registers = command("g");
    // The core registers, d0-d15 (two words each), fpscr and the six special registers.
    ASSERT_EQ(registers.size(), (17u + 2 * 16 + 1 + 6) * 8);
    EXPECT_EQ(word_of(registers, 13), 0x20000100u);
    EXPECT_EQ(word_of(registers, 15), symbol("ResetISR"));
    EXPECT_EQ(pc(), symbol("ResetISR"));

    const std::string vectors = command("m0,8");
    EXPECT_EQ(word_of(vectors, 0), 0x20000100u);
    EXPECT_EQ(word_of(vectors, 1), symbol("ResetISR") | 1);
    // A peripheral register, read through the bus: the device class of SYSCTL_DEVICE_ID0.
    EXPECT_EQ(word_of(command("m400fe000,4")) & 0x70FF0000, 0x100A0000u);
}

TEST_F(GdbServerTest, StopsAtABreakpointAndStepsOn)
{
    EXPECT_EQ(command(fmt::format("Z0,{:x},2", symbol("main"))), "OK");
    const std::string stop = command("c");
    EXPECT_TRUE(stop.starts_with("T05")) << stop;
    EXPECT_EQ(stop_pc(stop), symbol("main"));
    EXPECT_EQ(pc(), symbol("main"));

    // One instruction on: main does not begin with a branch.
    const std::string stepped = command("s");
    EXPECT_TRUE(stepped.starts_with("T05")) << stepped;
    const std::uint32_t length = stop_pc(stepped) - symbol("main");
    EXPECT_TRUE(length == 2 || length == 4) << length;
    EXPECT_EQ(pc(), stop_pc(stepped));

    EXPECT_EQ(command("qRcmd,7265736574"), "OK");  // monitor reset
    EXPECT_EQ(pc(), symbol("ResetISR"));
}

// gdb's numbers: r0-r12, sp, lr, pc, xpsr (0-0x10), d0-d15 (0x11-0x20, each
// the pair s2n, s2n+1, low word first), fpscr (0x21), msp, psp, primask,
// basepri, faultmask, control (0x22-0x27).
TEST_F(GdbServerTest, ReadsAndWritesTheFloatingPointAndSpecialRegisters)
{
    sim::Machine& machine = session.machine;
    const std::string d1 = word_hex(0x3FC00000) + word_hex(0xC0000000);  // s2 = 1.5f, s3 = -2.0f
    EXPECT_EQ(command("P12=" + d1), "OK");
    EXPECT_EQ(machine.reg(Reg::S2), 0x3FC00000u);
    EXPECT_EQ(machine.reg(Reg::S3), 0xC0000000u);
    EXPECT_EQ(command("p12"), d1);

    struct Case {
        unsigned number;
        Reg reg;
        std::uint32_t value;
    };
    for (const Case c : {Case{0x21, Reg::FPSCR, 0x03C00000}, Case{0x23, Reg::PSP, 0x20000080},
                         Case{0x24, Reg::PRIMASK, 1}, Case{0x25, Reg::BASEPRI, 0xE0}, Case{0x26, Reg::FAULTMASK, 1}}) {
        EXPECT_EQ(command(fmt::format("P{:x}={}", c.number, word_hex(c.value))), "OK") << c.number;
        EXPECT_EQ(machine.reg(c.reg), c.value) << c.number;
        EXPECT_EQ(word_of(command(fmt::format("p{:x}", c.number))), c.value) << c.number;
    }
    EXPECT_EQ(word_of(command("p22")), 0x20000100u) << "msp: the stack in use";
    EXPECT_EQ(word_of(command("p27")), 0u) << "control";

    // A G with a new sp: the msp it carries (the old value) must not undo it.
    std::string registers = command("g");
    registers.replace(8 * 13, 8, word_hex(0x200000F0));
    registers.replace(8 * 17, 8, word_hex(0x40490FDB));  // s0 = pi
    EXPECT_EQ(command("G" + registers), "OK");
    EXPECT_EQ(machine.reg(Reg::SP), 0x200000F0u);
    EXPECT_EQ(machine.reg(Reg::MSP), 0x200000F0u);
    EXPECT_EQ(machine.reg(Reg::S0), 0x40490FDBu);
    registers.replace(8 * 17 + 16 * 16 + 8, 8, word_hex(0x200000F0));  // msp, which banks sp
    EXPECT_EQ(command("g"), registers);
}

// monitor reset (and reset halt) puts the board back as at power-on with the
// core halted at the reset vector; help lists the commands; anything else is
// answered in words, not with a protocol error.
TEST_F(GdbServerTest, AnswersMonitorCommands)
{
    EXPECT_EQ(command(fmt::format("Z0,{:x},2", symbol("main"))), "OK");
    struct Case {
        std::string command;
        std::string said;
        bool resets;
    };
    const Case cases[] = {
        {"reset", "boardsim: reset; the core is halted at ResetISR", true},
        {"reset halt", "boardsim: reset; the core is halted at ResetISR", true},
        {"help", "  reset halt", false},
        {"", "boardsim monitor commands:", false},
        {"frobnicate", "boardsim: no monitor command 'frobnicate' (monitor help lists them)", false},
    };
    for (const Case& c : cases) {
        if (pc() != symbol("main")) {
            EXPECT_EQ(stop_pc(command("c")), symbol("main"));
        }
        EXPECT_NE(session.machine.now().count(), 0);
        EXPECT_EQ(command("qRcmd," + text_hex(c.command)), "OK") << c.command;
        EXPECT_TRUE(contains(session.client.console(), c.said)) << c.command;
        EXPECT_EQ(pc(), symbol(c.resets ? "ResetISR" : "main")) << c.command;
        EXPECT_EQ(session.machine.now().count() == 0, c.resets) << c.command;
    }
}

// In extended mode a kill leaves the session open and the image ended until
// gdb runs it again from reset (vRun, or R, which has no reply).
TEST_F(GdbServerTest, RunsTheImageAgainAfterAKillInExtendedMode)
{
    EXPECT_EQ(command("!"), "OK");
    EXPECT_EQ(command(fmt::format("Z0,{:x},2", symbol("main"))), "OK");
    EXPECT_EQ(stop_pc(command("c")), symbol("main"));
    EXPECT_EQ(command("vKill;a410"), "OK");
    EXPECT_EQ(command("?"), "X09") << "the image is gone";
    EXPECT_EQ(command("qfThreadInfo"), "l");
    EXPECT_EQ(command("c"), "X09");

    const std::string run = command("vRun;");
    EXPECT_TRUE(run.starts_with("T05")) << run;
    EXPECT_EQ(stop_pc(run), symbol("ResetISR"));
    EXPECT_EQ(command("qfThreadInfo"), "m1");
    EXPECT_EQ(stop_pc(command("c")), symbol("main"));

    for (const char* packet : {"R00", "k"}) {  // neither has a reply
        session.client.send_raw(frame(packet));
        EXPECT_EQ(session.client.read_byte(), '+');
    }
    EXPECT_EQ(command("?"), "X09");
    const GdbServer::Result result = session.end();
    EXPECT_EQ(result.end, SessionEnd::Disconnected);
    EXPECT_EQ(result.stop.reason, sim::StopReason::Killed);
    EXPECT_EQ(result.stop.pc, symbol("ResetISR")) << "killed after the restart";
}

// A debugger's reads of the register spaces: each word as its block answers,
// a word the bus refuses (no block there, a block not clocked yet) as 0 so
// that the rest still reads; nothing goes into the guest log or the trace.
// A read ends only where nothing is mapped.
TEST_F(GdbServerTest, ReadsRegisterSpacesWordByWordWithoutTouchingTheRun)
{
    session.machine.set_trace(true);
    const std::string sysctl = command("m400fe000,20");  // DEVICE_ID0, then words the model does not decode
    ASSERT_EQ(sysctl.size(), 64u) << sysctl;
    EXPECT_EQ(word_of(sysctl, 0) & 0x70FF0000, 0x100A0000u);
    EXPECT_EQ(sysctl.substr(8), std::string(56, '0'));
    EXPECT_EQ(command("m4000c000,10"), std::string(32, '0')) << "UART0, its clock still off";
    const std::string across = command("m400fdff8,10");  // no block, then SYSCTL
    ASSERT_EQ(across.size(), 32u) << across;
    EXPECT_EQ(across.substr(0, 16), std::string(16, '0'));
    EXPECT_EQ(word_of(across, 2) & 0x70FF0000, 0x100A0000u);
    EXPECT_EQ(command("m2003fffc,8").size(), 8u) << "the end of SRAM, not the nothing after it";

    EXPECT_TRUE(session.machine.guest_log().notes().empty());
    EXPECT_TRUE(session.machine.trace().empty());
}

// Several breakpoints: the core must stop at each in turn with the registers
// a plain run to the same address gives, in the delay loop too, whether the
// core runs every instruction or skips delay loops in one step.
class SeveralBreakpoints : public ::testing::TestWithParam<bool> {};

TEST_P(SeveralBreakpoints, StopAtEachWithTheRegistersOfAPlainRun)
{
    sim::MachineConfig config;
    config.fast_delay = config.skip_polls = GetParam();
    Session session(config);
    RspClient& client = session.client;
    const char* const kInOrder[] = {"main", "SysCtlClockFreqSet", "GPIOPinWrite", "SysCtlDelay"};
    for (const char* name : kInOrder) {
        EXPECT_EQ(client.command(fmt::format("Z0,{:x},2", session.symbol(name))), "OK");
    }

    sim::Harness plain(config);
    for (const char* name : kInOrder) {
        EXPECT_EQ(stop_pc(client.command("c")), session.symbol(name));
        plain.run_until(name);
        const std::string registers = client.command("g");
        for (unsigned i = 0; i < 17; ++i) {
            EXPECT_EQ(word_of(registers, i), plain.reg(static_cast<Reg>(i))) << name << ", register " << i;
        }
    }
    // The loop branches back to its first instruction, the breakpoint.
    EXPECT_EQ(stop_pc(client.command("c")), session.symbol("SysCtlDelay"));
    EXPECT_EQ(word_of(client.command("p0")), plain.reg(Reg::R0) - 1);

    EXPECT_EQ(client.command(fmt::format("z0,{:x},2", session.symbol("SysCtlDelay"))), "OK");
    EXPECT_EQ(stop_pc(client.command("c")), session.symbol("GPIOPinWrite"));
}

INSTANTIATE_TEST_SUITE_P(GdbServer, SeveralBreakpoints, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SkippingLoops" : "EveryInstruction"; });

TEST_F(GdbServerTest, WritesRegistersAndMemory)
{
    EXPECT_EQ(command("P0=efbeadde"), "OK");
    EXPECT_EQ(command("p0"), "efbeadde");

    std::string registers = command("g");
    registers.replace(8 * 12, 8, word_hex(0x12345678));
    EXPECT_EQ(command("G" + registers), "OK");
    EXPECT_EQ(word_of(command("pc")), 0x12345678u);

    EXPECT_EQ(command("M20001000,4:01020304"), "OK");
    EXPECT_EQ(command("m20001000,4"), "01020304");
    EXPECT_EQ(command("m20001001,2"), "0203");
}

TEST_F(GdbServerTest, CtrlCInterruptsARun)
{
    session.client.send_raw(frame("c"));
    EXPECT_EQ(session.client.read_byte(), '+');
    session.client.send_raw("\x03");
    const std::string stop = session.client.reply();
    EXPECT_TRUE(stop.starts_with("T02")) << stop;
    EXPECT_EQ(stop_pc(stop), pc());
}

// A fault ends in the HardFault handler's branch-to-self (SIGSEGV, explained
// on gdb's console); thread code in a branch-to-self is a plain stop.
TEST_F(GdbServerTest, ReportsAFaultAndABranchToSelfAsStops)
{
    EXPECT_EQ(command("Pf=" + word_hex(0x30000000)), "OK");  // nothing there to fetch
    session.client.send_raw(frame("c"));
    EXPECT_EQ(session.client.read_byte(), '+');
    const std::string explanation = session.client.read_packet();
    EXPECT_TRUE(explanation.starts_with("O")) << explanation;
    const std::string fault = session.client.reply();
    EXPECT_TRUE(fault.starts_with("T0b")) << fault;
    EXPECT_EQ(stop_pc(fault), symbol("FaultISR"));

    EXPECT_EQ(command("M20001000,2:fee7"), "OK");  // b .
    EXPECT_EQ(command("Pf=" + word_hex(0x20001000)), "OK");
    EXPECT_EQ(command("P10=" + word_hex(0x01000000)), "OK");  // xpsr: back in thread mode
    const std::string halted = command("c");
    EXPECT_TRUE(halted.starts_with("T05")) << halted;
    EXPECT_EQ(stop_pc(halted), 0x20001000u);
}

TEST_F(GdbServerTest, AnswersBadInputAndCarriesOn)
{
    session.client.send_raw("$g#00");
    EXPECT_EQ(session.client.read_byte(), '-');
    session.client.send_raw("$m0,4$m0,4#" + fmt::format("{:02x}", checksum("m0,4")));  // first frame cut off
    EXPECT_EQ(session.client.read_byte(), '+');
    EXPECT_EQ(word_of(session.client.reply()), 0x20000100u);

    struct Case {
        std::string packet;
        std::string reply;
    };
    const Case cases[] = {
        {"mzz,4", "E03"},
        {"m0", "E03"},
        {"m30000000,4", "E01"},            // unmapped
        {"m3ffffffc,8", "E01"},            // runs into the peripherals
        {"m400fe001,4", "E01"},            // peripherals: whole words only
        {"m0,10000", "E02"},               // more than a packet holds
        {std::string(0x4001, 'x'), "E02"}, // packet larger than PacketSize
        {"p99", "E03"},
        {"G00", "E03"},
        {"M20000000,4:zz", "E03"},
        {"Z0,zz,2", "E03"},
        {"p28", "E03"},               // one past control
        {"P12=01020304", "E03"},      // d1 takes two words
        {"qRcmd,7", "E03"},
        {"Czz", "E03"},
        {"s1;zz", "E03"},
        {"Z2,20000000,0", "E03"},      // a watchpoint of no bytes
        {"Z3,ffffffff,4", "E03"},      // beyond the address space
        {"Z5,20000000,4", ""},         // no such kind
        {"vCont?", ""},
        {"qNonsense", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(command(c.packet), c.reply) << c.packet.substr(0, 20);
    EXPECT_EQ(pc(), symbol("ResetISR"));
}

// The session's end, and what the report will say: a kill is a kill, a
// connection closed without a word says so.
TEST(GdbServerSession, EndsOnKillDetachOrDisconnect)
{
    struct Case {
        const char* packet;  // nullptr: the client just goes
        bool replied;
        SessionEnd end;
        std::optional<sim::StopReason> reason;
    };
    using sim::StopReason;
    for (const Case c : {Case{"k", false, SessionEnd::Killed, StopReason::Killed},
                         Case{"vKill;a410", true, SessionEnd::Killed, StopReason::Killed},
                         Case{"D", true, SessionEnd::Detached, std::nullopt},
                         Case{nullptr, false, SessionEnd::Disconnected, StopReason::Interrupted}}) {
        SCOPED_TRACE(c.packet ? c.packet : "disconnect");
        Session session;
        if (c.packet) {
            session.client.send_raw(frame(c.packet));
            EXPECT_EQ(session.client.read_byte(), '+');
            if (c.replied) {
                EXPECT_EQ(session.client.reply(), "OK");
            }
            EXPECT_EQ(session.client.read_byte(), std::nullopt) << "the server closes the connection";
        }
        const GdbServer::Result result = session.end();
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.stop.pc, session.symbol("ResetISR"));
        if (c.reason) {
            EXPECT_EQ(result.stop.reason, *c.reason) << result.stop.report();
        }
        if (!c.packet) {
            EXPECT_TRUE(contains(result.stop.report(), "gdb's connection closed")) << result.stop.report();
        }
    }
}

// The run ends at the time limit where a run without gdb ends: gdb reads why
// on its console and that the image exited, and it stays ended. The
// observer hears each stop, and where each continue starts and each slice.
TEST(GdbServerSession, EndsTheRunAtItsTimeLimitAsARunWithoutGdbDoes)
{
    using namespace std::chrono_literals;
    const sim::SimTime limit = 5ms;
    std::mutex lock;
    std::vector<RunPoint> points;
    const auto observe = [&](sim::Machine&, RunPoint point) {
        const std::lock_guard guard(lock);
        points.push_back(point);
    };
    Session session({}, GdbSettings{observe, limit});
    EXPECT_TRUE(session.client.command("s").starts_with("T05"));
    EXPECT_EQ(session.client.command("c"), "W00");
    EXPECT_TRUE(contains(session.client.console(), "stopped: time limit reached"));
    EXPECT_EQ(session.client.command("c"), "W00");
    EXPECT_EQ(session.client.command("?"), "W00");
    const GdbServer::Result result = session.end();

    sim::Machine plain(sim::Machine::load_firmware(sim::Harness::default_image()));
    sim::Machine::RunLimits limits;
    limits.max_time = limit;
    const sim::StopInfo expected = plain.run(limits);
    EXPECT_EQ(result.end, SessionEnd::Disconnected);
    EXPECT_EQ(result.stop.reason, sim::StopReason::TimeLimit);
    EXPECT_EQ(result.stop.time, expected.time);
    EXPECT_EQ(result.stop.instructions, expected.instructions);
    EXPECT_EQ(result.stop.pc, expected.pc);

    const std::lock_guard guard(lock);
    ASSERT_GE(points.size(), 4u);
    EXPECT_EQ(points[0], RunPoint::Stopped) << "the step";
    EXPECT_EQ(points[1], RunPoint::Starting);
    EXPECT_EQ(points.back(), RunPoint::Stopped);
    EXPECT_GE(std::count(points.begin(), points.end(), RunPoint::BetweenSlices), 3);
}

}  // namespace
}  // namespace boardsim
