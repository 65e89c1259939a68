// Peripheral power, the delay loop and raw console output of the built image on
// the simulated board: the bit-band traffic of SysCtlPeripheralEnable/Ready,
// the iteration count of SysCtlDelay, the ROM calls of UARTStdioConfig and
// UARTwrite, and the times at which the bytes leave UART0.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.hpp"

namespace {

using namespace std::chrono_literals;
using sim::RegisterAccess;
using sim::RomCall;

constexpr std::uint32_t kSysCtlBase = 0x400FE000;
constexpr std::uint32_t kGateBank = kSysCtlBase + 0x600;
constexpr std::uint32_t kReadyBank = kSysCtlBase + 0xA00;

constexpr std::uint32_t kPeriphGpioA = 0xF0000800;
constexpr std::uint32_t kPeriphGpioN = 0xF000080C;
constexpr std::uint32_t kPeriphHibernate = 0xF0001400;
constexpr std::uint32_t kPeriphUart0 = 0xF0001800;
constexpr std::uint32_t kPeriphUart1 = 0xF0001801;
constexpr std::uint32_t kPeriphUart2 = 0xF0001802;

constexpr std::uint32_t kUart0Base = 0x4000C000;
constexpr std::uint32_t kUart1Base = 0x4000D000;
constexpr std::uint32_t kUart2Base = 0x4000E000;
constexpr std::uint32_t kLine8N1 = 0x60;
constexpr std::uint32_t kBaud = 115200;

bool in_block(std::uint32_t address, std::uint32_t base) { return address - base < 0x1000; }

class ConsoleImage : public ::testing::Test {
protected:
    explicit ConsoleImage(sim::MachineConfig config = {}) : h(config) {}

    void SetUp() override { ASSERT_EQ(h.run_until("main").reason, sim::StopReason::ReachedAddress); }

    sim::Machine& m() { return h.machine(); }

    // Calls a function of the image and insists that it came back.
    sim::CallResult call(std::string_view function, std::initializer_list<std::uint32_t> args,
                                  sim::SimTime limit = 10s)
    {
        auto result = h.call(function, args, limit);
        EXPECT_EQ(result.stop.reason, sim::StopReason::Returned) << function << ":\n" << result.stop.report();
        return result;
    }

    // Calls a ROM entry through the ROM's own function table.
    void call_rom(std::uint32_t group, std::uint32_t entry, const std::vector<std::uint32_t>& args)
    {
        const std::uint32_t table = h.read32(0x01000010 + 4 * group);
        const auto result = sim::call_function(m(), h.read32(table + 4 * entry), args);
        ASSERT_EQ(result.stop.reason, sim::StopReason::Returned) << result.stop.report();
    }

    // UART0 on port A pins 0 and 1 as the application's console set-up does it,
    // clocked from the system clock the board runs at.
    void set_up_uart0()
    {
        call_rom(13, 6, {kPeriphGpioA});
        call_rom(13, 6, {kPeriphUart0});
        call_rom(4, 26, {0x00000001});
        call_rom(4, 26, {0x00000401});
        call_rom(4, 21, {0x40004000, 0x03});
        call("UARTStdioConfig", {0, kBaud, system_clock()});
    }

    std::uint32_t system_clock() { return m().system_control().system_clock_hz(); }
    std::uint32_t console_base() { return h.read32("g_ui32Base"); }

    void trace_block(std::uint32_t base)
    {
        m().set_trace_filter([base](std::uint32_t address) { return in_block(address, base); });
        h.trace(true);
        h.clear_trace();
    }

    // The bytes handed to the ROM's character put since the log was cleared.
    std::string bytes_put()
    {
        std::string bytes;
        for (const RomCall& c : m().rom_calls()) {
            EXPECT_EQ(c.name, "UARTCharPut");
            EXPECT_EQ(c.args.at(0), kUart0Base);
            bytes.push_back(static_cast<char>(c.args.at(1)));
        }
        return bytes;
    }

