// The board as the Python module drives it (python/script_board.hpp), in the
// plain and the sanitizer build alike: what a script gives is checked before
// anything is allocated for it, one thread at a time has a board, what the
// image said is kept from construction, and outputs are written as the
// command line writes them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "cli/outputs.hpp"
#include "python/script_board.hpp"
#include "test_files.hpp"

namespace sim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Sizes and places past the board: refused at once, before a byte is
// allocated (a read of 2^33 bytes allocated 8 GB before it was refused).
TEST(ScriptBoard, RangesPastTheBoardAreRefusedBeforeAnythingIsAllocated)
{
    ScriptBoard board(std::nullopt, {});
    const std::vector<std::uint8_t> four(4);
    struct Case {
        const char* label;
        std::function<void()> act;
        std::string message;
    };
    const Case cases[] = {
        {"read_memory(0, 2**33)", [&] { board.read_memory(0u, std::uint64_t{1} << 33); },
         "memory at 0x00000000 (+8589934592 bytes) is not mapped"},
        {"read_memory(0, 2**32 - 1)", [&] { board.read_memory(0u, 0xFFFFFFFFu); },
         "memory at 0x00000000 (+4294967295 bytes) is not mapped"},
        {"a read one byte past SRAM", [&] { board.read_memory(0x20000000u, 0x40001); },
         "memory at 0x20000000 (+262145 bytes) is not mapped"},
        {"a read from flash into the gap after it", [&] { board.read_memory(0x000FFFF0u, 0x20000000); },
         "memory at 0x000FFFF0 (+536870912 bytes) is not mapped"},
        {"a read that wraps the address space", [&] { board.read_memory(0xFFFFFFF0u, 0x20); },
         "memory at 0xFFFFFFF0 (+32 bytes) is not mapped"},
        {"a write across the end of SRAM", [&] { board.write_memory(0x2003FFFEu, four); },
         "memory at 0x2003FFFE (+4 bytes) is not mapped"},
        {"allocate(2**32)", [&] { board.allocate(std::uint64_t{1} << 32); }, "scratch SRAM exhausted"},
        {"allocate(2**32 - 4)", [&] { board.allocate(0xFFFFFFFCu); }, "scratch SRAM exhausted (4294967292 bytes asked"},
        {"an unknown symbol", [&] { board.read_memory(std::string("no_such_symbol"), 4); },
         "the image has no symbol 'no_such_symbol'"},
        {"UART8", [&] { board.transmitted(8); }, "the board has no UART8"},
        {"a pin past 7", [&] { board.pin("PN8"); }, "'PN8' is not a pin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.act();
            ADD_FAILURE() << "taken";
        } catch (const std::exception& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
        }
    }
    EXPECT_EQ(board.read_memory(0x20000000u, 0x40000).size(), 0x40000u) << "all of SRAM is one read";
    EXPECT_EQ(board.read_memory(0x20000000u, 0).size(), 0u);
    // Nothing to write at the top of the address space: done, not an endless
    // loop over the decoded code (script_fuzz, seed 5).
    board.write_memory(0xFFFFFFFFu, std::vector<std::uint8_t>{});
}

// While a run has the board, every call from another thread is refused
// with BoardBusy; once it is over the board answers again.
TEST(ScriptBoard, ACallFromAnotherThreadDuringARunIsRefused)
{
    ScriptBoard board(std::nullopt, {});
    std::promise<void> running;
    std::promise<void> tried;
    board.set_run_wrapper([&](const std::function<void()>& run) {
        running.set_value();
        tried.get_future().wait();
        run();
    });
    auto first = std::async(std::launch::async, [&] { return board.run_for(1s); });
    running.get_future().wait();
    const std::function<void()> calls[] = {
        [&] { board.run_for(1s); },
        [&] { board.run_until_console("routine", 1s); },
        [&] { board.call("main", {}, 1s); },
        [&] { board.read32(0x20000000u); },
        [&] { board.now(); },
        [&] { board.transmitted(0); },
        [&] { board.reset(); },
        [&] { board.trace(true, std::nullopt); },
    };
    for (const auto& call : calls) EXPECT_THROW(call(), BoardBusy);
    tried.set_value();
    // The run ends at the first instruction at or after its second.
    const SimTime ended = first.get().time;
    EXPECT_GE(ended, SimTime(1s));
    EXPECT_LT(ended, SimTime(1s) + SimTime(1us));
    EXPECT_EQ(board.now(), ended);
}

class ScriptBoardFiles : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir = test_files::make_temp_dir();
};

// The line table is read with the image: replacing the file after the
// board was made changes no coverage.
TEST_F(ScriptBoardFiles, CoverageIsOfTheImageAsItWasRead)
{
    const fs::path image = dir / "firmware.elf";
    fs::copy_file(FIRMWARE_ELF_PATH, image);
    ScriptBoard board(image.string(), {.coverage = true});
    board.run_for(1s);
    const std::string before = board.coverage_tracefile(std::nullopt);
    fs::copy_file(UART_ECHO_ELF_PATH, image, fs::copy_options::overwrite_existing);
    EXPECT_EQ(board.coverage_tracefile(std::nullopt), before);
    ScriptBoard without(std::nullopt, {});
    EXPECT_THROW(without.coverage_tracefile(std::nullopt), std::invalid_argument);
}

// write_coverage as --coverage writes: never over the image, links and
// devices as they are, a file replaced only once written whole.
TEST_F(ScriptBoardFiles, CoverageIsWrittenAsTheCommandLineWritesItsOutputs)
{
    const fs::path image = dir / "firmware.elf";
    fs::copy_file(FIRMWARE_ELF_PATH, image);
    ScriptBoard board(image.string(), {.coverage = true});
    board.run_for(1s);
    const std::string tracefile = board.coverage_tracefile(std::nullopt);
    const std::string image_bytes = text_of(image);
    fs::create_symlink(image, dir / "image-link.elf");
    fs::create_directory(dir / "reports");
    std::ofstream(dir / "old.info") << "yesterday\n";
    ::chmod((dir / "old.info").c_str(), 0640);
    fs::create_symlink("old.info", dir / "link.info");
    struct Case {
        const char* label;
        fs::path path;
        std::string refused;  // empty: written
    };
    const Case cases[] = {
        {"the image", image, "cannot write the coverage to " + image.string() + ": it is the image being run"},
        {"a link to the image", dir / "image-link.elf", "it is the image being run"},
        {"a directory", dir / "reports", "it is a directory"},
        {"a missing directory", dir / "nowhere" / "run.info", "No such file or directory"},
        {"a full device", "/dev/full", "cannot write the coverage to /dev/full: No space left on device"},
        {"a device", "/dev/null", ""},
        {"a link to a file", dir / "link.info", ""},
        {"a new file", dir / "reports" / "run.info", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            board.write_coverage(c.path.string(), std::nullopt);
            EXPECT_TRUE(c.refused.empty()) << "written";
        } catch (const boardsim::OutputError& error) {
            EXPECT_FALSE(c.refused.empty()) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.refused), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(text_of(image), image_bytes);
    EXPECT_TRUE(fs::is_symlink(dir / "link.info"));
    EXPECT_EQ(text_of(dir / "old.info"), tracefile);
    EXPECT_EQ(fs::status(dir / "old.info").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(text_of(dir / "reports" / "run.info"), tracefile);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"firmware.elf", "image-link.elf", "reports", "old.info", "link.info"}))
        << "no temporary file left";
    EXPECT_EQ(names_in(dir / "reports"), std::set<std::string>{"run.info"});
}

}  // namespace
}  // namespace sim
