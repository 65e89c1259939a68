#include "harness/expectations.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr char kEscape = '\x1B';
constexpr std::size_t kTabStop = 8;
constexpr std::size_t kParameterLimit = 16;

std::string seconds(SimTime t) { return fmt::format("{:.6f} s", static_cast<double>(t.count()) * 1e-12); }
std::string duration(SimTime t) { return fmt::format("{:g} s", static_cast<double>(t.count()) * 1e-12); }

}  // namespace

// ---- The terminal line ---------------------------------------------------------

void TerminalLine::put(char byte)
{
    const auto code = static_cast<unsigned char>(byte);
    switch (state_) {
    case State::Escape:
        state_ = byte == '[' ? State::ControlSequence : State::Text;
        parameters_.clear();
        return;
    case State::ControlSequence:
        if (code >= 0x20 && code <= 0x3F) {
            if (parameters_.size() < kParameterLimit) parameters_.push_back(byte);
            return;
        }
        if (code >= 0x40 && code <= 0x7E) control_sequence(byte);
        state_ = State::Text;
        return;
    case State::Text: break;
    }
    if (byte == kEscape) state_ = State::Escape;
    else if (byte == '\r') cursor_ = 0;
    else if (byte == '\n') end_line();
    else if (byte == '\b') cursor_ -= cursor_ > 0 ? 1 : 0;
    else if (byte == '\t') cursor_ = std::min(kWidth - 1, (cursor_ / kTabStop + 1) * kTabStop);
    else if (code >= 0x20 && code != 0x7F) write_at_cursor(byte);
}

void TerminalLine::write_at_cursor(char byte)
{
    if (cursor_ >= kWidth) end_line();  // the terminal wraps
    if (line_.size() <= cursor_) line_.resize(cursor_ + 1, ' ');
    line_[cursor_++] = byte;
}

void TerminalLine::end_line()
{
    previous_ = std::move(line_);
    line_.clear();
    cursor_ = 0;
}

// Erase in line: from the cursor (no parameter or 0), up to it (1), all (2).
void TerminalLine::control_sequence(char final_byte)
{
    if (final_byte != 'K') return;
    if (parameters_.empty() || parameters_ == "0") line_.resize(std::min(line_.size(), cursor_));
    else if (parameters_ == "1") std::fill(line_.begin(), line_.begin() + std::min(line_.size(), cursor_ + 1), ' ');
    else if (parameters_ == "2") line_.clear();
}

const std::string& TerminalLine::last() const
{
    return line_.find_first_not_of(' ') == std::string::npos ? previous_ : line_;
}

// ---- Expectations ------------------------------------------------------------------

Expectation console_expectation(const std::string& pattern, std::optional<SimTime> within, std::string text)
{
    const ConsolePattern check(pattern);
    return {Expectation::Kind::Console, pattern, {}, 0, false, within, std::move(text)};
}

ExpectationCheck::ExpectationCheck(const std::vector<Expectation>& expectations, std::optional<SimTime> within)
    : within_(within)
{
    for (const Expectation& expectation : expectations) {
        std::optional<ConsolePattern> pattern;
        if (expectation.kind == Expectation::Kind::Console) pattern.emplace(expectation.pattern);
        expectations_.push_back({expectation, std::move(pattern)});
    }
}

void ExpectationCheck::begin(SimTime start, unsigned leds)
{
    since_ = last_byte_ = start;
    leds_ = leds;
    check_leds(start);
}

std::optional<SimTime> ExpectationCheck::within_of(const Compiled& compiled) const
{
    return compiled.expectation.within ? compiled.expectation.within : within_;
}

std::optional<SimTime> ExpectationCheck::deadline() const
{
    if (!pending()) return std::nullopt;
    const auto within = within_of(expectations_[next_]);
    if (!within) return std::nullopt;
    return since_ + *within;
}

// The one waited for is met at `time`, unless its deadline has passed; the
// next is then waited for from that moment, and may be met at once.
bool ExpectationCheck::met(SimTime time)
{
    if (const auto by = deadline(); by && time > *by) return false;
    ++next_;
    since_ = time;
    met_times_.push_back(time);
    check_leds(time);
    check_console(time);
    return true;
}

void ExpectationCheck::check_console(SimTime time)
{
    if (!pending() || expectations_[next_].expectation.kind != Expectation::Kind::Console) return;
    if (!expectations_[next_].pattern->found_in(line_.shown())) return;
    matched_line_ = line_.shown();
    matched_at_ = time;
    met(time);
}

void ExpectationCheck::check_leds(SimTime time)
{
    if (!pending() || expectations_[next_].expectation.kind != Expectation::Kind::Led) return;
    const Expectation& led = expectations_[next_].expectation;
    if (((leds_ >> led.pin) & 1) == (led.level ? 1u : 0u)) met(time);
}

void ExpectationCheck::console_byte(SimTime time, char byte)
{
    // The line as shown until now, before it ends or its rewriting starts.
    if (byte == '\r' || byte == '\n') check_console(last_byte_);
    line_.put(byte);
    last_byte_ = time;
}

void ExpectationCheck::leds(SimTime time, unsigned levels)
{
    leds_ = levels;
    check_leds(time);
}

void ExpectationCheck::settle() { check_console(last_byte_); }

std::string ExpectationCheck::failure(SimTime end) const
{
    if (!pending()) return {};
    const Compiled& waited = expectations_[next_];
    const auto within = within_of(waited);
    const auto by = deadline();
    const std::string when =
        by && end >= *by ? "within " + duration(*within) : "by the end of the run at " + seconds(end);
    return fmt::format("{} was not met {} (waited for from {}); the last console line: '{}'",
                       waited.expectation.text, when, seconds(since_), line_.last());
}

std::string ExpectationCheck::success() const
{
    return fmt::format("{} expectation{} met, the last at {}", expectations_.size(),
                       expectations_.size() == 1 ? "" : "s", seconds(since_));
}

}  // namespace sim
