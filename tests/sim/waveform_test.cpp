// The VCD writer: the exact text of a short dump, the merge of several wires
// in time order, levels that do not change, the frame layouts of the UART's
// transmit line, and the dump of a real run read back and decoded.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <unistd.h>

#include "child_process.hpp"
#include "cli/waveform.hpp"
#include "harness/harness.hpp"

namespace {

using boardsim::PinWire;
using boardsim::UartTxWire;
using boardsim::Wire;
using sim::GpioPort;
using sim::SimTime;
using sim::Uart;
using namespace std::chrono_literals;

using PinEvent = GpioPort::PinEvent;

constexpr Uart::FrameFormat k8N1{8, Uart::Parity::None, 1};
// 115200 baud from 120 MHz: 16 * (65 + 7/64) clocks of 8.333 ns.
constexpr SimTime kBit115200{8'681'250};

std::string dump(const std::vector<Wire>& wires, std::optional<SimTime> end = std::nullopt,
                 SimTime resolution = SimTime{1})
{
    std::ostringstream out;
    boardsim::write_vcd(out, wires, end, resolution);
    return out.str();
}

// ---- Reading a dump back -------------------------------------------------------

struct Change {
    SimTime time;
    std::string wire;
    bool level;
};

struct Dump {
    std::vector<std::string> wires;  // in declaration order
    std::vector<Change> changes;     // the $dumpvars levels first, at time 0
};

// Reads the subset of VCD the writer produces; fails the test where a time
// does not increase or a change names a wire that was not declared.
Dump parse(const std::string& text)
{
    Dump result;
    std::map<std::string, std::string> names;  // identifier code -> wire name
    std::istringstream in(text);
    std::string token;
    std::optional<SimTime> time;
    while (in >> token) {
        if (token == "$var") {
            std::string type, width, code, name, end;
            in >> type >> width >> code >> name >> end;
            EXPECT_EQ(type + width + end, "wire1$end") << name;
            names[code] = name;
            result.wires.push_back(name);
        } else if (token.starts_with('#')) {
            const SimTime next{std::stoll(token.substr(1))};
            if (time) {
                EXPECT_GT(next, *time) << "times must increase";
            }
            time = next;
        } else if (token.starts_with('0') || token.starts_with('1')) {
            const auto name = names.find(token.substr(1));
            EXPECT_NE(name, names.end()) << "undeclared wire in " << token;
            EXPECT_TRUE(time.has_value()) << token << " before the first time";
            if (name != names.end() && time)
                result.changes.push_back({*time, name->second, token[0] == '1'});
        } else if (token.starts_with('$') && token != "$end" && token != "$dumpvars" &&
                   token != "$enddefinitions" && token != "$upscope") {
            while (in >> token && token != "$end") {}  // $version, $timescale, $scope
        }
    }
    return result;
}

// One wire's changes from a dump.
class Trace {
public:
    Trace(const Dump& dump, const std::string& wire)
    {
        for (const auto& change : dump.changes)
            if (change.wire == wire) changes_.push_back(change);
    }
    const std::vector<Change>& changes() const { return changes_; }

