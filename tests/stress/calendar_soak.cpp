// The soak of the clock console: the firmware image in fast mode for many
// simulated days (40 by default: from 2018-11-24 across the month ends of
// November and December and into 2019), every console line read as it
// leaves the UART and checked:
//   - each line is "\rHH:MM:SS YYYY-MM-DD" with a real date and time;
//   - each time is one or two seconds after the one before (two: the loop
//     pass, a little longer than a second, let a second go by unprinted);
//   - the count of those skipped seconds is what the loop period gives: the
//     printed clock advances by the time the lines span;
//   - the month and the year roll over where the calendar says.
// The models' records are let go after every look, so memory stays flat.
// Prints its figures; exits 1 with the first problems if any check fails.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.hpp"

namespace {

using sim::SimTime;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(unsigned year, unsigned month)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

struct Stamp {
    unsigned year, month, day, hour, minute, second;
    std::int64_t seconds() const
    {
        return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    }
};

// "HH:MM:SS YYYY-MM-DD" with each field in its range; nullopt otherwise.
std::optional<Stamp> parse_stamp(const std::string& text)
{
    if (text.size() != 19 || text[2] != ':' || text[5] != ':' || text[8] != ' ' || text[13] != '-' || text[16] != '-')
        return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<unsigned> {
        unsigned value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return value;
    };
    const auto hour = number(0, 2), minute = number(3, 2), second = number(6, 2);
    const auto year = number(9, 4), month = number(14, 2), day = number(17, 2);
    if (!hour || !minute || !second || !year || !month || !day) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59 || *month < 1 || *month > 12 || *day < 1 ||
        *day > days_in_month(*year, *month))
        return std::nullopt;
    return Stamp{*year, *month, *day, *hour, *minute, *second};
}

class ConsoleCheck {
public:
    // Takes the bytes that left the UART since the last look.
    void take(const std::vector<sim::Uart::TxByte>& bytes)
    {
        for (const auto& byte : bytes) take(byte);
    }

    // Prints the figures and the problems; false if there were any.
    bool finish();

private:
    void take(const sim::Uart::TxByte& byte);
    void check_line(SimTime start);
    void problem(std::string text)
    {
        if (problems_.size() < 20) problems_.push_back(std::move(text));
        ++problem_count_;
    }

    std::string banner_;
    std::string line_;
    bool in_line_ = false;
    SimTime line_start_{0};
    std::optional<Stamp> previous_;
    std::string last_line_;
    std::optional<Stamp> first_;
    SimTime first_start_{0}, last_start_{0};
    SimTime shortest_{SimTime::max()}, longest_{0};
    std::uint64_t lines_ = 0, skipped_ = 0, month_turns_ = 0, year_turns_ = 0;
    std::vector<std::string> problems_;
    std::uint64_t problem_count_ = 0;
};

void ConsoleCheck::take(const sim::Uart::TxByte& byte)
{
    const char c = static_cast<char>(byte.value);
    if (!banner_.ends_with("\r\n")) {  // the banner's line end is "\r\n", a line's start "\r"
        banner_ += c;
        return;
    }
    if (c == '\r') {
        if (in_line_) check_line(line_start_);
        in_line_ = true;
        line_.clear();
        line_start_ = byte.start;
        return;
    }
    if (!in_line_) {
        problem("a byte between lines: " + std::to_string(static_cast<unsigned>(byte.value)));
        return;
    }
    line_ += c;
    if (line_.size() == 19) {
        check_line(line_start_);
        in_line_ = false;
    }
}

void ConsoleCheck::check_line(SimTime start)
{
    if (lines_ == 0 && banner_ != "Quindle routine!\r\n") problem("the banner is \"" + banner_ + "\"");
    ++lines_;
    const auto stamp = parse_stamp(line_);
    if (!stamp) {
        problem("line " + std::to_string(lines_) + " is \"" + line_ + "\"");
        previous_.reset();
        return;
    }
    if (!first_) {
        first_ = stamp;
        first_start_ = start;
        if (line_ != "13:38:01 2018-11-24") problem("the first line is \"" + line_ + "\"");
    }
    if (previous_) {
        const std::int64_t step = stamp->seconds() - previous_->seconds();
        if (step != 1 && step != 2)
            problem("line " + std::to_string(lines_) + " \"" + line_ + "\" is " + std::to_string(step) +
                    " s after the one before");
        if (step == 2) ++skipped_;
        if (stamp->month != previous_->month) ++month_turns_;
        if (stamp->year != previous_->year) ++year_turns_;
        const SimTime period = start - last_start_;
        shortest_ = std::min(shortest_, period);
        longest_ = std::max(longest_, period);
    }
    previous_ = stamp;
    last_line_ = line_;
    last_start_ = start;
}

