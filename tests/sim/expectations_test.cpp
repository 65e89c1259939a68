// Expectations on the command line: the terminal line the console is matched
// against, the order and deadlines of the checks, and what a CI job gets
// back from boardsim: exit status 0 once every one is met (the run stops
// there), 1 naming the one missed and the last console line, 2 for one it
// cannot take.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "harness/expectations.hpp"

namespace boardsim {
namespace {

using sim::Expectation;
using sim::ExpectationCheck;
using sim::TerminalLine;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::contains;
using test_support::lines_of;
using test_support::Outcome;

TEST(TerminalLine, ShowsTheBytesAsATerminalDoes)
{
    struct Case {
        const char* bytes;
        const char* shown;
        const char* last;
    };
    const Case cases[] = {
        {"\r13:38:04 2018-11-24\r13:38:05 2018-11-24", "13:38:05 2018-11-24", "13:38:05 2018-11-24"},
        {"abcdef\rXY", "XYcdef", "XYcdef"},
        {"done\r\n", "", "done"},
        {"ab\bc\tz", "ac      z", "ac      z"},
        {"old line\r\x1B[Knew", "new", "new"},
        {"abcdef\x1B[3D\x1B[1;32mX\x1B[0m", "abcdefX", "abcdefX"},  // other sequences change nothing
        {"one\ntwo\n\x07", "", "two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        TerminalLine line;
        for (const char* byte = c.bytes; *byte; ++byte) line.put(*byte);
        EXPECT_EQ(line.shown(), c.shown);
        EXPECT_EQ(line.last(), c.last);
    }
    TerminalLine endless;
    for (std::size_t i = 0; i < TerminalLine::kWidth + 5; ++i) endless.put('x');
    EXPECT_EQ(endless.shown(), "xxxxx") << "wrapped";
}

Expectation console(const char* pattern, std::optional<sim::SimTime> within = std::nullopt)
{
    return {Expectation::Kind::Console, pattern, {}, 0, false, within, std::string("--expect-console '") + pattern + "'"};
}

void feed(ExpectationCheck& check, sim::SimTime from, std::string_view bytes)
{
    for (const char byte : bytes) check.console_byte(from += 1ms, byte);
    check.settle();
}

TEST(ExpectationCheck, ARewrittenLineCountsAndTheChecksGoInOrder)
{
    const Expectation led{Expectation::Kind::Led, {}, "PN1", 1, true, std::nullopt, "--expect-led PN1=1"};
    ExpectationCheck check({console("^13:38:05"), led, console("2018-11-24$")}, 10s);
    check.begin(0s, 0);
    feed(check, 0s, "\r13:38:04 2018-11-24\r13:38:05 2018-11-24");
    EXPECT_EQ(check.waited_for(), "--expect-led PN1=1");
    EXPECT_EQ(check.deadline(), 40ms + 10s) << "counted from the moment the one before was met";
    check.leds(2s, 0b10);
    EXPECT_FALSE(check.pending()) << "the line still shown meets the last one at once";
    EXPECT_EQ(check.success(), "3 expectations met, the last at 2.000000 s");

    ExpectationCheck late({console("13:38:09", 4s)}, std::nullopt);
    late.begin(0s, 0);
    feed(late, 5s, "\r13:38:09 2018-11-24");
    EXPECT_TRUE(late.pending()) << "shown after its deadline";
    EXPECT_EQ(late.failure(5s), "--expect-console '13:38:09' was not met within 4 s (waited for from 0.000000 s); "
                                "the last console line: '13:38:09 2018-11-24'");
    EXPECT_TRUE(late.failure(3s).starts_with("--expect-console '13:38:09' was not met by the end of the run at "
                                             "3.000000 s"));
}

// Patterns that crashed, hung or passed falsely under a backtracking matcher.
std::string nested_groups(std::size_t depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); }

TEST(ConsolePattern, APatternItCannotTakeIsOneLineNamingIt)
{
    struct Case {
        std::string pattern;
        const char* problem;
    };
    const Case cases[] = {
        {std::string(60'000, 'a'), "(60000 bytes) is not a regular expression: a pattern has 4096 bytes at most"},
        {nested_groups(20'000), "is not a regular expression: a pattern has 4096 bytes at most"},
        {std::string(50'000, '('), "is not a regular expression: a pattern has 4096 bytes at most"},
        {std::string(4'000, '('), "is not a regular expression: missing )"},
        {"Z{4294967296}", "is not a regular expression: a repetition is counted up to 1000 at most"},
        {"x{2147483648}", "is not a regular expression: a repetition is counted up to 1000 at most"},
        {"x{2,1001}", "is not a regular expression: a repetition is counted up to 1000 at most"},
        {"(a{1000}){1000}", "is not a regular expression: invalid repetition size"},
        {"((.{999}){999}){999}", "is not a regular expression: invalid repetition size"},
        {"\\pL{1000}", "is not a regular expression: it needs more than the 8 MB a pattern may take"},
        {"(a)\\1", "is not a regular expression: invalid escape sequence: \\1"},
        {"(?=13:38)", "is not a regular expression: invalid perl operator: (?="},
        {"(?<!x)y", "is not a regular expression: invalid perl operator: (?<"},
        {"a\nb(", "'a\\x0Ab(' is not a regular expression: missing ): a\\x0Ab("},
        {"\xff(", "'\\xFF(' is not a regular expression: invalid UTF-8"},
        {"\\x80", ""},  // taken: the escape names the byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        if (*c.problem == '\0') {
            EXPECT_NO_THROW(sim::ConsolePattern{c.pattern});
            continue;
        }
        try {
            const sim::ConsolePattern pattern(c.pattern);
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            EXPECT_TRUE(contains(message, c.problem)) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            EXPECT_LT(message.size(), 200u) << message;
        }
    }
}

// Linear time whatever the pattern; the console's bytes read as Latin-1.
TEST(ConsolePattern, SearchesALineInLinearTimeWithItsBytesAsLatin1)
{
    const std::string wide(TerminalLine::kWidth, 'a');
    struct Case {
        std::string pattern;
        std::string line;
        bool found;
    };
    const Case cases[] = {
        {"((((((((((.*)*)*)*)*)*)*)*)*)*)*Z", wide, false},
        {"(.*)*x$", wide, false},
        {"(a|aa)*b", wide, false},
        {"(a*)*$", wide, true},
        {nested_groups(2'000), "a", true},
        {"Z{1000}", std::string(1000, 'Z'), true},
        {"Z{1000}", std::string(999, 'Z'), false},
        {"x{4}", "x{4}", false},
        {"\\Qx{4294967296}\\E", "x{4294967296}", true},
        {"[{]1{2000", "{1{2000", true},  // braces that are no count
        {"^13:38:05 2018-11-24$", "13:38:05 2018-11-24", true},
        {"^13:38:05$", "x13:38:05", false},
        {"\xc3\xa9t\xc3\xa9", "\xe9t\xe9", true},  // UTF-8 in the pattern, Latin-1 on the line
        {"\\x{e9}.\\xE9", "\xe9t\xe9", true},
        {"^.$", "\xff", true},
        {"\\x{20ac}", "\x20\xac", false},
        {"\\x{20ac}|\\xac", "\x20\xac", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(sim::ConsolePattern(c.pattern).found_in(c.line), c.found);
    }
}

class ExpectationRuns : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }
    Outcome boardsim(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {BOARDSIM_PATH, FIRMWARE_ELF_PATH, "--speed", "max", "--console", "/dev/null"});
        return test_support::run_program(args, dir);
    }
    fs::path dir = test_support::make_temp_dir();
};

TEST_F(ExpectationRuns, TheExitStatusTellsWhetherTheConsoleShowedTheLineInTime)
{
    const Outcome met = boardsim({"--expect-console", "13:38:05 2018-11-24", "--within", "6s"});
    EXPECT_EQ(met.status, 0) << met.err;
    EXPECT_TRUE(contains(met.err, "stopped: every expectation met")) << met.err;
    std::smatch simulated;
    ASSERT_TRUE(std::regex_search(met.err, simulated, std::regex("simulated time: ([0-9.]+) s")));
    EXPECT_LT(std::stod(simulated[1].str()), 5.2) << "stopped as soon as it was met";

    const Outcome missed = boardsim({"--expect-console", "13:38:05 2018-11-24", "--within", "4s"});
    EXPECT_EQ(missed.status, 1) << missed.err;
    EXPECT_EQ(lines_of(missed.err).back(),
              "boardsim: expectation not met: --expect-console '13:38:05 2018-11-24' was not met within 4 s "
              "(waited for from 0.000000 s); the last console line: '13:38:03 2018-11-24'");
    EXPECT_TRUE(contains(missed.err, "simulated time: 4.0")) << missed.err;
}

TEST_F(ExpectationRuns, ExpectationsAreMetInTheOrderGiven)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* unmet;  // the expectation named when it fails
    };
    const Case cases[] = {
        {{"--within", "3s", "--expect-console", "routine", "--expect-led", "PN1=1", "--expect-console", "13:38:02"}, 0, ""},
        {{"--within", "3s", "--expect-console", "13:38:01", "--expect-console", "routine"}, 1, "'routine'"},
        {{"--expect-led", "PN0=1", "--within", "1s", "--expect-led", "PN0=0", "--within", "0.3s"}, 1, "PN0=0"},
        {{"--stop-after", "2s", "--expect-console", "13:38:05"}, 1, "by the end of the run at 2.0"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& arg : c.args) label += arg + " ";
        SCOPED_TRACE(label);
        const Outcome run = boardsim(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_TRUE(contains(lines_of(run.err).back(), c.unmet)) << run.err;
        }
    }
}

// A pattern that would backtrack for ever misses its deadline like any other,
// and a signal ends the run meanwhile.
TEST_F(ExpectationRuns, APatternThatBacktracksElsewhereMissesItsDeadlineInTime)
{
    for (const char* pattern : {"((((((((((.*)*)*)*)*)*)*)*)*)*)*Z", "(.*)*x$"}) {
        SCOPED_TRACE(pattern);
        const Outcome run = boardsim({"--expect-console", pattern, "--within", "3s"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(contains(lines_of(run.err).back(), "was not met within 3 s")) << run.err;
    }
}

TEST_F(ExpectationRuns, ExpectationsItCannotTakeGetOneErrorLineAndStatus2)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--expect-console", "(", "--within", "1s"},
        {"--expect-led", "PN8=1", "--within", "1s"},
        {"--expect-led", "PR0=1", "--within", "1s"},  // a port the part lacks
        {"--expect-led", "D9=on", "--within", "1s"},  // an LED the board lacks
        {"--expect-led", "D1=dim", "--within", "1s"},
        {"--expect-console", "x"},
        {"--within", "1s"},
        {"--expect-console", "x", "--within", "1s", "--within", "2s"},
        {"--expect-console", "x", "--within", "soon"},
        {"--expect-console", std::string(60'000, 'a'), "--within", "1s"},
        {"--expect-console", nested_groups(20'000), "--within", "1s"},
        {"--expect-console", std::string(50'000, '('), "--within", "1s"},
        {"--expect-console", "Z{4294967296}", "--within", "1s"},
        {"--expect-console", "x{2147483648}", "--within", "1s"},
        {"--expect-console", "(1)\\1", "--within", "1s"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front() + " " + args[1].substr(0, 40));
        const Outcome run = boardsim(args);
        EXPECT_EQ(run.status, 2);
        ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.err.starts_with("boardsim: error: ")) << run.err;
    }
}

}  // namespace
}  // namespace boardsim
