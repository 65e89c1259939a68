#include "cli/junit.hpp"

#include <ctime>

#include <fmt/format.h>

namespace boardsim {

namespace {

std::string seconds_of(sim::SimTime time) { return fmt::format("{:.9f}", static_cast<double>(time.count()) * 1e-12); }

// A stop the firmware brought about that no expectation can follow: the
// error of the case waited for. A stall is one where --fail-on-stall makes
// it fail the run.
std::optional<std::string> firmware_error(const RunRecord& run)
{
    switch (run.stop.reason) {
    case sim::StopReason::StuckInHandler:
    case sim::StopReason::Lockup:
    case sim::StopReason::ConfigurationError: return "fault";
    case sim::StopReason::Stalled:
        if (run.fail_on_stall) return "stall";
        return std::nullopt;
    default: return std::nullopt;
    }
}

// The first line of the stop report, e.g. "stopped: core locked up at FaultISR".
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A case checked and met.
TestCase met_case(const RunRecord& run, std::size_t index)
{
    TestCase met;
    met.name = run.expectations[index];
    met.simulated = run.met_at[index];
    met.host_seconds = run.host_met_at[index] - (index == 0 ? 0.0 : run.host_met_at[index - 1]);
    met.output = fmt::format("met at {} s of simulated time\n", seconds_of(*met.simulated));
    return met;
}

// The case the run ended on while it was waited for.
TestCase unmet_case(const RunRecord& run, std::size_t index, const std::string& report)
{
    TestCase unmet;
    unmet.name = run.expectations[index];
    unmet.simulated = run.stop.time;
    unmet.host_seconds = run.host_seconds - (index == 0 ? 0.0 : run.host_met_at[index - 1]);
    unmet.details = report;
    if (const auto error = firmware_error(run)) {
        unmet.outcome = TestCase::Outcome::Error;
        unmet.type = *error;
        unmet.message = first_line(report);
    } else if (!run.cut_short.empty()) {
        unmet.outcome = TestCase::Outcome::Error;
        unmet.type = "interrupted";
        unmet.message = "the run was cut short " + run.cut_short + " while this was waited for";
    } else {
        unmet.outcome = TestCase::Outcome::Failed;
        unmet.type = "not met";
        unmet.message = run.unmet;
    }
    unmet.output = fmt::format("waited for until {} s of simulated time\n", seconds_of(run.stop.time));
    return unmet;
}

// Without expectations the run is the one case: it passes unless the
// firmware brought it to an end.
TestCase run_case(const RunRecord& run, const std::string& report)
{
    TestCase whole;
    whole.name = "the run of " + run.image;
    whole.simulated = run.stop.time;
    whole.host_seconds = run.host_seconds;
    if (const auto error = firmware_error(run)) {
        whole.outcome = TestCase::Outcome::Error;
        whole.type = *error;
        whole.message = first_line(report);
        whole.details = report;
    }
    whole.output = fmt::format("ran until {} s of simulated time: {}\n", seconds_of(run.stop.time), first_line(report));
    return whole;
}

// A program's exit through semihosting: it passes with status 0.
TestCase exit_case(const RunRecord& run, const std::string& report)
{
    TestCase exit;
    exit.name = "the exit of " + run.image;
    exit.simulated = run.stop.time;
    exit.host_seconds = run.host_seconds;
    const int status = run.stop.exit_status.value_or(1);
    if (status != 0) {
        exit.outcome = TestCase::Outcome::Failed;
        exit.type = "exit status";
        exit.message = fmt::format("the program exited with status {}", status);
        exit.details = report;
    }
    exit.output = fmt::format("exited with status {} at {} s of simulated time\n", status, seconds_of(run.stop.time));
    return exit;
}

std::string stem_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, name.find('.'));
}

void append_utf8(std::string& out, unsigned char byte)
{
    if (byte < 0x80) {
        out += static_cast<char>(byte);
        return;
    }
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
}

std::string element(std::string_view name, std::string_view text)
{
    return fmt::format("<{0}>{1}</{0}>", name, xml_text(text));
}

