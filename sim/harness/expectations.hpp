// What a run is expected to show (boardsim's --expect-console and
// --expect-led, a harness waiting for the console), checked in simulated time
// as the run goes: one expectation after the other, each within its deadline
// counted from the moment the one before was met.
//
// The console is matched as a terminal shows it: printable bytes are written
// at the cursor over what stands there, a carriage return takes the cursor
// back to the start of the line (the next bytes rewrite it), a line feed
// ends the line, backspace and tab move the cursor, "ESC [ K" erases, other
// control bytes and escape sequences change nothing; a line wraps after 1024
// columns. An expectation's regular expression is searched in the line as
// shown just before each carriage return or line feed and after each batch
// of bytes, so that a line rewritten in place counts as every text it showed.
// An LED expectation is met once the LED is at its level (at once, if it is).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/sim_time.hpp"
#include "harness/console_pattern.hpp"

namespace sim {

// What the run must show, in order: a console line that matches a regular
// expression, or an LED at a level; each within its own time, counted from
// the moment the one before it was met (the first: from the start).
struct Expectation {
    enum class Kind { Console, Led };
    Kind kind = Kind::Console;
    std::string pattern;  // Console: a regular expression (ConsolePattern)
    std::string led;      // Led: an LED's label (lit: 1) or a pin's name (high: 1), e.g. "D1" or "PN0"
    unsigned pin = 0;     // Led: its bit in the levels given to ExpectationCheck::leds()
    bool level = false;
    std::optional<SimTime> within;
    std::string text;     // as messages name it, e.g. "--expect-led D1=on"
};

// A console expectation; throws std::invalid_argument ("'(' is not a regular
// expression: ...") for a pattern ConsolePattern refuses.
Expectation console_expectation(const std::string& pattern, std::optional<SimTime> within, std::string text);

// One line of a terminal, as it shows the bytes written to it.
class TerminalLine {
public:
    static constexpr std::size_t kWidth = 1024;

    void put(char byte);
    const std::string& shown() const { return line_; }
    // The line as shown if it has any text, else the line before it.
    const std::string& last() const;

private:
    void write_at_cursor(char byte);
    void end_line();
    void control_sequence(char final_byte);

    enum class State { Text, Escape, ControlSequence };
    State state_ = State::Text;
    std::string parameters_;
    std::string line_;
    std::string previous_;
    std::size_t cursor_ = 0;
};

class ExpectationCheck {
public:
    // `within`: the deadline of each expectation without its own; without
    // either, the end of the run bounds it.
    ExpectationCheck(const std::vector<Expectation>& expectations, std::optional<SimTime> within);

    // The run begins at `start`, with the LEDs and pins at `leds` (bit i:
    // the signal of the LED expectations whose `pin` is i).
    void begin(SimTime start, unsigned leds);
    bool pending() const { return next_ < expectations_.size(); }
    // When the expectation waited for must be met by, if it has a deadline.
    std::optional<SimTime> deadline() const;

    // A console byte, at the end of its stop bit; bytes and LED changes come
    // in the order of their times.
    void console_byte(SimTime time, char byte);
    void leds(SimTime time, unsigned levels);
    // The end of a batch of bytes: the line as shown now counts.
    void settle();

    // One line: the expectation not met by the run that ended at `end`, its
    // deadline and the last console line; empty if every one was met.
    std::string failure(SimTime end) const;
    // The expectation waited for, as the command line gave it.
    std::string waited_for() const { return pending() ? expectations_[next_].expectation.text : std::string(); }
    // One line: how many were met and when the last was.
    std::string success() const;
    // The console line, as shown, that met the latest console expectation met.
    const std::string& matched_line() const { return matched_line_; }
    // When each expectation met so far was met, in order.
    const std::vector<SimTime>& met_times() const { return met_times_; }
    SimTime matched_at() const { return matched_at_; }

private:
    struct Compiled {
        Expectation expectation;
        std::optional<ConsolePattern> pattern;  // Console
    };
    std::optional<SimTime> within_of(const Compiled& compiled) const;
    void check_console(SimTime time);
    void check_leds(SimTime time);
    bool met(SimTime time);

    std::vector<Compiled> expectations_;
    std::optional<SimTime> within_;
    std::size_t next_ = 0;
    SimTime since_{0};       // when the one waited for began to be waited for
    SimTime last_byte_{0};   // when the console line got its present look
    unsigned leds_ = 0;
    TerminalLine line_;
    std::string matched_line_;
    SimTime matched_at_{0};
    std::vector<SimTime> met_times_;
};

}  // namespace sim