bool ConsoleCheck::finish()
{
    const std::uint64_t intervals = lines_ > 0 ? lines_ - 1 : 0;
    const double span = static_cast<double>((last_start_ - first_start_).count()) * 1e-12;
    const double period = intervals > 0 ? span / static_cast<double>(intervals) : 0;
    // The printed clock advances by the span of the lines, give or take the
    // part of a second the first and the last line fall into.
    const double expected_skipped = span - static_cast<double>(intervals);
    if (std::abs(static_cast<double>(skipped_) - expected_skipped) > 1.5)
        problem("skipped " + std::to_string(skipped_) + " seconds where the loop period gives " +
                std::to_string(expected_skipped));
    if (longest_ - shortest_ > SimTime{std::chrono::milliseconds(1)})
        problem("the loop period varies by more than a millisecond");
    if (first_ && previous_) {
        const auto months = [](const Stamp& s) { return std::uint64_t{s.year} * 12 + s.month; };
        if (month_turns_ != months(*previous_) - months(*first_)) problem("a month turned where the calendar does not");
        if (year_turns_ != previous_->year - first_->year) problem("a year turned where the calendar does not");
    }
    std::printf("calendar soak: %llu lines from \"%s\" to \"%s\"\n", static_cast<unsigned long long>(lines_),
                first_ ? "13:38:01 2018-11-24" : "", last_line_.c_str());
    std::printf("  loop period %.9f s (shortest %.9f s, longest %.9f s)\n", period,
                static_cast<double>(shortest_.count()) * 1e-12, static_cast<double>(longest_.count()) * 1e-12);
    std::printf("  skipped seconds: %llu; the loop period gives %.1f\n", static_cast<unsigned long long>(skipped_),
                expected_skipped);
    std::printf("  month roll-overs: %llu, year roll-overs: %llu\n", static_cast<unsigned long long>(month_turns_),
                static_cast<unsigned long long>(year_turns_));
    for (const std::string& text : problems_) std::printf("  PROBLEM: %s\n", text.c_str());
    if (problem_count_ > problems_.size())
        std::printf("  ... and %llu more problems\n", static_cast<unsigned long long>(problem_count_ - problems_.size()));
    return problem_count_ == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::int64_t days = argc > 1 ? std::atoll(argv[1]) : 40;
    const char* image = argc > 2 ? argv[2] : FIRMWARE_ELF_PATH;
    if (days < 1 || days > 100) {
        std::fprintf(stderr, "usage: calendar_soak [DAYS (1 to 100, default 40)] [IMAGE]\n");
        return 2;
    }
    sim::MachineConfig config;
    config.fast_delay = config.skip_polls = true;
    sim::Machine machine(sim::Machine::load_firmware(image), config);
    ConsoleCheck check;
    sim::Machine::RunLimits limits;
    limits.max_time = SimTime{std::chrono::hours(24 * days)};
    limits.slice = std::chrono::seconds(10);
    limits.between_slices = [&check](sim::Machine& m) {
        check.take(m.uart(0).transmitted());
        m.uart(0).forget_transmitted();
        m.gpio('N').forget_events();
        return true;
    };
    const sim::StopInfo stop = machine.run(limits);
    check.take(machine.uart(0).transmitted());
    const bool good = check.finish();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  %lld simulated days, stopped: %s; peak memory %ld MB\n", static_cast<long long>(days),
                std::string(sim::to_string(stop.reason)).c_str(), usage.ru_maxrss / 1024);
    return good && stop.reason == sim::StopReason::TimeLimit ? 0 : 1;
}
