// Every small image of tests/images run in both counting modes, with and
// without flash timing: fast mode may skip time but never changes what
// happens or when, so the console bytes, the waveform of the pins and the
// whole stop report (but the wall time) are the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::contains;
using test_support::lines_of;
using test_support::Outcome;
using test_support::read_file;
using test_support::run_program;

// The images' own folder, its subfolders included; the twins built without
// debug information are the same code.
std::vector<fs::path> small_images()
{
    std::vector<fs::path> images;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(UART_ECHO_ELF_PATH).parent_path())) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".elf" && !name.ends_with("-nodebug.elf")) images.push_back(entry.path());
    }
    std::sort(images.begin(), images.end());
    return images;
}

// What an image needs beyond the built-in board: its own board, or the host
// through semihosting.
std::vector<std::string> needs_of(const fs::path& image)
{
    static const std::map<std::string, std::vector<std::string>> needs = {
        {"bench_blink", {"--board", BOARDS_DIR "/bench-board.dts"}},
        {"i2c_chips", {"--board", BOARDS_DIR "/sensor-board.dts"}},
        {"semihosting_calls", {"--semihosting"}},
        {"rdimon_hello", {"--semihosting"}},
    };
    const auto found = needs.find(image.stem().string());
    return found == needs.end() ? std::vector<std::string>{} : found->second;
}

struct ModeRun {
    Outcome outcome;
    std::string report;    // the stop report without its wall time
    std::string waveform;  // the pins' edges with their times
};

ModeRun run_in_mode(const fs::path& image, bool execute_all, bool flash_timing, const fs::path& dir)
{
    const fs::path vcd = dir / (execute_all ? "every.vcd" : "fast.vcd");
    std::vector<std::string> command = {BOARDSIM_PATH, image.string(), "--speed", "max", "--stop-after", "20ms",
                                        "--vcd", vcd.string(), "--vcd-resolution", "1ps"};
    const std::vector<std::string> needs = needs_of(image);
    command.insert(command.end(), needs.begin(), needs.end());
    if (execute_all) command.push_back("--execute-all");
    if (flash_timing) command.push_back("--flash-timing");
    ModeRun run{run_program(command, dir), {}, read_file(vcd)};
    for (const std::string& line : lines_of(run.outcome.err)) {
        if (!contains(line, "wall time: ")) run.report += line + "\n";
    }
    return run;
}

class EveryImage : public ::testing::TestWithParam<fs::path> {
protected:
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir = test_support::make_temp_dir();
};

TEST_P(EveryImage, RunsAlikeInBothCountingModes)
{
    for (const bool flash_timing : {false, true}) {
        SCOPED_TRACE(flash_timing ? "with flash timing" : "without flash timing");
        const ModeRun fast = run_in_mode(GetParam(), false, flash_timing, dir);
        const ModeRun every = run_in_mode(GetParam(), true, flash_timing, dir);
        ASSERT_NE(fast.outcome.status, 2) << fast.outcome.err;
        EXPECT_EQ(fast.outcome.status, every.outcome.status);
        EXPECT_EQ(fast.report, every.report);
        EXPECT_TRUE(fast.outcome.out == every.outcome.out) << "the console's bytes differ";
        EXPECT_TRUE(fast.waveform == every.waveform) << "the pins' edges differ";
    }
}

INSTANTIATE_TEST_SUITE_P(SmallImages, EveryImage, ::testing::ValuesIn(small_images()),
                         [](const ::testing::TestParamInfo<fs::path>& info) { return info.param.stem().string(); });

}  // namespace