    sim::Harness h;
};

// ---- Peripheral power ------------------------------------------------------

struct PeripheralBit {
    std::uint32_t id;
    std::uint32_t class_offset;
    int bit;
};

constexpr PeripheralBit kPeripheralBits[] = {
    {kPeriphGpioA, 0x08, 0},  {kPeriphGpioN, 0x08, 12},  {0x0000080C, 0x08, 12},  // bits 31:16 ignored
    {kPeriphHibernate, 0x14, 0}, {kPeriphUart0, 0x18, 0}, {kPeriphUart1, 0x18, 1},
    {kPeriphUart2, 0x18, 2},
};

class PeripheralPower : public ConsoleImage {
protected:
    PeripheralPower() : ConsoleImage(sim::MachineConfig{.system_control = {.ready_cycles = 0}}) {}

    std::uint32_t bus(std::uint32_t address) { return m().bus_read(address).value(); }
};

TEST_F(PeripheralPower, EnableSetsOneBitThroughTheBitBandAlias)
{
    for (const PeripheralBit& p : kPeripheralBits) {
        SCOPED_TRACE(testing::Message() << std::hex << "identifier 0x" << p.id);
        const std::uint32_t gate = kGateBank + p.class_offset;
        const std::uint32_t mask = 1u << p.bit;
        // Every other instance of the class already runs.
        const std::uint32_t others = bus(kSysCtlBase + 0x300 + p.class_offset) & ~mask;
        ASSERT_TRUE(m().bus_write(gate, others));

        trace_block(kSysCtlBase);
        call("SysCtlPeripheralEnable", {p.id});

        ASSERT_EQ(h.traced().size(), 1u);
        const RegisterAccess& access = h.traced()[0];
        EXPECT_TRUE(access.write);
        EXPECT_TRUE(access.bit_band);
        EXPECT_EQ(access.address, gate);
        EXPECT_EQ(access.bit, p.bit);
        EXPECT_EQ(bus(gate), others | mask);
        ASSERT_TRUE(m().bus_write(gate, 0));
    }
}

TEST_F(PeripheralPower, ReadyIsExactlyOneOrZeroFromOneBitBandLoad)
{
    for (const PeripheralBit& p : kPeripheralBits) {
        SCOPED_TRACE(testing::Message() << std::hex << "identifier 0x" << p.id);
        ASSERT_TRUE(m().bus_write(kGateBank + p.class_offset, 0));
        trace_block(kSysCtlBase);
        EXPECT_EQ(call("SysCtlPeripheralReady", {p.id}).r0, 0u);
        ASSERT_EQ(h.traced().size(), 1u);
        EXPECT_FALSE(h.traced()[0].write);
        EXPECT_TRUE(h.traced()[0].bit_band);
        EXPECT_EQ(h.traced()[0].address, kReadyBank + p.class_offset);
        EXPECT_EQ(h.traced()[0].bit, p.bit);

        call("SysCtlPeripheralEnable", {p.id});
        m().system_control().hold_not_ready(p.class_offset, p.bit);
        EXPECT_EQ(call("SysCtlPeripheralReady", {p.id}).r0, 0u) << "clocked but not ready";
        m().system_control().hold_not_ready(p.class_offset, p.bit, false);
        EXPECT_EQ(call("SysCtlPeripheralReady", {p.id}).r0, 1u);  // not the raw register bit
    }
}

TEST_F(PeripheralPower, IdentifiersOutsideTheContractAreRefused)
{
    // Through the bit-band formula the first two would reach bit 12 of the GPIO
    // registers (port N): as bit 44 of the register before, or as bit 4 of
    // byte 0x09. The third would reach a bit 28 bytes further on.
    const std::uint32_t gate = kGateBank + 0x08;
    for (std::uint32_t id : {0xF000042Cu, 0xF0000904u, 0xF00008FFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << "identifier 0x" << id);
        ASSERT_TRUE(m().bus_write(gate, 0));
        trace_block(kSysCtlBase);
        call("SysCtlPeripheralEnable", {id});
        EXPECT_TRUE(h.traced().empty());
        EXPECT_EQ(bus(gate), 0u);

        ASSERT_TRUE(m().bus_write(gate, 1u << 12));  // port N clocked and ready
        trace_block(kSysCtlBase);
        EXPECT_EQ(call("SysCtlPeripheralReady", {id}).r0, 0u);
        EXPECT_TRUE(h.traced().empty());
    }
}

// ---- The delay loop ----------------------------------------------------------

TEST_F(ConsoleImage, DelayRunsExactlyTheCountOfTwoInstructionIterations)
{
    for (std::uint32_t count : {1u, 2u, 10u, 1000u}) {
        const auto result = call("SysCtlDelay", {count});
        EXPECT_EQ(result.instructions, 2ull * count + 1) << count;  // + the return
    }
}

class FastDelay : public ConsoleImage {
protected:
    FastDelay() : ConsoleImage(sim::MachineConfig{.fast_delay = true}) {}
};

TEST_F(FastDelay, CountZeroRunsTwoToTheThirtyTwoIterations)
{
    // 3 * 2^32 cycles: about 805 s at the 16 MHz of the internal oscillator.
    const auto result = call("SysCtlDelay", {0}, 1000s);
    EXPECT_EQ(result.instructions, 2ull * (1ull << 32) + 1);
}

// ---- Console set-up --------------------------------------------------------

TEST_F(ConsoleImage, SetUpChecksPresenceThenEnablesConfiguresAndSwitchesOnTheUart)
{
    std::vector<std::uint32_t> base_at_call;
    m().set_rom_call_sink([&](const RomCall&) { base_at_call.push_back(console_base()); });
    m().clear_rom_calls();
    call("UARTStdioConfig", {0, kBaud, 120000000});

    struct Expected {
        const char* name;
        std::vector<std::uint32_t> args;
        std::uint32_t base_before;  // g_ui32Base as the call is made
    };
    const Expected expected[] = {
        {"SysCtlPeripheralPresent", {kPeriphUart0}, 0},
        {"SysCtlPeripheralPowerUp", {kPeriphUart0}, kUart0Base},
        {"UARTConfigSetExpClk", {kUart0Base, 120000000, kBaud, kLine8N1}, kUart0Base},
        {"UARTEnable", {kUart0Base}, kUart0Base},
    };
    const auto& calls = m().rom_calls();
    ASSERT_EQ(calls.size(), std::size(expected));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].name, expected[i].name) << i;
        EXPECT_EQ(calls[i].args, expected[i].args) << i;
        EXPECT_EQ(base_at_call[i], expected[i].base_before) << i;
    }
}

