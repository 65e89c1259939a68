// The console formatter of the built image on the simulated board: what
// UARTprintf puts on UART0's line for each kind of conversion, how it splits
// its output into UARTwrite calls, and that it stays inside its own stack
// frame and its 16-character number buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/harness.hpp"

namespace {

constexpr std::uint32_t kStackBottom = 0x20000000;
// The stack and the statics right above it.
constexpr std::uint32_t kSnapshotEnd = 0x20000110;
// Delay-loop iterations (3 cycles each at 120 MHz) for about 3 ms: long
// enough for the FIFO and the shift register to empty at 115200 baud.
constexpr std::uint32_t kDrainIterations = 120'000;

// One argument of a call: a 32-bit word, or a string placed in scratch SRAM.
using Arg = std::variant<std::uint32_t, std::string_view>;

struct Printed {
    std::string wire;                   // the bytes UART0 sent
    std::vector<std::uint32_t> writes;  // the length of each UARTwrite call
};

// The image run until the console is set up and the banner is out; it then
// stays at the entry of ConfigureRTC, so every call is made with main's own
// stack pointer and nothing else of the firmware runs in between.
class Formatter : public ::testing::Test {
protected:
    Formatter() : h(sim::MachineConfig{.fast_delay = true}) {}

    void SetUp() override
    {
        h.machine().on_execute(h.symbol("UARTwrite"),
                               [this](sim::Machine& m) { writes.push_back(m.reg(sim::Reg::R1)); });
        h.machine().on_execute(h.symbol("UARTprintf"),
                               [this](sim::Machine& m) { entry_sp = m.reg(sim::Reg::SP); });
        ASSERT_EQ(h.run_until("ConfigureRTC").reason, sim::StopReason::ReachedAddress);
        drain();
    }

    // Lets the transmitter empty; the firmware's own delay loop passes the time.
    void drain() { ASSERT_EQ(h.call("SysCtlDelay", {kDrainIterations}).stop.reason, sim::StopReason::Returned); }

    std::vector<std::uint32_t> place(std::string_view format, const std::vector<Arg>& args)
    {
        std::vector<std::uint32_t> words{h.place_string(format)};
        for (const Arg& arg : args) {
            const auto* text = std::get_if<std::string_view>(&arg);
            words.push_back(text ? h.place_string(*text) : std::get<std::uint32_t>(arg));
        }
        return words;
    }

    // Calls UARTprintf with already placed words and waits until the line is quiet.
    Printed call_printf(const std::vector<std::uint32_t>& words)
    {
        writes.clear();
        const std::size_t sent_before = h.console().size();
        const auto result = h.call("UARTprintf", words);
        EXPECT_EQ(result.stop.reason, sim::StopReason::Returned) << result.stop.report();
        drain();
        return {h.console().substr(sent_before), writes};
    }

    Printed print(std::string_view format, const std::vector<Arg>& args = {})
    {
        return call_printf(place(format, args));
    }

