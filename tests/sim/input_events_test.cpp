// The one format of timed inputs: each kind read from its line and written
// back the same, a file of them with comments, and bad input refused with one
// line that names it.
#include "core/input_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

using namespace std::chrono_literals;
using Kind = InputEvent::Kind;

TEST(InputEvents, EachKindReadsAndWritesBackTheSame)
{
    struct Case {
        const char* line;
        InputEvent event;
    };
    const Case cases[] = {
        {"10ms pin PJ0=0", {10ms, Kind::Pin, "PJ0", false, "", 0}},
        {"1s pin PN1=1", {1s, Kind::Pin, "PN1", true, "", 0}},
        {"2500us pin PA7=z", {2500us, Kind::Pin, "PA7", std::nullopt, "", 0}},
        {"20ms button USER=pressed", {20ms, Kind::Button, "USER", true, "", 0}},
        {"30ms button SW2=released", {30ms, Kind::Button, "SW2", false, "", 0}},
        {"1500ms uart0 \"AT\\r\\n\\x1B\\\"q\\\\\"", {1500ms, Kind::UartBytes, "uart0", {}, "AT\r\n\x1B\"q\\", 0}},
        {"2s uart3 break", {2s, Kind::UartBreak, "uart3", {}, "", 0}},
        {"2s uart0 framing-error 0x41", {2s, Kind::UartFramingError, "uart0", {}, "A", 0}},
        {"2s uart0 parity-error 0xFF", {2s, Kind::UartParityError, "uart0", {}, "\xFF", 0}},
        {"3s adc0.ain3=1.65V", {3s, Kind::AdcInput, "adc0.ain3", {}, "", 1.65}},
        {"4s tmp102.celsius=-12.5", {4s, Kind::ChipValue, "tmp102.celsius", {}, "", -12.5}},
        {"0.000001us pin PJ0=1", {SimTime{1}, Kind::Pin, "PJ0", true, "", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const InputEvent event = parse_input_event(c.line);
        EXPECT_EQ(event, c.event);
        EXPECT_EQ(format_input_event(event), c.line);
        EXPECT_EQ(parse_input_event(format_input_event(event)), event);
    }
    EXPECT_EQ(parse_input_event("  1s   uart0 framing-error 65 ").bytes, "A") << "decimal byte, spaces";
    EXPECT_DOUBLE_EQ(parse_input_event("1s adc1.ain0=1650mV").value, 1.65);
    EXPECT_EQ(parse_input_event("1.5s pin PJ0=1").at, 1500ms);
}

TEST(InputEvents, AFileSkipsCommentsAndBlankLinesAndNamesTheLineOfAnError)
{
    const auto events = parse_input_events("# a test\n\n1s uart0 \"#1\"  # not in the string\n2s pin PJ0=1\n", "in.txt");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, "#1");
    EXPECT_EQ(events[1].at, 2s);
    try {
        parse_input_events("2s pin PJ0=1\n1s pin PJ0=0\n", "in.txt");
        FAIL() << "accepted a time going back";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "in.txt:2: '1s pin PJ0=0' comes before the input above it");
    }
}

TEST(InputEvents, BadInputIsOneLineNamingIt)
{
    const char* bad[] = {
        "",
        "pin PJ0=1",
        "1x pin PJ0=1",
        "1s",
        "1s pin PJ8=1",
        "1s pin J0=1",
        "1s pin PJ0=2",
        "1s button USER",
        "1s button USER=down",
        "1s button =pressed",
        "1s uart0 AT",
        "1s uart0 \"AT",
        "1s uart0 \"a\\q\"",
        "1s uart0 \"\\x1\"",
        "1s uart0 \"a\"b\"",
        "1s uart0 framing-error 256",
        "1s uart0 framing-error",
        "1s uart0 break now",
        "1s adc0.ain3=1.65",
        "1s adc0.ain3=-1V",
        "1s tmp102.celsius=warm",
        "1s tmp102=3",
        "1s tmp102.celsius=3 more",
        "1s gizmo",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        try {
            parse_input_event(line);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            EXPECT_FALSE(message.empty());
        }
    }
}

}  // namespace
}  // namespace sim