TEST_F(ConsoleImage, EachPortUsesItsOwnUart)
{
    struct Port {
        std::uint32_t number, id, base;
    };
    for (const Port& port : {Port{0, kPeriphUart0, kUart0Base}, Port{1, kPeriphUart1, kUart1Base},
                             Port{2, kPeriphUart2, kUart2Base}}) {
        SCOPED_TRACE(testing::Message() << "port " << port.number);
        m().clear_rom_calls();
        call("UARTStdioConfig", {port.number, kBaud, system_clock()});

        ASSERT_EQ(m().rom_calls().size(), 4u);
        EXPECT_EQ(m().rom_calls()[0].args, std::vector<std::uint32_t>{port.id});
        EXPECT_EQ(m().rom_calls()[1].args, std::vector<std::uint32_t>{port.id});
        EXPECT_EQ(m().rom_calls()[2].args.at(0), port.base);
        EXPECT_EQ(m().rom_calls()[3].args.at(0), port.base);
        EXPECT_EQ(console_base(), port.base);
        EXPECT_TRUE(m().uart(port.number).line_settings().starts_with("115200 baud"))
            << m().uart(port.number).line_settings();
    }
}

TEST_F(ConsoleImage, AbsentUartMakesOnlyThePresenceTestAndKeepsTheConsole)
{
    call("UARTStdioConfig", {1, kBaud, system_clock()});
    m().system_control().set_present(0x18, 0, false);
    m().clear_rom_calls();
    call("UARTStdioConfig", {0, kBaud, system_clock()});

    ASSERT_EQ(m().rom_calls().size(), 1u);
    EXPECT_EQ(m().rom_calls()[0].name, "SysCtlPeripheralPresent");
    EXPECT_EQ(m().rom_calls()[0].args, std::vector<std::uint32_t>{kPeriphUart0});
    EXPECT_EQ(console_base(), kUart1Base);
}