    bool level_at(SimTime time) const
    {
        bool level = false;
        for (const auto& change : changes_) {
            if (change.time > time) break;
            level = change.level;
        }
        return level;
    }

private:
    std::vector<Change> changes_;
};

// The bytes of an 8N1 line, each bit sampled in its middle.
std::string decode_8n1(const Trace& line, SimTime bit)
{
    std::string bytes;
    SimTime resume{0};
    for (const auto& change : line.changes()) {
        if (change.level || change.time < resume) continue;
        const SimTime start = change.time;
        unsigned value = 0;
        for (unsigned i = 0; i < 8; ++i)
            value |= unsigned{line.level_at(start + bit * (i + 1) + bit / 2)} << i;
        EXPECT_TRUE(line.level_at(start + bit * 9 + bit / 2)) << "stop bit at " << start.count();
        bytes.push_back(static_cast<char>(value));
        resume = start + bit * 9 + bit / 2;
    }
    return bytes;
}

// ---- The text -------------------------------------------------------------------

// An LED goes on, a byte 'A' at 8N1 goes out, the LED goes off on one of the
// byte's edges. 'A' = 0x41 is, least significant bit first, 1 0 0 0 0 0 1 0:
// edges at bits 0 (start), 1, 2, 7, 8 and 9 (stop).
TEST(WaveformText, HeaderInitialLevelsAndChangesExactly)
{
    const SimTime start{2'000'000};
    const std::vector<PinEvent> leds = {{SimTime{1'000'000}, 0, true},
                                        {SimTime{19'362'500}, 0, false}};
    const std::vector<Uart::TxByte> bytes = {{start, start + 10 * kBit115200, 0x41}};
    const std::vector<Wire> wires = {PinWire{"PN0", leds, 0, false},
                                     PinWire{"PN1", leds, 1, false},
                                     UartTxWire{"UART0_TX", bytes, k8N1}};

    EXPECT_EQ(dump(wires, SimTime{100'000'000}),
              "$version boardsim $end\n"
              "$timescale 1 ps $end\n"
              "$scope module board $end\n"
              "$var wire 1 ! PN0 $end\n"
              "$var wire 1 \" PN1 $end\n"
              "$var wire 1 # UART0_TX $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n"
              "#0\n$dumpvars\n0!\n0\"\n1#\n$end\n"
              "#1000000\n1!\n"
              "#2000000\n0#\n"
              "#10681250\n1#\n"
              "#19362500\n0!\n0#\n"
              "#62768750\n1#\n"
              "#71450000\n0#\n"
              "#80131250\n1#\n"
              "#100000000\n");
}

// Two ports and a line interleave; within one time the wires keep their
// declared order.
TEST(WaveformText, MergesWiresInTimeOrder)
{
    const std::vector<PinEvent> port_n = {{10ns, 1, true}, {40ns, 1, false}, {40ns, 0, true}};
    const std::vector<PinEvent> port_f = {{5ns, 4, true}, {30ns, 4, false}, {40ns, 4, true}};
    const std::vector<Uart::TxByte> bytes = {{20ns, 120ns, 0xFF}};  // 10 ns bits
    const std::vector<Wire> wires = {PinWire{"PN0", port_n, 0, false},
                                     PinWire{"PN1", port_n, 1, false},
                                     PinWire{"PF4", port_f, 4, false},
                                     UartTxWire{"UART0_TX", bytes, k8N1}};

    const Dump parsed = parse(dump(wires));

    std::vector<std::string> order;
    for (const auto& c : parsed.changes)
        order.push_back(fmt::format("{} {}={}", c.time.count() / 1000, c.wire, int{c.level}));
    EXPECT_EQ(order, (std::vector<std::string>{
                         "0 PN0=0", "0 PN1=0", "0 PF4=0", "0 UART0_TX=1", "5 PF4=1", "10 PN1=1",
                         "20 UART0_TX=0", "30 PF4=0", "30 UART0_TX=1", "40 PN0=1", "40 PN1=0",
                         "40 PF4=1"}));
}

// Records that leave a level as it was write nothing: not the wire, and not
// the time if no other wire changes then. A change at time 0 is the initial level.
TEST(WaveformText, UnchangedLevelsWriteNoEntry)
{
    const std::vector<PinEvent> events = {
        {0ns, 1, true},                      // PN1 starts high
        {50ns, 0, false},                    // PN0 already low
        {60ns, 0, true}, {60ns, 0, false},   // a pulse of no width
        {70ns, 0, true}, {80ns, 1, true}};   // PN1 already high
    // Back to back: the stop bit of the first byte runs into the start bit of
    // the second; 0xFF leaves the line high from bit 1 on.
    const std::vector<Uart::TxByte> bytes = {{100ns, 200ns, 0xFF}, {200ns, 300ns, 0xFF}};
    const std::vector<Wire> wires = {PinWire{"PN0", events, 0, false},
                                     PinWire{"PN1", events, 1, false},
                                     UartTxWire{"UART0_TX", bytes, k8N1}};

    const std::string text = dump(wires, 300ns);
    EXPECT_EQ(text.substr(text.find("#0\n")),
              "#0\n$dumpvars\n0!\n1\"\n1#\n$end\n"
              "#70000\n1!\n"
              "#100000\n0#\n#110000\n1#\n"
              "#200000\n0#\n#210000\n1#\n"
              "#300000\n");
}

TEST(WaveformText, RefusesBadNamesAndRecordsThatGoBack)
{
    const std::vector<PinEvent> none;
    for (const auto& [first, second] : {std::pair{"", "PN1"}, std::pair{"LED 0", "PN1"},
                                        std::pair{"PN0", "PN0"}}) {
        std::ostringstream out;
        const std::vector<Wire> wires = {PinWire{first, none, 0, false},
                                         PinWire{second, none, 1, false}};
        EXPECT_THROW(boardsim::write_vcd(out, wires), std::invalid_argument)
            << first << ", " << second;
        EXPECT_EQ(out.str(), "") << first << ", " << second;
    }

    const std::vector<PinEvent> backwards = {{20ns, 0, true}, {10ns, 0, false}};
    std::ostringstream out;
    EXPECT_THROW(boardsim::write_vcd(out, std::vector<Wire>{PinWire{"PN0", backwards, 0, false}}),
                 std::invalid_argument);
}

// Each edge goes to the nearest step of the resolution; of several edges of
// one wire in one step the last decides.
TEST(WaveformText, EdgesAreRoundedToTheStepsOfTheResolution)
{
    const std::vector<PinEvent> events = {
        {1400ns, 0, true},                       // step 1
        {2600ns, 1, true},                       // step 3
        {5200ns, 0, false}, {5400ns, 0, true},   // a pulse within step 5: no change
        {7499ns, 1, false}, {7500ns, 0, false}}; // steps 7 and 8 (halves round up)
    const std::vector<Wire> wires = {PinWire{"PN0", events, 0, false}, PinWire{"PN1", events, 1, false}};
    const std::string text = dump(wires, 10us, 1us);
    EXPECT_TRUE(text.starts_with("$version boardsim $end\n$timescale 1 us $end\n")) << text;
    EXPECT_EQ(text.substr(text.find("#0\n")),
              "#0\n$dumpvars\n0!\n0\"\n$end\n#1\n1!\n#3\n1\"\n#7\n0\"\n#8\n0!\n#10\n");

    for (const auto step : {SimTime{3'000'000}, SimTime{7}, SimTime{1'000'000'000'000'000}}) {
        EXPECT_THROW(boardsim::VcdWriter({}, step), std::invalid_argument) << step.count();
    }
}

// Written in pieces as a run goes, a dump is the same text as written in one
// go, whatever the pieces.
TEST(WaveformText, StreamedInPiecesIsTheSameTextAsWrittenInOneGo)
{
    std::mt19937 random(2024);
    std::vector<PinEvent> events;
    for (SimTime time{0}; events.size() < 3000;) {
        time += SimTime{std::uniform_int_distribution<std::int64_t>(0, 3'000'000)(random)};
        events.push_back({time, static_cast<unsigned>(random() % 3), random() % 2 == 1});
    }
    const SimTime end = events.back().time + 1us;
    for (const auto resolution : {SimTime{1}, SimTime{1'000'000}}) {
        SCOPED_TRACE(resolution.count());
        const std::vector<Wire> wires = {PinWire{"P0", events, 0, false}, PinWire{"P1", events, 1, true},
                                         PinWire{"P2", events, 2, false}};
        boardsim::VcdWriter writer({{{"P0", false}, {"P1", true}, {"P2", false}}}, resolution);
        std::string streamed;
        for (std::size_t next = 0; next < events.size();) {
            const std::size_t piece = std::min<std::size_t>(events.size() - next, random() % 50);
            for (std::size_t i = next; i < next + piece; ++i) writer.add(events[i].pin, {events[i].time, events[i].level});
            next += piece;
            // Up to the next edge to come: nothing before it can change any more.
            if (next < events.size()) writer.write_until(events[next].time);
            streamed += writer.take_text();
        }
        writer.finish(end);
        streamed += writer.take_text();
        EXPECT_EQ(streamed, dump(wires, end, resolution));
    }
}

// ---- The frame layouts, from the UART model ---------------------------------------

// The line as the UART is set up: each bit sampled in its middle, then the idle line.
TEST(WaveformUart, DrawsEachFrameLayoutOfTheModel)
{
    struct Case {
        std::uint32_t line_ctrl;
        std::uint8_t value;
        std::string_view frame;  // start, data least significant first, parity, stop
    };
    const Case cases[] = {
        {0x70, 0x41, "0 10000010 1"},     // 8N1
        {0x52, 0x41, "0 1000001 1 1"},    // 7O1: two ones, parity 1
        {0x7E, 0x43, "0 11000010 1 11"},  // 8E2: three ones, parity 1
        {0xF2, 0x00, "0 00000000 1 1"},   // 8, parity stuck at 1
        {0xF6, 0xFF, "0 11111111 0 1"},   // 8, parity stuck at 0
        {0x10, 0xFF, "0 11111 1"},        // 5N1: the top bits are not sent
    };
    for (const Case& c : cases) {
        Uart uart{0, 120'000'000};
        uart.write(0x024, 65, 0ns);    // integer baud divisor
        uart.write(0x028, 7, 0ns);     // fractional baud divisor
        uart.write(0x02C, c.line_ctrl, 0ns);
        uart.write(0x030, 0x301, 0ns);  // UART and transmitter on
        uart.write(0x000, c.value, 1us);
        uart.advance(1ms);
        ASSERT_EQ(uart.transmitted().size(), 1u);
        const Uart::TxByte byte = uart.transmitted().front();

        std::string expected(c.frame);
        std::erase(expected, ' ');
        const auto count = static_cast<std::int64_t>(expected.size());
        const SimTime bit = (byte.end - byte.start) / count;
        const Trace line(parse(dump({boardsim::uart_tx_wire(uart)})), "UART0_TX");
        std::string drawn;
        for (std::int64_t k = 0; k < count; ++k)
            drawn.push_back(line.level_at(byte.start + bit * k + bit / 2) ? '1' : '0');
        EXPECT_EQ(drawn, expected) << std::hex << "line control 0x" << c.line_ctrl;
        EXPECT_TRUE(line.level_at(byte.start - SimTime{1})) << "idle before";
        EXPECT_TRUE(line.level_at(byte.end)) << "idle after";
    }
}

// ---- A real run ---------------------------------------------------------------

// The image's first seconds: the dump reads back, the LEDs blink, and the
// transmit line decodes to the console text.
TEST(WaveformRun, DumpOfTheImageDecodesToTheConsole)
{
    sim::Harness harness(sim::MachineConfig{.fast_delay = true, .skip_polls = true});
    harness.run_for(2500ms);
    std::ostringstream out;
    boardsim::write_vcd(out, boardsim::default_wires(harness.machine()), harness.machine().now());

    const Dump parsed = parse(out.str());
    EXPECT_EQ(parsed.wires, (std::vector<std::string>{"D1", "D2", "PA1_UART0_TX"}));
    EXPECT_GE(Trace(parsed, "D1").changes().size(), 3u);
    EXPECT_GE(Trace(parsed, "D2").changes().size(), 3u);
    ASSERT_FALSE(harness.console().empty());
    EXPECT_EQ(decode_8n1(Trace(parsed, "PA1_UART0_TX"), kBit115200), harness.console());
}

// The waveform of a run taken as it goes, with the models' records let go
// after every look (as boardsim does), is the dump of the whole run.
TEST(WaveformRun, TakenAsTheRunGoesItIsTheDumpOfTheWholeRun)
{
    const sim::MachineConfig fast{.fast_delay = true, .skip_polls = true};
    sim::Harness whole(fast);
    whole.run_for(3500ms);
    std::ostringstream expected;
    boardsim::write_vcd(expected, boardsim::default_wires(whole.machine()), whole.machine().now(), 1us);

    sim::Harness streamed(fast);
    sim::Machine& machine = streamed.machine();
    boardsim::BoardWaveform waveform(machine, 1us);
    std::string text;
    sim::Machine::RunLimits limits;
    limits.max_time = SimTime{3500ms};
    limits.slice = 7ms;  // looks that fall inside bytes and between LED changes
    limits.between_slices = [&](sim::Machine&) {
        waveform.collect();
        text += waveform.take_text();
        machine.uart(0).forget_transmitted();
        machine.gpio('N').forget_events();
        waveform.records_forgotten();
        return true;
    };
    machine.run(limits);
    waveform.finish();
    text += waveform.take_text();
    EXPECT_EQ(text, expected.str());
}

// A reset (gdb's "monitor reset") starts the board's clock afresh; the dump
// goes on from the time of the reset, its times still rising.
TEST(WaveformRun, ABoardResetContinuesTheDumpAfterTheTimeOfTheReset)
{
    sim::Harness harness(sim::MachineConfig{.fast_delay = true, .skip_polls = true});
    sim::Machine& machine = harness.machine();
    boardsim::BoardWaveform waveform(machine, SimTime{1});  // picoseconds, as the decoder here counts
    harness.run_for(1200ms);
    waveform.collect();
    const std::string first_console = harness.console();
    machine.reset();
    harness.run_for(1200ms);
    waveform.finish();

    const Dump parsed = parse(waveform.take_text());  // fails on a time that does not rise
    const Trace line(parsed, "PA1_UART0_TX");
    // The banner twice: once from each start, the second 1.2 s later.
    const std::string decoded = decode_8n1(line, kBit115200);
    EXPECT_EQ(decoded, first_console + harness.console());
    EXPECT_GE(Trace(parsed, "D2").changes().back().time, SimTime{1200ms});  // PN0
}

// ---- boardsim --vcd -----------------------------------------------------------------

class WaveformFile : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(dir); }

    test_support::Outcome boardsim(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {BOARDSIM_PATH, FIRMWARE_ELF_PATH, "--speed", "max", "-q"});
        return test_support::ChildProcess(args, dir).wait(120s);
    }

