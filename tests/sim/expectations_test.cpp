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
    return {Expectation::Kind::Console, pattern, 0, false, within, std::string("--expect-console '") + pattern + "'"};
}

void feed(ExpectationCheck& check, sim::SimTime from, std::string_view bytes)
{
    for (const char byte : bytes) check.console_byte(from += 1ms, byte);
    check.settle();
}

TEST(ExpectationCheck, ARewrittenLineCountsAndTheChecksGoInOrder)
{
    const Expectation led{Expectation::Kind::Led, {}, 1, true, std::nullopt, "--expect-led PN1=1"};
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

TEST_F(ExpectationRuns, ExpectationsItCannotTakeGetOneErrorLineAndStatus2)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--expect-console", "(", "--within", "1s"},
        {"--expect-led", "PN2=1", "--within", "1s"},
        {"--expect-led", "PN0=on", "--within", "1s"},
        {"--expect-console", "x"},
        {"--within", "1s"},
        {"--expect-console", "x", "--within", "1s", "--within", "2s"},
        {"--expect-console", "x", "--within", "soon"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front() + " " + args[1]);
        const Outcome run = boardsim(args);
        EXPECT_EQ(run.status, 2);
        ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.err.starts_with("boardsim: error: ")) << run.err;
    }
}

}  // namespace
}  // namespace boardsim
