// Board files on the command line: a second board runs its own image with its
// own LEDs; a board file that does not compile is one line naming the file
// and line; an LED's label as the board file gives it reaches the report;
// blocks of the chip without a model are named, and a poll for one ends the
// run at once, in both counting modes alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Outcome;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string line_with(const std::string& text, const std::string& part)
{
    const auto at = text.find(part);
    if (at == std::string::npos) return {};
    const auto start = text.rfind('\n', at);
    const auto end = text.find('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

class BoardFiles : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }
    Outcome boardsim(std::vector<std::string> args) const
    {
        args.insert(args.begin(), BOARDSIM_PATH);
        return test_support::run_program(args, dir);
    }
    // The clock console on the built-in board, unpaced, its console discarded.
    Outcome run_console(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {FIRMWARE_ELF_PATH, "--speed", "max", "--console", "/dev/null"});
        return boardsim(args);
    }
    static std::string image(const char* name) { return std::string(INTERRUPT_IMAGES_DIR) + "/" + name + ".elf"; }
    // The clock console's board file with `from` replaced by `to`, in the test's folder.
    fs::path edited_board(const std::string& from, const std::string& to) const
    {
        std::string text = read_file(fs::path(BOARDS_DIR) / "clock-console.dts");
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        const fs::path path = dir / "edited.dts";
        std::ofstream(path) << text;
        return path;
    }
    fs::path dir = test_support::make_temp_dir();
};

// Its LEDs (one active-low) by their labels in the LED lines, the stop report
// and the waveform, its 16 MHz crystal under the PLL, the same waveform in
// both counting modes.
TEST_F(BoardFiles, TheBenchBoardRunsItsImageWithItsOwnLeds)
{
    const std::string board = std::string(BOARDS_DIR) + "/bench-board.dts";
    std::vector<std::string> vcds;
    for (const char* mode : {"--speed", "--execute-all"}) {
        SCOPED_TRACE(mode);
        const std::string vcd = (dir / (std::string(mode).substr(2) + ".vcd")).string();
        std::vector<std::string> args = {image("bench_blink"), "--board", board, "--stop-after", "350ms", "--leds",
                                         "--vcd", vcd, "--console", "/dev/null", "--expect-led", "STATUS=on",
                                         "--expect-led", "ACTIVITY=on", "--expect-led", "PF4=0", "--within", "1s"};
        if (std::string(mode) == "--speed") args.insert(args.begin() + 1, {"--speed", "max"});
        else args.insert(args.begin() + 1, {"--execute-all", "--speed", "max"});
        const Outcome run = boardsim(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, "s  LEDs STATUS off  ACTIVITY on \n")) << run.err;
        EXPECT_TRUE(contains(run.err, "s  LEDs STATUS on   ACTIVITY off\n")) << run.err;
        EXPECT_TRUE(contains(run.err, "system clock: 120 MHz from the PLL: 16 MHz")) << run.err;
        EXPECT_TRUE(std::regex_search(run.err, std::regex("LEDs: STATUS (on \\(PF4 low\\)|off \\(PF4 high\\)), "
                                                          "ACTIVITY (on \\(PF0 high\\)|off \\(PF0 low\\))")))
            << run.err;
        vcds.push_back(read_file(vcd));
        EXPECT_TRUE(contains(vcds.back(), "$var wire 1 ! STATUS $end")) << vcds.back().substr(0, 400);
        EXPECT_TRUE(contains(vcds.back(), "$var wire 1 \" ACTIVITY $end"));
        EXPECT_TRUE(contains(vcds.back(), "$var wire 1 # PA1_UART0_TX $end"));
    }
    EXPECT_EQ(vcds[0], vcds[1]);
}