TEST_F(ConsoleImage, PortNumbersBeyondTheTablesChangeNothing)
{
    for (std::uint32_t port : {3u, 0xFFFFFFFFu}) {
        m().clear_rom_calls();
        call("UARTStdioConfig", {port, kBaud, system_clock()});
        EXPECT_TRUE(m().rom_calls().empty()) << port;
        EXPECT_EQ(console_base(), 0u) << port;
    }
}

TEST_F(ConsoleImage, OutputBeforeAnySetUpSendsNothing)
{
    const std::uint32_t text = h.place_string("abc\n");
    m().clear_rom_calls();
    EXPECT_EQ(call("UARTwrite", {text, 4}).r0, 0u);
    EXPECT_TRUE(m().rom_calls().empty());
}

// ---- The ROM stand-in ------------------------------------------------------

TEST_F(ConsoleImage, RomTableOffersTheBoardsEntriesAndFaultsEverywhereElse)
{
    struct Entry {
        std::uint32_t group, entry;
        const char* function;
    };
    const Entry offered[] = {
        {13, 4, "RomSysCtlPeripheralPresent"}, {13, 6, "RomSysCtlPeripheralPowerUp"},
        {4, 26, "RomGPIOPinConfigure"},        {4, 21, "RomGPIOPinTypeUART"},
        {1, 5, "RomUARTConfigSetExpClk"},      {1, 7, "RomUARTEnable"},
        {1, 0, "RomUARTCharPut"},              {1, 1, "RomUARTCharGet"},
        {1, 2, "RomUARTCharGetNonBlocking"},
    };
    const std::uint32_t unprovided = m().rom().find("RomUnprovided").value();
    for (std::uint32_t group = 0; group < 16; ++group) {
        for (std::uint32_t entry = 0; entry < 32; ++entry) {
            const std::uint32_t table = h.read32(0x01000010 + 4 * group);
            const std::uint32_t function = h.read32(table + 4 * entry);
            EXPECT_EQ(function & 1, 1u) << "Thumb bit of " << group << "/" << entry;
            std::uint32_t expected = unprovided + 2 * (32 * group + entry);  // a stub of its own
            for (const Entry& e : offered) {
                if (e.group == group && e.entry == entry) expected = m().rom().find(e.function).value();
            }
            EXPECT_EQ(function & ~1u, expected) << group << "/" << entry;
        }
    }
}

// The fault names the group and entry called.
TEST_F(ConsoleImage, CallThroughAnEntryTheBoardLacksIsAUsageFaultNamingIt)
{
    const struct {
        std::uint32_t group, entry;
        const char* named;
    } kCases[] = {{1, 3, "ROM entry UART 3 is not provided"}, {11, 3, "ROM entry Timer 3 is not provided"},
                  {15, 31, "ROM entry Ethernet 31 is not provided"}};
    for (const auto& c : kCases) {
        const std::uint32_t group = h.read32(0x01000010 + 4 * c.group);
        const auto result = sim::call_function(m(), h.read32(group + 4 * c.entry), {kUart0Base}, 1ms);
        EXPECT_NE(result.stop.reason, sim::StopReason::Returned);
        ASSERT_TRUE(result.stop.fault.has_value()) << result.stop.report();
        EXPECT_EQ(result.stop.fault->kind, "usage fault");
        EXPECT_EQ(result.stop.fault->pc, m().rom().find("RomUnprovided").value() + 2 * (32 * c.group + c.entry));
        EXPECT_EQ(result.stop.fault->detail, std::string(c.named) + ": undefined instruction");
    }
}

// ---- Raw output ------------------------------------------------------------

