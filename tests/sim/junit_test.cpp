// The JUnit XML test report: how a run's end makes its cases (met, not met,
// a fault, cut short, not checked), and the reports of real runs, each
// checked with xmllint against the schema Jenkins checks them with.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "cli/junit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boardsim::RunRecord;
using boardsim::TestCase;
using test_support::ChildProcess;
using test_support::contains;
using test_support::Outcome;
using test_support::read_file;

const std::string kSchema = JUNIT_SCHEMA_PATH;

// xmllint's verdict on a report: empty if it validates, else what it said.
std::string schema_complaint(const fs::path& report, const fs::path& dir)
{
    const Outcome lint = test_support::run_program({"/usr/bin/xmllint", "--noout", "--schema", kSchema, report.string()}, dir);
    return lint.status == 0 ? std::string() : lint.err + lint.out;
}

std::vector<TestCase::Outcome> outcomes_of(const boardsim::TestSuite& suite)
{
    std::vector<TestCase::Outcome> outcomes;
    for (const TestCase& test : suite.cases) outcomes.push_back(test.outcome);
    return outcomes;
}

class JUnitReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint is not installed (apt-get install libxml2-utils)";
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir = test_support::make_temp_dir();
};

TEST_F(JUnitReport, TheRunsEndMakesTheOutcomeOfEachCase)
{
    using enum TestCase::Outcome;
    using sim::StopReason;
    const std::vector<std::string> three = {"--expect-console 'a'", "--expect-led D1=on", "--expect-console 'b'"};
    struct Case {
        const char* label;
        std::vector<std::string> expectations;
        std::size_t met;
        StopReason reason;
        std::string cut_short;
        std::vector<TestCase::Outcome> outcomes;
        std::string type;  // of the case the run ended on
        bool fail_on_stall = false;
    };
    const Case cases[] = {
        {"all met", three, 3, StopReason::ExpectationsMet, "", {Passed, Passed, Passed}, ""},
        {"a deadline missed", three, 1, StopReason::TimeLimit, "", {Passed, Failed, Skipped}, "not met"},
        {"a fault", three, 0, StopReason::StuckInHandler, "", {Error, Skipped, Skipped}, "fault"},
        {"a lockup", three, 2, StopReason::Lockup, "", {Passed, Passed, Error}, "fault"},
        {"cut short", three, 1, StopReason::Interrupted, "by SIGTERM", {Passed, Error, Skipped}, "interrupted"},
        {"a run without expectations", {}, 0, StopReason::TimeLimit, "", {Passed}, ""},
        {"a run without expectations that faults", {}, 0, StopReason::ConfigurationError, "", {Error}, "fault"},
        {"a stall", three, 1, StopReason::Stalled, "", {Passed, Failed, Skipped}, "not met"},
        {"a stall under --fail-on-stall", three, 1, StopReason::Stalled, "", {Passed, Error, Skipped}, "stall", true},
        {"a run without expectations that stalls under --fail-on-stall", {}, 0, StopReason::Stalled, "", {Error},
         "stall", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunRecord run;
        run.image = "build/cross/firmware/firmware.elf";
        run.expectations = c.expectations;
        for (std::size_t i = 0; i < c.met; ++i) {
            run.met_at.push_back(std::chrono::milliseconds(100 * (i + 1)));
            run.host_met_at.push_back(0.01 * static_cast<double>(i + 1));
        }
        run.unmet = c.met < c.expectations.size() ? c.expectations[c.met] + " was not met within 1 s" : "";
        run.stop.reason = c.reason;
        run.stop.time = std::chrono::seconds(2);
        run.stop.where = "FaultISR";
        run.cut_short = c.cut_short;
        run.fail_on_stall = c.fail_on_stall;
        run.host_seconds = 0.05;
        run.console = "Quindle routine!\n\x1b[K <&> \x01\n";
        const boardsim::TestSuite suite = boardsim::suite_of_run(run);
        EXPECT_EQ(outcomes_of(suite), c.outcomes);
        const std::size_t ended_on = std::min(c.met, suite.cases.size() - 1);
        EXPECT_EQ(suite.cases[ended_on].type, c.type);
        if (c.met > 0) {
            EXPECT_DOUBLE_EQ(suite.cases[0].host_seconds, 0.01);
        }

        const fs::path report = dir / "report.xml";
        const std::string xml = boardsim::junit_xml(suite, std::chrono::system_clock::now(), "host");
        std::ofstream(report) << xml;
        EXPECT_EQ(schema_complaint(report, dir), "") << xml;
        EXPECT_TRUE(contains(xml, "<system-out>Quindle routine!\n\\x1B[K &lt;&amp;&gt; \\x01\n</system-out>")) << xml;
        EXPECT_TRUE(contains(xml, "<property name=\"simulated_time\" value=\"2.000000000\"/>")) << xml;
    }
}

// A CI job's report of a real run: one expectation met, one not (the run
// exits 1), the one after it skipped; valid against the schema.
TEST_F(JUnitReport, ARunWithAPassingAndAFailingExpectationValidates)
{
    const fs::path report = dir / "report.xml";
    const Outcome run = ChildProcess({BOARDSIM_PATH, FIRMWARE_ELF_PATH, "--speed", "max", "--console", "/dev/null",
                                      "--expect-console", "Quindle routine!", "--within", "1s", "--expect-console",
                                      "^13:38:09", "--within", "2s", "--expect-led", "PN0=1", "--within", "1s", "--junit",
                                      report.string()},
                                     dir)
                            .wait();
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string xml = read_file(report);
    EXPECT_EQ(schema_complaint(report, dir), "") << xml;
    EXPECT_TRUE(contains(xml, "<testsuite name=\"boardsim firmware.elf\" tests=\"3\" failures=\"1\" errors=\"0\" "
                              "skipped=\"1\"")) << xml;
    EXPECT_TRUE(contains(xml, "name=\"--expect-console 'Quindle routine!'\" time=\"")) << xml;
    EXPECT_TRUE(contains(xml, "<failure type=\"not met\" message=\"--expect-console '^13:38:09' was not met within 2 s"))
        << xml;
    EXPECT_TRUE(contains(xml, "<skipped message=\"not checked: --expect-console '^13:38:09' before it was not met\"/>"))
        << xml;
    EXPECT_TRUE(contains(xml, "<property name=\"simulated_time.1\" value=\"0.00")) << xml;
    EXPECT_TRUE(contains(xml, "<property name=\"simulated_time.2\" value=\"2.00")) << xml;
}

// Bytes a program sends that XML cannot hold are shown, not written raw.
TEST_F(JUnitReport, ControlCharactersFromTheConsoleAreFiltered)
{
    const fs::path report = dir / "report.xml";
    const std::string command = "printf 'a\\033[1m\\001\\351' | '" BOARDSIM_PATH "' '" UART_ECHO_ELF_PATH
                                "' --console stdio --speed max --stop-after 1s -q --junit '" + report.string() + "'";
    const Outcome run = test_support::run_program({"/bin/sh", "-c", command}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string xml = read_file(report);
    EXPECT_EQ(schema_complaint(report, dir), "") << xml;
    EXPECT_TRUE(contains(xml, "a\\x1B[1m\\x01\xC3\xA9")) << "ESC, ^A and a Latin-1 e acute:\n" << xml;
    EXPECT_TRUE(contains(xml, "<testcase classname=\"boardsim.uart_echo\" name=\"the run of ")) << xml;
}

}  // namespace