TEST_F(BoardFiles, ABoardFileThatDoesNotCompileIsOneLineNamingItsFileAndLine)
{
    const fs::path syntax = edited_board("label = \"D1\";", "label = \"D1\"");
    const fs::path reference = edited_board("&gpion 1", "&gpioz 1");
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{FIRMWARE_ELF_PATH, "--board", syntax.string()}, "boardsim: error: board file " + syntax.string() + ":"},
        {{FIRMWARE_ELF_PATH, "--board", reference.string()},
         "boardsim: error: board file " + reference.string() + ":"},
        {{FIRMWARE_ELF_PATH, "--board", (dir / "none.dts").string()}, "boardsim: error: board file "},
        {{"--list-blocks", "--board", FIRMWARE_ELF_PATH}, "boardsim: error: board file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2]);
        // The syntax error is reported on the line after the label.
        const Outcome run = boardsim(c.args);
        EXPECT_EQ(run.status, 2);
        ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.err.starts_with(c.line)) << run.err;
    }
    const Outcome run = boardsim({FIRMWARE_ELF_PATH, "--board", reference.string()});
    EXPECT_TRUE(std::regex_search(run.err, std::regex(":[0-9]+: Reference to non-existent node or label \"gpioz\"")))
        << run.err;
}

// A label is the board file's to give; a label that reads as a pin is refused.
TEST_F(BoardFiles, AnEditedLedLabelReachesTheStopReportAndAPinNameIsNoLabel)
{
    const fs::path board = edited_board("label = \"D1\";", "label = \"USER_LED\";");
    const Outcome run = boardsim({FIRMWARE_ELF_PATH, "--board", board.string(), "--speed", "max", "--stop-after",
                                  "600ms", "--console", "/dev/null", "--expect-led", "USER_LED=on", "--within", "1s"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "LEDs: USER_LED on (PN1 high), D2 off (PN0 low)")) << run.err;

    const fs::path pin_label = edited_board("label = \"D1\";", "label = \"PN1\";");
    const Outcome refused = boardsim({FIRMWARE_ELF_PATH, "--board", pin_label.string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(contains(refused.err, "a label may not be a pin name")) << refused.err;
}

// An image loads into the flash and SRAM the board file gives: the clock
// console (some 3.4 KiB of flash) fits 4 KiB and is refused by 2 KiB.
TEST_F(BoardFiles, AnImageLoadsOnlyIntoTheBoardsMemories)
{
    const auto with_flash = [&](const char* size) {
        const fs::path path = dir / (std::string("flash-") + size + ".dts");
        std::ofstream(path) << read_file(fs::path(BOARDS_DIR) / "clock-console.dts") << "&flash0 { reg = <0x00000000 "
                            << size << ">; };\n";
        return boardsim({FIRMWARE_ELF_PATH, "--board", path.string(), "--speed", "max", "--stop-after", "10ms",
                         "--console", "/dev/null"});
    };
    const Outcome fits = with_flash("0x1000");
    EXPECT_EQ(fits.status, 0) << fits.err;
    const Outcome refused = with_flash("0x800");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(std::ranges::count(refused.err, '\n'), 1) << refused.err;
    EXPECT_TRUE(contains(refused.err, "segment 0 loads file bytes at 0x00000000-0x")) << refused.err;
    EXPECT_TRUE(contains(refused.err, ", outside flash and SRAM")) << refused.err;
}

// CAN0 is on the chip, not modelled: its clock-gate write and ready poll are
// named, the poll ends the run at once at the same instruction in both modes
// (exit 3 with --fail-on-stall), and an access is named (a fault under
// --strict). A board file's stub gets the same start-up past it.
TEST_F(BoardFiles, ABlockWithoutAModelIsNamedAndAPollForItStalls)
{
    std::vector<std::string> reports;
    for (const char* mode : {"--speed", "--execute-all"}) {
        for (const bool fail : {false, true}) {
            std::vector<std::string> args = {image("can_start"), mode, "max", "--stop-after", "10s"};
            if (std::string(mode) == "--execute-all") args = {image("can_start"), mode, "--speed", "max", "--stop-after", "10s"};
            if (fail) args.push_back("--fail-on-stall");
            const Outcome run = boardsim(args);
            EXPECT_EQ(run.status, fail ? 3 : 0) << run.err;
            EXPECT_TRUE(run.err.starts_with("stopped: stalled at main")) << run.err;
            EXPECT_TRUE(contains(run.err, "  polling SYSCTL_PERIPH_READY_34 for CAN0, which the board lacks\n"))
                << run.err;
            EXPECT_TRUE(contains(run.err, "clock gate: CAN0 at 0x40040000 is not modelled")) << run.err;
            reports.push_back(line_with(run.err, "instructions:") + line_with(run.err, "cycles:"));
        }
    }
    for (const std::string& report : reports) EXPECT_EQ(report, reports.front());

    const Outcome touched = boardsim({image("can_touch"), "--speed", "max", "--stop-after", "1s"});
    EXPECT_EQ(touched.status, 0) << touched.err;
    EXPECT_TRUE(contains(touched.err, "not modelled CAN0: CAN0 at 0x40040000 is not modelled")) << touched.err;
    const Outcome strict = boardsim({image("can_touch"), "--speed", "max", "--stop-after", "1s", "--strict"});
    EXPECT_EQ(strict.status, 3) << strict.err;
    EXPECT_TRUE(contains(strict.err, "address 0x40040000 (write: CAN0: CAN0 at 0x40040000 is not modelled")) << strict.err;

    const fs::path stubbed = edited_board("&uart0 {", "&can0 {\n\tboardsim,stub;\n};\n\n&uart0 {");
    const Outcome past = boardsim({image("can_start"), "--board", stubbed.string(), "--speed", "max", "--stop-after", "1s"});
    EXPECT_TRUE(past.err.starts_with("stopped: halted in a branch-to-self at main")) << past.err;
    EXPECT_TRUE(contains(past.err, "CAN0: stub: write to +0x000 (reads 0, takes no write)")) << past.err;
}

TEST_F(BoardFiles, ListBlocksAndDumpBoardShowTheBoardAsRead)
{
    const Outcome list = boardsim({"--list-blocks"});
    EXPECT_EQ(list.status, 0) << list.err;
    for (const char* row : {"0x40040000  CAN0       not modelled", "0x4000C000  UART0      modelled",
                            "0x40067000  GPIOR      absent", "0x400FE000  SYSCTL     modelled"})
        EXPECT_TRUE(contains(list.out, row)) << row << "\n" << list.out;
    const Outcome dump = boardsim({"--dump-board", "--board", std::string(BOARDS_DIR) + "/bench-board.dts"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_TRUE(contains(dump.out, "label = \"STATUS\";")) << dump.out.substr(0, 300);
    EXPECT_TRUE(contains(dump.out, "clock-frequency = <0xf42400>;"));
}

// --save-blocks and --restore-blocks: the blocks' state a run ends with, kept
// in a file and given to the next run of the same board, which starts with
// the clock, the UART and the LEDs as the first left them; a file that is
// not such a record is one line and exit status 2.
TEST_F(BoardFiles, ARunStartsWithTheBlocksAsTheRunBeforeLeftThem)
{
    const fs::path record = dir / "blocks.bin";
    const Outcome first = run_console({"--stop-after", "1500ms", "-q", "--save-blocks", record.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    const Outcome fresh = run_console({"--stop-after", "1us"});
    EXPECT_TRUE(contains(fresh.err, "system clock: 16 MHz")) << fresh.err;
    const Outcome restored = run_console({"--stop-after", "1us", "--restore-blocks", record.string()});
    EXPECT_EQ(restored.status, 0) << restored.err;
    for (const char* line : {"system clock: 120 MHz from the PLL", "UART0: 115200 baud", "LEDs: D1 off (PN1 low), D2 on (PN0 high)"}) {
        EXPECT_TRUE(contains(restored.err, line)) << line << " in\n" << restored.err;
    }
}

TEST_F(BoardFiles, ABlocksRecordThatIsNotOneIsOneLineAndStatusTwo)
{
    const fs::path record = dir / "blocks.bin";
    ASSERT_EQ(run_console({"--stop-after", "1ms", "-q", "--save-blocks", record.string()}).status, 0);
    const std::string bytes = read_file(record);
    const fs::path cut = dir / "cut.bin", other = dir / "other.bin";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 1);
    std::ofstream(other, std::ios::binary) << "NOTBLOCK" << bytes.substr(8);
    const struct {
        std::string file;
        const char* says;
    } kCases[] = {
        {(dir / "none.bin").string(), "--restore-blocks: cannot read '"},
        {dir.string(), "' is a directory"},
        {cut.string(), "cut.bin: the blocks' record: the saved state is cut short"},
        {other.string(), "other.bin: the blocks' record: not a record of the board's blocks"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const Outcome run = run_console({"--stop-after", "1ms", "--restore-blocks", c.file});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