    std::filesystem::path dir = test_support::make_temp_dir();
};

TEST_F(WaveformFile, IsTheSameFileWhetherLoopsAreSkippedOrEveryInstructionRuns)
{
    const auto fast = dir / "fast.vcd", every = dir / "every.vcd";
    EXPECT_EQ(boardsim({"--stop-after", "3s", "--vcd", fast.string()}).status, 0);
    EXPECT_EQ(boardsim({"--stop-after", "3s", "--vcd", every.string(), "--execute-all"}).status, 0);
    const std::string text = test_support::read_file(fast);
    EXPECT_TRUE(text.starts_with("$version boardsim $end\n$timescale 1 us $end\n")) << text.substr(0, 80);
    EXPECT_EQ(text, test_support::read_file(every));
}

// sigrok-cli reads the file as it is, with no input options, and its UART
// decoder gives back the console's bytes.
TEST_F(WaveformFile, DecodesWithSigrokToTheConsoleBytes)
{
    if (access("/usr/bin/sigrok-cli", X_OK) != 0) GTEST_SKIP() << "sigrok-cli is not installed";
    const auto vcd = dir / "minute.vcd";
    const auto console = dir / "console.txt";
    ASSERT_EQ(boardsim({"--stop-after", "1m", "--vcd", vcd.string(), "--console", console.string()}).status, 0);
    const test_support::Outcome decoded = test_support::run_program(
        {"sigrok-cli", "-i", vcd.string(), "-P", "uart:tx=PA1_UART0_TX", "-B", "uart=tx"}, dir, 120s);
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    const std::string bytes = test_support::read_file(console);
    EXPECT_EQ(bytes.size(), 18u + 59 * 20) << "the banner and a line a second";
    EXPECT_EQ(decoded.out, bytes);
}

