// A run as a JUnit XML test report, as Jenkins, GitLab and other CI servers
// read it (tests/support/junit-10.xsd is the schema Jenkins' xUnit plugin
// checks it against): one test suite for the image, one test case for each
// expectation in the order given, or one for the run itself when there are
// none; a program's exit through semihosting is a case after them (a
// failure unless its status is 0), which stands for the run.
//
// - A case met passes; the one the run did not meet in time is a failure;
//   a fault of the firmware (a lockup, a handler stuck, a clock set-up the
//   hardware cannot run) or a run cut short while it was waited for is an
//   error; the cases after it were never checked and are skipped.
// - `time` is host seconds, as CI servers add them up; the simulated time
//   each case ended at is a property of the suite ("simulated_time.N" for
//   the Nth case, seconds) and is said in the case's output.
// - Captured text (the console, the report) is made fit for XML 1.0: bytes
//   read as Latin-1, control characters other than tab and line end shown
//   as \xNN.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sim_time.hpp"
#include "core/stop.hpp"

namespace boardsim {

struct TestCase {
    enum class Outcome { Passed, Failed, Error, Skipped };
    std::string name;
    Outcome outcome = Outcome::Passed;
    double host_seconds = 0;
    std::optional<sim::SimTime> simulated;  // when it was met or given up, if it was checked
    std::string type;                       // of a failure or an error, e.g. "deadline", "fault"
    std::string message;                    // one line
    std::string details;                    // the element's text, e.g. the stop report
    std::string output;                     // the case's system-out
};

struct TestSuite {
    std::string name;       // e.g. "boardsim firmware.elf"
    std::string classname;  // of every case, e.g. "boardsim.firmware"
    std::vector<TestCase> cases;
    std::vector<std::pair<std::string, std::string>> properties;
    double host_seconds = 0;
    std::string output;  // system-out: the console as a terminal showed it, its end
    std::string errors;  // system-err: the stop report
};

// What the report is made from: the run as it ended.
struct RunRecord {
    std::string image;
    std::vector<std::string> expectations;          // as the command line gave them, in order
    std::vector<sim::SimTime> met_at;               // simulated time each one met was met at
    std::vector<double> host_met_at;                // host seconds into the run each was met at
    std::string unmet;                              // the line for the one not met, if any
    sim::StopInfo stop;                             // how the run ended
    std::string cut_short;                          // what ended it from outside, if anything
    double host_seconds = 0;                        // the whole run
    std::string console;                            // the console's end as a terminal showed it
    bool fail_on_stall = false;                     // a stall is an error (--fail-on-stall)
};

// The suite of a run: its cases, their outcomes and the suite's properties.
TestSuite suite_of_run(const RunRecord& run);

// The document: <testsuites> around the one suite. `timestamp` is when the
// run began; `hostname` where it ran.
std::string junit_xml(const TestSuite& suite, std::chrono::system_clock::time_point timestamp,
                      const std::string& hostname);

// Text as an XML element or attribute holds it: escaped, bytes read as
// Latin-1 and written as UTF-8, control characters but tab, line feed and
// (outside attributes) carriage return shown as \xNN.
std::string xml_text(std::string_view text, bool attribute = false);

}  // namespace boardsim
