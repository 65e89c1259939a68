// --profile: a callgrind profile that callgrind_annotate reads, the same in
// both counting modes; calls with inclusive costs, and each exception
// handler a root of its own whose cost is not counted to the code it
// interrupted.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::contains;
using test_support::Outcome;

class Profile : public ::testing::Test {
protected:
    fs::path dir = test_support::make_temp_dir();
    void TearDown() override { fs::remove_all(dir); }

    std::string profile_of(const std::string& image, const std::string& time, bool every_instruction)
    {
        const fs::path file = dir / (every_instruction ? "every.out" : "fast.out");
        std::vector<std::string> command{BOARDSIM_PATH, image, "--speed", "max", "--stop-after", time,
                                         "--console", "/dev/null", "-q", "--profile", file.string()};
        if (every_instruction) command.push_back("--execute-all");
        const Outcome run = test_support::run_program(command, dir, 60s);
        EXPECT_EQ(run.status, 0) << run.err;
        return test_support::read_file(file);
    }
    Outcome annotate(const std::string& profile, std::vector<std::string> options)
    {
        const fs::path file = dir / "annotated.out";
        std::ofstream(file, std::ios::binary) << profile;
        options.insert(options.begin(), "callgrind_annotate");
        options.push_back(file.string());
        return test_support::run_program(options, dir, 60s);
    }
};

std::uint64_t summary_of(const std::string& profile)
{
    std::smatch match;
    return std::regex_search(profile, match, std::regex("\nsummary: ([0-9]+)\n")) ? std::stoull(match[1]) : 0;
}

// The inclusive cost of the calls to `callee` (the lines after its calls= line).
std::uint64_t inclusive_calls_to(const std::string& profile, const std::string& callee)
{
    std::uint64_t total = 0;
    const std::regex call("\ncfn=" + callee + "\ncalls=[0-9]+ [^\n]*\n0x[0-9a-f]+ [0-9]+ ([0-9]+)\n");
    for (auto it = std::sregex_iterator(profile.begin(), profile.end(), call); it != std::sregex_iterator(); ++it) {
        total += std::stoull((*it)[1]);
    }
    return total;
}

TEST_F(Profile, CallgrindAnnotateReadsTheConsolesProfileTheSameInBothModes)
{
    if (access("/usr/bin/callgrind_annotate", X_OK) != 0) GTEST_SKIP() << "callgrind_annotate (valgrind) is absent";
    const std::string fast = profile_of(FIRMWARE_ELF_PATH, "2s", false);
    EXPECT_EQ(fast, profile_of(FIRMWARE_ELF_PATH, "2s", true));
    EXPECT_TRUE(fast.starts_with("# callgrind format\nversion: 1\ncreator: boardsim\n")) << fast.substr(0, 100);
    EXPECT_TRUE(contains(fast, "\npositions: instr line\nevents: Ir\n"));
    EXPECT_TRUE(contains(fast, "\ncfn=main\ncalls=1 ")) << "the start-up calls main once";
    EXPECT_TRUE(contains(fast, "\nob=ROM stand-in\nfl=ROM stand-in\nfn=RomUARTCharPut\n")) << "the ROM's functions";

    const Outcome inclusive = annotate(fast, {"--inclusive=yes", "--threshold=100"});
    ASSERT_EQ(inclusive.status, 0) << inclusive.err;
    for (const char* function : {"PROGRAM TOTALS", ":main ", ":SysCtlDelay ", ":UARTprintf ", "ROM stand-in:RomUARTCharPut"}) {
        EXPECT_TRUE(contains(inclusive.out, function)) << function << " in\n" << inclusive.out;
    }
    // main holds all but the start-up's own few instructions.
    const std::uint64_t total = summary_of(fast);
    EXPECT_GT(total, 100'000'000u);
    EXPECT_GT(inclusive_calls_to(fast, "main"), total - 100);
    EXPECT_LE(inclusive_calls_to(fast, "main"), total);
}

TEST_F(Profile, AHandlerIsARootWhoseCostIsNotCountedToTheCodeItInterrupted)
{
    const std::string profile = profile_of(std::string(INTERRUPT_IMAGES_DIR) + "/systick_16mhz.elf", "100ms", false);
    EXPECT_EQ(profile, profile_of(std::string(INTERRUPT_IMAGES_DIR) + "/systick_16mhz.elf", "100ms", true));
    EXPECT_TRUE(contains(profile, "\nfn=SysTickISR\n"));
    EXPECT_FALSE(contains(profile, "\ncfn=SysTickISR\n")) << "no one calls the handler";
    // What the handler ran and what main ran make the whole run, less the
    // start-up's own instructions.
    std::uint64_t handler = 0;
    const auto start = profile.find("\nfn=SysTickISR\n");
    const std::regex cost("\n0x[0-9a-f]+ [0-9]+ ([0-9]+)");
    const std::string body = profile.substr(start + 1, profile.find("\nob=", start + 1) - start);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), cost); it != std::sregex_iterator(); ++it) {
        handler += std::stoull((*it)[1]);
    }
    const std::uint64_t main = inclusive_calls_to(profile, "main");
    EXPECT_GT(handler, 0u);
    EXPECT_GT(main, 0u);
    EXPECT_LE(main + handler, summary_of(profile));
    EXPECT_GT(main + handler, summary_of(profile) - 100);
}

}  // namespace