// The lines of I2C0 on PB2 and PB3 (the i2c_chips image on the sensor
// board): the same file in both modes, and sigrok-cli's i2c decoder reads the
// addresses, the NACK of the empty one and the EEPROM's page as sent; a step
// too coarse for their edges draws one warning.
TEST_F(WaveformFile, TheI2cLinesDecodeWithSigrokToTheBytesSent)
{
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {BOARDSIM_PATH, std::string(INTERRUPT_IMAGES_DIR) + "/i2c_chips.elf",
                                         "--board", std::string(BOARDS_DIR) + "/sensor-board.dts", "--speed", "max",
                                         "-q", "--stop-after", "10ms"};
        args.insert(args.end(), extra.begin(), extra.end());
        return test_support::ChildProcess(args, dir).wait(120s);
    };
    const auto fast = dir / "fast.vcd", every = dir / "every.vcd", coarse = dir / "coarse.vcd";
    ASSERT_EQ(run({"--vcd", fast.string()}).status, 0);
    ASSERT_EQ(run({"--vcd", every.string(), "--execute-all"}).status, 0);
    EXPECT_EQ(test_support::read_file(fast), test_support::read_file(every));
    const test_support::Outcome warned = run({"--vcd", coarse.string(), "--vcd-resolution", "10us"});
    EXPECT_TRUE(test_support::contains(warned.err, "too coarse for the edges of I2C0's SCL and SDA")) << warned.err;
    EXPECT_EQ(std::count(warned.err.begin(), warned.err.end(), '\n'), 1) << warned.err;

    if (access("/usr/bin/sigrok-cli", X_OK) != 0) GTEST_SKIP() << "sigrok-cli is not installed";
    const test_support::Outcome decoded = test_support::run_program(
        {"sigrok-cli", "-i", fast.string(), "-P", "i2c:scl=PB2_I2C0_SCL:sda=PB3_I2C0_SDA", "-A",
         "i2c=address-read:address-write:data-read:data-write:nack"},
        dir, 120s);
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    std::string bytes;  // without the direction rows
    std::istringstream rows(decoded.out);
    for (std::string row; std::getline(rows, row);) {
        if (row != "i2c-1: Write" && row != "i2c-1: Read") bytes += row + "\n";
    }
    std::string page_write = "i2c-1: Address write: 50\ni2c-1: Data write: 10\n";
    for (const char byte : std::string("I2C page")) page_write += fmt::format("i2c-1: Data write: {:02X}\n", byte);
    const std::string polled = "i2c-1: Address write: 50\ni2c-1: NACK\n";
    EXPECT_TRUE(bytes.starts_with("i2c-1: Address write: 21\ni2c-1: NACK\n" + page_write + polled + polled)) << bytes;
    std::string page_read = "i2c-1: Address read: 50\n";
    for (const char byte : std::string("I2C page")) page_read += fmt::format("i2c-1: Data read: {:02X}\n", byte);
    EXPECT_TRUE(test_support::contains(bytes, page_read + "i2c-1: NACK\n")) << "the random read, its last byte NACKed";
}