std::string case_xml(const TestCase& test, const std::string& classname)
{
    std::string xml = fmt::format("    <testcase classname=\"{}\" name=\"{}\" time=\"{:.6f}\"", xml_text(classname, true),
                                  xml_text(test.name, true), test.host_seconds);
    const auto detail = [&](std::string_view tag) {
        return fmt::format("      <{} type=\"{}\" message=\"{}\">{}</{}>\n", tag, xml_text(test.type, true),
                           xml_text(test.message, true), xml_text(test.details), tag);
    };
    std::string body;
    switch (test.outcome) {
    case TestCase::Outcome::Passed: break;
    case TestCase::Outcome::Failed: body += detail("failure"); break;
    case TestCase::Outcome::Error: body += detail("error"); break;
    case TestCase::Outcome::Skipped:
        body += fmt::format("      <skipped message=\"{}\"/>\n", xml_text(test.message, true));
        break;
    }
    if (!test.output.empty()) body += "      " + element("system-out", test.output) + "\n";
    if (body.empty()) return xml + "/>\n";
    return xml + ">\n" + body + "    </testcase>\n";
}

std::string timestamp_of(std::chrono::system_clock::time_point when)
{
    const std::time_t time = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

}  // namespace

TestSuite suite_of_run(const RunRecord& run)
{
    TestSuite suite;
    suite.name = "boardsim " + run.image.substr(run.image.find_last_of('/') + 1);
    suite.classname = "boardsim." + stem_of(run.image);
    suite.host_seconds = run.host_seconds;
    suite.output = run.console;
    suite.errors = run.stop.report();
    const std::string& report = suite.errors;
    // A program's semihosting exit is a case of its own, after the
    // expectations; without them it stands for the run.
    const bool exited = run.stop.reason == sim::StopReason::Exited;
    if (run.expectations.empty() && !exited) suite.cases.push_back(run_case(run, report));
    for (std::size_t i = 0; i < run.expectations.size(); ++i) {
        if (i < run.met_at.size()) {
            suite.cases.push_back(met_case(run, i));
        } else if (i == run.met_at.size()) {
            suite.cases.push_back(unmet_case(run, i, report));
        } else {
            TestCase skipped;
            skipped.name = run.expectations[i];
            skipped.outcome = TestCase::Outcome::Skipped;
            skipped.message = "not checked: " + run.expectations[run.met_at.size()] + " before it was not met";
            suite.cases.push_back(std::move(skipped));
        }
    }
    if (exited) suite.cases.push_back(exit_case(run, report));
    suite.properties.emplace_back("image", run.image);
    suite.properties.emplace_back("simulated_time", seconds_of(run.stop.time));
    suite.properties.emplace_back("stop", first_line(suite.errors));
    for (std::size_t i = 0; i < suite.cases.size(); ++i) {
        if (suite.cases[i].simulated)
            suite.properties.emplace_back(fmt::format("simulated_time.{}", i + 1), seconds_of(*suite.cases[i].simulated));
    }
    return suite;
}

std::string junit_xml(const TestSuite& suite, std::chrono::system_clock::time_point timestamp,
                      const std::string& hostname)
{
    std::size_t failures = 0;
    std::size_t errors = 0;
    std::size_t skipped = 0;
    for (const TestCase& test : suite.cases) {
        failures += test.outcome == TestCase::Outcome::Failed ? 1 : 0;
        errors += test.outcome == TestCase::Outcome::Error ? 1 : 0;
        skipped += test.outcome == TestCase::Outcome::Skipped ? 1 : 0;
    }
    const std::string counts =
        fmt::format("tests=\"{}\" failures=\"{}\" errors=\"{}\"", suite.cases.size(), failures, errors);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += fmt::format("<testsuites name=\"boardsim\" {} time=\"{:.6f}\">\n", counts, suite.host_seconds);
    xml += fmt::format("  <testsuite name=\"{}\" {} skipped=\"{}\" time=\"{:.6f}\" timestamp=\"{}\" hostname=\"{}\">\n",
                       xml_text(suite.name, true), counts, skipped, suite.host_seconds, timestamp_of(timestamp),
                       xml_text(hostname, true));
    xml += "    <properties>\n";
    for (const auto& [name, value] : suite.properties) {
        xml += fmt::format("      <property name=\"{}\" value=\"{}\"/>\n", xml_text(name, true), xml_text(value, true));
    }
    xml += "    </properties>\n";
    for (const TestCase& test : suite.cases) xml += case_xml(test, suite.classname);
    xml += "    " + element("system-out", suite.output) + "\n";
    xml += "    " + element("system-err", suite.errors) + "\n";
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

std::string xml_text(std::string_view text, bool attribute)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += attribute ? "&quot;" : "\""; continue;
        case '\r': out += "&#13;"; continue;  // a parser would make it a line feed
        case '\n':
        case '\t':
            if (attribute) out += fmt::format("&#{};", byte);
            else out += c;
            continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) out += fmt::format("\\x{:02X}", byte);
        else append_utf8(out, byte);
    }
    return out;
}

}  // namespace boardsim
