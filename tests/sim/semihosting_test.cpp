// Semihosting from the command line: the images of tests/images/semihosting
// make their calls through boardsim --semihosting, print, read and write
// files beneath the directory named, and their exit status is boardsim's;
// both counting modes give the same bytes, cycles and times.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::contains;
using test_support::Outcome;
using test_support::read_file;

const std::string kImages = std::string(INTERRUPT_IMAGES_DIR) + "/../semihosting/";
const std::string kCalls = kImages + "semihosting_calls.elf";
const std::string kRdimon = kImages + "rdimon_hello.elf";

class Semihosting : public ::testing::Test {
protected:
    fs::path dir = test_support::make_temp_dir();
    void TearDown() override { fs::remove_all(dir); }

    Outcome boardsim(const std::string& image, std::vector<std::string> args)
    {
        std::vector<std::string> command{BOARDSIM_PATH, image, "--speed", "max", "--stop-after", "1s"};
        command.insert(command.end(), args.begin(), args.end());
        return test_support::run_program(command, dir);
    }
};

TEST_F(Semihosting, OurImageCallsPrintsAndExitsWithSeven)
{
    fs::create_directory(dir / "files");
    std::vector<Outcome> runs;
    for (const bool every_instruction : {false, true}) {
        fs::remove(dir / "files" / "out.txt");
        std::vector<std::string> args{"--semihosting", "--semihosting-root", (dir / "files").string(),
                                      "--semihosting-cmdline", "calls a b"};
        if (every_instruction) args.push_back("--execute-all");
        runs.push_back(boardsim(kCalls, args));
        EXPECT_EQ(read_file(dir / "files" / "out.txt"), "file bytes\n");
    }
    const Outcome& run = runs[0];
    EXPECT_EQ(run.status, 7) << run.err;
    for (const char* line :
         {"hello from semihosting\n!\nwritten to :tt\nistty 1\n", "features length 5\n", "features SHFB3\n",
          "close again -1\nerrno 9\n",                           // EBADF
          "write0 from registers -1\nerrno 14\n",                // EFAULT: registers are never read
          "write past memory -1\n", "read into flash -1\n", "open with a wild name -1\n",
          "write file unwritten 0\nclose file 0\nfile length 11\nseek 0\nread file unread 4\nread back bytes\n",
          "escape -1\nerrno 18\nabsolute -1\n",                  // EXDEV: nothing beyond the directory
          "iserror 1\ntickfreq 1000000000\nelapsed 0\nticks nonzero 1\n", "heapinfo 0\nheap base 0\n",
          "cmdline [calls a b]\n", "unknown -1\n"}) {
        EXPECT_TRUE(contains(run.out, line)) << line << " in:\n" << run.out;
    }
    EXPECT_FALSE(contains(run.out, "still running")) << "the exit stops the run";
    EXPECT_TRUE(contains(run.err, "stopped: the program exited")) << run.err;
    EXPECT_EQ(runs[1].status, 7);
    EXPECT_EQ(runs[1].out, run.out);
    EXPECT_EQ(test_support::counted_figures(runs[1].err), test_support::counted_figures(run.err));
}

TEST_F(Semihosting, NewlibRdimonPrintsWithPrintfAndReturnsItsStatus)
{
    const Outcome run = boardsim(kRdimon, {"--semihosting", "--semihosting-cmdline", "hello one 5"});
    EXPECT_EQ(run.out, "hello from newlib: 3 arguments [one] [5]\n") << run.err;
    EXPECT_EQ(run.status, 5) << run.err;
    const Outcome every = boardsim(kRdimon, {"--semihosting", "--semihosting-cmdline", "hello one 5", "--execute-all"});
    EXPECT_EQ(every.out, run.out);
    EXPECT_EQ(test_support::counted_figures(every.err), test_support::counted_figures(run.err));
}

TEST_F(Semihosting, OutputGoesWhereAskedAndNeverHalfWritten)
{
    const fs::path output = dir / "program.txt";
    const Outcome run = boardsim(kRdimon, {"--semihosting", "--semihosting-output", output.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(output), "hello from newlib: 1 argument\n");
    // The image is never an output.
    EXPECT_EQ(boardsim(kRdimon, {"--semihosting", "--semihosting-output", kRdimon}).status, 2);
}

// The exit is the test case of the JUnit report: a failure with status 7
// (0 passes); the report validates.
TEST_F(Semihosting, TheExitIsATestCaseOfTheJunitReport)
{
    const fs::path report = dir / "report.xml";
    const Outcome run = boardsim(kCalls, {"--semihosting", "--junit", report.string()});
    EXPECT_EQ(run.status, 7) << run.err;
    const std::string xml = read_file(report);
    EXPECT_TRUE(contains(xml, "tests=\"1\" failures=\"1\" errors=\"0\"")) << xml;
    EXPECT_TRUE(contains(xml, "name=\"the exit of " + kCalls + "\"")) << xml;
    EXPECT_TRUE(contains(xml, "<failure type=\"exit status\" message=\"the program exited with status 7\">")) << xml;
    if (access("/usr/bin/xmllint", X_OK) != 0) GTEST_SKIP() << "xmllint is not installed";
    const Outcome valid = test_support::run_program(
        {"/usr/bin/xmllint", "--noout", "--schema", JUNIT_SCHEMA_PATH, report.string()}, dir);
    EXPECT_EQ(valid.status, 0) << valid.err;
    const fs::path passed = dir / "passed.xml";
    EXPECT_EQ(boardsim(kRdimon, {"--semihosting", "--junit", passed.string()}).status, 0);
    EXPECT_TRUE(contains(read_file(passed), "tests=\"1\" failures=\"0\" errors=\"0\"")) << read_file(passed);
}

TEST_F(Semihosting, OffByDefaultABkptIsADebugEvent)
{
    const Outcome run = boardsim(kCalls, {});
    EXPECT_NE(run.status, 7);
    EXPECT_FALSE(contains(run.out, "hello from semihosting"));
}

TEST_F(Semihosting, SettingsWithoutSemihostingOrANameAreRefused)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--semihosting-output", "x.txt"}, {"--semihosting-root", "."},
          {"--semihosting", "--semihosting-root", ""}, {"--semihosting", "--semihosting-root", "/nonexistent-dir"},
          {"--semihosting", "--semihosting-input", "/nonexistent-file"}}) {
        const Outcome run = boardsim(kCalls, args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(test_support::lines_of(run.err).size(), 1u) << run.err;
    }
}

}  // namespace
