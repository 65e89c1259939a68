// The command line's answer to images it cannot load: exit status 2 and one
// line "boardsim: error: <file>: <problem>" on stderr, nothing else.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "child_process.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace sim::test_files {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_status;  // -1 if the program did not exit normally
    std::vector<std::string> error_lines;
};

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class BadImageOnCommandLine : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }

    // A bad image must be refused at once; the time limit only keeps a
    // simulator that wrongly starts running from holding up the suite.
    Outcome run_boardsim(const fs::path& image) const {
        const fs::path errors = dir / "stderr.txt";
        const std::string command = "timeout 20 '" BOARDSIM_PATH "' '" + image.string() +
                                    "' >/dev/null 2>'" + errors.string() + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, lines_of(errors)};
    }

    fs::path dir = make_temp_dir();
};

TEST_F(BadImageOnCommandLine, OneErrorLineAndExitStatusTwo) {
    for_each_bad_image(dir, [&](const std::string& label, const fs::path& path, const std::string& problem) {
        SCOPED_TRACE(label);
        const Outcome outcome = run_boardsim(path);
        EXPECT_EQ(outcome.exit_status, 2);
        ASSERT_EQ(outcome.error_lines.size(), 1u);
        const std::string& line = outcome.error_lines.front();
        EXPECT_TRUE(line.starts_with("boardsim: error: " + path.string() + ": ")) << line;
        EXPECT_NE(line.find(problem), std::string::npos) << line;
    });
}

// A 2 GiB file (sparse: it takes no disk) is refused from its size alone:
// at once and without reading it into memory.
TEST_F(BadImageOnCommandLine, AHugeFileIsRefusedAtOnceWithoutBeingRead) {
    const fs::path huge = dir / "huge.elf";
    std::ofstream(huge).put('\x7f');
    fs::resize_file(huge, std::uint64_t{2} << 30);
    const test_support::Outcome run = test_support::ChildProcess({BOARDSIM_PATH, huge.string()}, dir).wait();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(test_support::lines_of(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(run.err.starts_with("boardsim: error: " + huge.string() + ": is 2147483648 bytes, larger than")) << run.err;
    // Refused unread: the process never held the 2 GB file (a tenth of it
    // leaves room for the sanitizers' own memory; no wall-clock bound, which
    // a loaded machine breaks).
    EXPECT_LT(run.peak_memory_kb, 200 * 1024);
}

}  // namespace
}  // namespace sim::test_files