    sim::Harness h;
    std::vector<std::uint32_t> writes;  // since reset, or since the last call_printf
    std::uint32_t entry_sp = 0;         // at the entry of the last UARTprintf
};

std::uint32_t word(std::int32_t value) { return static_cast<std::uint32_t>(value); }

std::string spaces(std::size_t count) { return std::string(count, ' '); }

struct WireCase {
    std::string_view format;
    std::vector<Arg> args;
    std::string wire;
};

TEST_F(Formatter, EveryConversionPutsItsTextOnTheLine)
{
    const std::vector<WireCase> cases = {
        // Signed decimal, widths and fills.
        {"%d", {0u}, "0"},
        {"%d", {word(-42)}, "-42"},
        {"%5d", {word(-42)}, spaces(2) + "-42"},
        {"%05d", {word(-42)}, "-0042"},
        {"%0d", {word(-42)}, "-42"},
        {"%2d", {5u}, " 5"},
        {"%02d", {5u}, "05"},
        {"%02d", {12u}, "12"},
        {"%02d", {100u}, "100"},
        {"%02d", {word(-5)}, "-5"},
        {"%1d", {5u}, "5"},
        {"%4d", {word(-100)}, "-100"},
        {"%5d", {word(-100)}, " -100"},
        {"%05d", {word(-100)}, "-0100"},
        {"%i", {word(-7)}, "-7"},
        // The fill stops at 14 characters; a width of 16 fits any filled field.
        {"%15d", {5u}, spaces(14) + "5"},
        {"%16d", {5u}, "5"},
        {"%016d", {5u}, "5"},
        {"%16d", {10u}, spaces(14) + "10"},
        {"%016d", {word(-5)}, "-" + std::string(14, '0') + "5"},
        {"%30d", {1u}, "1"},
        {"%d", {0x80000000u}, "-2147483648"},
        // The width is an unsigned 32-bit sum that wraps: 4294967298 is 2, and
        // 4294967296 wraps to 0, so that the zero after it still asks for zero fill.
        {"%4294967298d", {7u}, " 7"},
        {"%429496729603d", {7u}, "007"},
        // Unsigned and hexadecimal.
        {"%u", {0xFFFFFFFFu}, "4294967295"},
        {"%u", {word(-7)}, "4294967289"},
        {"%x", {0xFFFFFFFFu}, "ffffffff"},
        {"%X", {0xABu}, "ab"},
        {"%p", {0x1234u}, "1234"},
        {"%08x", {0x1234u}, "00001234"},
        {"%8x", {0x1234u}, spaces(4) + "1234"},
        {"%012x", {0xFFFFFFFFu}, "0000ffffffff"},
        {"%x", {0u}, "0"},
        // Characters and the percent sign ignore the width.
        {"%c", {0x1241u}, "A"},
        {"%5c", {0x41u}, "A"},
        {"%c", {0x0Au}, "\r\n"},
        {"%c", {0u}, std::string(1, '\0')},
        {"%%", {}, "%"},
        {"%5%", {}, "%"},
        // Strings: left-aligned, space fill only, never cut, never interpreted.
        {"%5s]", {"abc"}, "abc" + spaces(2) + "]"},
        {"%05s]", {"abc"}, "abc" + spaces(2) + "]"},
        {"%2s]", {"abc"}, "abc]"},
        {"%3s]", {""}, spaces(3) + "]"},
        {"%s", {"50%d"}, "50%d"},
        {"<%s>", {"two\nlines"}, "<two\r\nlines>"},
        // Anything else is an error that takes no argument and drops the width.
        {"%q", {}, "ERROR"},
        {"%f", {5u}, "ERROR"},
        {"%-5d", {3u}, "ERROR5d"},
        {"%.2d", {3u}, "ERROR2d"},
        {"%ld %d", {5u, 6u}, "ERRORd 5"},
        {"%12q", {}, "ERROR"},
        // A "%" at the end reads the terminator as its conversion and stops there.
        {"ab%", {}, "abERROR"},
        {"ab%12", {}, "abERROR"},
        // Plain text, line feeds and mixtures.
        {"", {}, ""},
        {"line\n", {}, "line\r\n"},
        {"%d%s%c", {1u, "2", 0x33u}, "123"},
        {"[%3d|%-d]", {4u}, "[  4|ERRORd]"},
    };
    for (const WireCase& c : cases) {
        EXPECT_EQ(print(c.format, c.args).wire, c.wire) << "format \"" << c.format << "\"";
    }
}

struct WritesCase {
    std::string_view format;
    std::vector<Arg> args;
    std::vector<std::uint32_t> writes;
};

TEST_F(Formatter, WritesOncePerRunOfTextAndOncePerConversion)
{
    const std::vector<WritesCase> cases = {
        {"", {}, {}},
        {"no conversion at all", {}, {20}},
        // A conversion at the start, or right after another, follows an empty run.
        {"%d", {5u}, {0, 1}},
        {"%d%d", {5u, 6u}, {0, 1, 0, 1}},
        {"a%05dz", {word(-42)}, {1, 5, 1}},
        {"%c%%", {0x41u}, {0, 1, 0, 1}},
        {"%q!", {}, {0, 5, 1}},
        {"ab%", {}, {2, 5}},
        // A string goes out whole, then one write per fill space.
        {"%4s.", {"ab"}, {0, 2, 1, 1, 1}},
        {"%s.", {""}, {0, 0, 1}},
    };
    for (const WritesCase& c : cases) {
        EXPECT_EQ(print(c.format, c.args).writes, c.writes) << "format \"" << c.format << "\"";
    }
}

TEST_F(Formatter, BannerGoesOutInOneWrite)
{
    EXPECT_EQ(writes, std::vector<std::uint32_t>{17});
    EXPECT_EQ(h.console(), "Quindle routine!\r\n");
}

TEST_F(Formatter, TimeLineGoesOutInTwelveWrites)
{
    const std::vector<std::uint32_t> time_line_writes = {1, 2, 1, 2, 1, 2, 1, 4, 1, 2, 1, 2};
    constexpr std::string_view kTimeLine = "\r%02d:%02d:%02d %04d-%02d-%02d";

    const Printed morning = print(kTimeLine, {9u, 5u, 7u, 2024u, 3u, 1u});
    EXPECT_EQ(morning.wire, "\r09:05:07 2024-03-01");
    EXPECT_EQ(morning.writes, time_line_writes);

    const Printed start = print(kTimeLine, {13u, 38u, 0u, 2018u, 11u, 24u});
    EXPECT_EQ(start.wire, "\r13:38:00 2018-11-24");
    EXPECT_EQ(start.writes, time_line_writes);
}

// Bytes of SRAM that changed, outside [frame_low, frame_high).
std::vector<std::uint32_t> changed_outside(const std::vector<std::uint8_t>& before,
                                           const std::vector<std::uint8_t>& after, std::uint32_t base,
                                           std::uint32_t frame_low, std::uint32_t frame_high)
{
    std::vector<std::uint32_t> changed;
    for (std::uint32_t i = 0; i < before.size(); ++i) {
        const std::uint32_t address = base + i;
        if (before[i] != after[i] && (address < frame_low || address >= frame_high)) changed.push_back(address);
    }
    return changed;
}

// Widths of 17 to 25 could ask for a field longer than the 16-character
// buffer. Such a field is written without fill, as wider widths are, and
// nothing outside the formatter's stack frame is touched.
TEST_F(Formatter, WideWidthsStayInsideTheNumberBuffer)
{
    struct Number {
        std::string_view conversion;
        std::uint32_t value;
        std::string text;
    };
    const std::vector<Number> numbers = {
        {"d", 5u, "5"},
        {"d", word(-5), "-5"},
        {"d", 123u, "123"},
        {"d", word(-1234567), "-1234567"},
        {"d", 0x80000000u, "-2147483648"},
        {"u", 0xFFFFFFFFu, "4294967295"},
        {"x", 0xFFFFFFFFu, "ffffffff"},
    };
    // Guard words on both sides of the format, in scratch SRAM.
    const std::uint32_t scratch = h.allocate(96);
    for (std::uint32_t i = 0; i < 96; i += 4) h.write32(scratch + i, 0xA5A5A5A5u);

    for (unsigned width = 17; width <= 25; ++width) {
        for (const char* fill : {"", "0"}) {
            for (const Number& n : numbers) {
                const std::string format = "%" + std::string(fill) + std::to_string(width) + std::string(n.conversion);
                h.machine().write_memory(scratch + 32, std::vector<std::uint8_t>(format.begin(), format.end() + 1));
                SCOPED_TRACE(format + " of " + n.text);

                const auto stack_before = h.read_bytes(kStackBottom, kSnapshotEnd - kStackBottom);
                const auto scratch_before = h.read_bytes(scratch, 96);
                h.machine().reset_lowest_sp();
                const Printed printed = call_printf({scratch + 32, n.value});
                const std::uint32_t lowest_sp = h.machine().lowest_sp();

                EXPECT_EQ(printed.wire, n.text);
                EXPECT_EQ(printed.writes, (std::vector<std::uint32_t>{0, static_cast<std::uint32_t>(n.text.size())}));
                EXPECT_EQ(changed_outside(stack_before, h.read_bytes(kStackBottom, kSnapshotEnd - kStackBottom),
                                          kStackBottom, lowest_sp, entry_sp),
                          std::vector<std::uint32_t>{});
                EXPECT_EQ(h.read_bytes(scratch, 96), scratch_before);
            }
        }
    }
}

// The whole system runs on a 256-byte stack; main's frame and the
// formatter's deepest call chain down to the ROM's character put must fit.
TEST_F(Formatter, DeepestCallChainLeavesStackHeadroom)
{
    std::uint32_t deepest = 0;
    for (const auto& [format, args] : std::vector<std::pair<std::string_view, std::vector<Arg>>>{
             {"%016d", {word(-5)}}, {"%9s|", {"ab\n"}}, {"%c", {0x0Au}}, {"%q", {}}, {"%%", {}}}) {
        const auto words = place(format, args);
        h.machine().reset_lowest_sp();
        call_printf(words);
        deepest = std::max(deepest, entry_sp - h.machine().lowest_sp());
        // Called here with the stack pointer that main itself calls with.
        EXPECT_GE(h.machine().lowest_sp(), kStackBottom + 64) << "format \"" << format << "\"";
    }
    EXPECT_LE(deepest, 112u);
}

}  // namespace