// The lines of SSI0 on PA2, PA4 and PA5 with the GPIO chip select on PA3
// (the spi_flash image on the flash board): the same file in both modes, and
// sigrok-cli's spi decoder reads the JEDEC ID command with the chip's reply,
// and the page program with its address and bytes, as the image sent them;
// the default step, too coarse for its 8 MHz clock, draws one warning.
TEST_F(WaveformFile, TheSsiLinesDecodeWithSigrokToTheBytesSent)
{
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {BOARDSIM_PATH, std::string(INTERRUPT_IMAGES_DIR) + "/spi_flash.elf",
                                         "--board", std::string(BOARDS_DIR) + "/flash-board.dts", "--speed", "max",
                                         "-q", "--stop-after", "400ms"};
        args.insert(args.end(), extra.begin(), extra.end());
        return test_support::ChildProcess(args, dir).wait(120s);
    };
    const auto fast = dir / "fast.vcd", every = dir / "every.vcd", coarse = dir / "coarse.vcd";
    ASSERT_EQ(run({"--vcd", fast.string(), "--vcd-resolution", "10ns"}).status, 0);
    ASSERT_EQ(run({"--vcd", every.string(), "--vcd-resolution", "10ns", "--execute-all"}).status, 0);
    EXPECT_EQ(test_support::read_file(fast), test_support::read_file(every));
    const test_support::Outcome warned = run({"--vcd", coarse.string()});
    EXPECT_TRUE(test_support::contains(warned.err, "too coarse for the clock of SSI0")) << warned.err;
    EXPECT_EQ(std::count(warned.err.begin(), warned.err.end(), '\n'), 1) << warned.err;

    if (access("/usr/bin/sigrok-cli", X_OK) != 0) GTEST_SKIP() << "sigrok-cli is not installed";
    // One line of hex bytes, a byte a frame, of what one side drove.
    const auto decode = [&](const std::string& side) {
        const test_support::Outcome decoded = test_support::run_program(
            {"sigrok-cli", "-i", fast.string(), "-P",
             "spi:clk=PA2_SSI0_CLK:mosi=PA4_SSI0_DAT0:miso=PA5_SSI0_DAT1:cs=PA3_SSI0_CS0", "-A",
             "spi=" + side + "-data"},
            dir, 120s);
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        std::string bytes;
        std::istringstream rows(decoded.out);
        for (std::string row; std::getline(rows, row);) bytes += row.substr(row.rfind(' ') + 1) + " ";
        return bytes;
    };
    const std::string mosi = decode("mosi"), miso = decode("miso");
    ASSERT_EQ(mosi.size(), miso.size());
    const std::size_t id = mosi.find("9F 00 00 00 ");
    ASSERT_NE(id, std::string::npos) << mosi;
    EXPECT_EQ(miso.substr(id + 3, 9), "EF 40 11 ") << "the chip's JEDEC ID, one byte a clocked-out zero";
    std::string page_program = "06 02 00 10 00 ";  // write enable, then the program of page 0x001000
    for (const char byte : std::string("boardsim flash!\n")) page_program += fmt::format("{:02X} ", byte);
    EXPECT_TRUE(test_support::contains(mosi, page_program)) << mosi;
}

}  // namespace