class ConsoleOutput : public ConsoleImage {
protected:
    void SetUp() override
    {
        ConsoleImage::SetUp();
        set_up_uart0();
        m().clear_rom_calls();
    }

    // Lets the transmitter empty its FIFO: the board runs the delay loop.
    void drain() { call("SysCtlDelay", {system_clock() / 100}); }  // 30 ms
};

TEST_F(ConsoleOutput, PortAPinsZeroAndOneAreHandedToTheUart)
{
    constexpr std::uint32_t kPortA = 0x40004000;
    struct Register {
        std::uint32_t offset;
        std::uint32_t value;  // pins 0 and 1, as the others from reset
        const char* name;
    };
    for (const Register& r : {Register{0x52C, 0x11, "port control: function 1 on pins 0, 1"},
                              Register{0x420, 0x03, "alternate function"},
                              Register{0x400, 0x00, "direction left to the UART"},
                              Register{0x500, 0xFF, "2-mA drive, every pin's from reset"},
                              Register{0x51C, 0x03, "digital enable"},
                              Register{0x528, 0x00, "analog mode"}}) {
        EXPECT_EQ(m().bus_read(kPortA + r.offset), r.value) << r.name;
    }
}

TEST_F(ConsoleOutput, LineFeedsGoOutAsCarriageReturnAndLineFeed)
{
    struct Case {
        std::string_view buffer;
        std::string_view sent;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"", ""},
        {"a\n", "a\r\n"},
        {"\r\n", "\r\r\n"},
        {"a\n\nb", "a\r\n\r\nb"},
        {"x\0y\n"sv, "x\0y\r\n"sv},  // a zero byte is data like any other
    };
    std::string console;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buffer of " << c.buffer.size() << " bytes");
        const std::uint32_t buffer = h.place_bytes(
            {reinterpret_cast<const std::uint8_t*>(c.buffer.data()), c.buffer.size()});
        m().clear_rom_calls();
        const auto result = call("UARTwrite", {buffer, static_cast<std::uint32_t>(c.buffer.size())});
        EXPECT_EQ(result.r0, c.buffer.size());
        EXPECT_EQ(bytes_put(), c.sent);
        console += c.sent;
    }
    drain();
    EXPECT_EQ(h.console(), console);
}

TEST_F(ConsoleOutput, BytesLeaveUart0AtTheConfiguredBaudRate)
{
    // 115200 baud from the 16 MHz the board runs at before the PLL: the ROM's
    // divisor 16e6 / (16 * 115200) = 8.68 rounds to 8 + 44/64.
    ASSERT_EQ(system_clock(), 16'000'000u);
    ASSERT_EQ(m().bus_read(kUart0Base + 0x024), 8u);
    ASSERT_EQ(m().bus_read(kUart0Base + 0x028), 44u);
    const sim::SimTime frame{10 * 16 * (8 * 64 + 44) * 1'000'000'000'000 / (64 * 16'000'000)};
    ASSERT_EQ(frame, sim::SimTime{86'875'000});

    // More than the FIFO holds, so the character put has to wait for room.
    const std::string_view line = "\r13:38:00 2018-11-24";
    trace_block(kUart0Base);
    call("UARTwrite", {h.place_string(line), static_cast<std::uint32_t>(line.size())});
    drain();

    const auto& sent = m().uart(0).transmitted();
    ASSERT_EQ(sent.size(), line.size());
    EXPECT_EQ(m().uart(0).lost_bytes(), 0u);
    sim::SimTime first_write{};
    for (const RegisterAccess& a : h.traced()) {
        if (a.write && a.address == kUart0Base) {
            first_write = a.time;
            break;
        }
    }
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].value, static_cast<std::uint8_t>(line[i])) << i;
        EXPECT_EQ(sent[i].start, first_write + static_cast<std::int64_t>(i) * frame) << i;
        EXPECT_EQ(sent[i].end - sent[i].start, frame) << i;
    }
    EXPECT_EQ(m().uart(0).line_settings(), "115200 baud (115108 actual, -0.08%), 8N1 from 16 MHz");
}

}  // namespace
