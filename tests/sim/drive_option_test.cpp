// Pins driven from outside at set times: the board's schedule takes each
// drive on its cycle in both ways of counting (falling edges on PJ0 counted
// by the GPIO edge image), and --drive PIN=LEVEL@TIME[..TO] on the command
// line, with a drive of the program's own output refused in one line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "core/exceptions.hpp"
#include "harness/harness.hpp"

namespace boardsim {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::contains;
using test_support::lines_of;
using test_support::Outcome;

TEST(PinDrives, EachDriveIsTakenOnItsCycleInEitherWayOfCounting)
{
    std::vector<std::vector<sim::SimTime>> entries_by_mode;
    for (const bool fast : {false, true}) {
        sim::Harness h(fs::path(INTERRUPT_IMAGES_DIR) / "gpio_edge.elf",
                       fast ? sim::MachineConfig{.fast_delay = true, .skip_polls = true} : sim::MachineConfig{});
        for (const sim::SimTime at : {10ms, 30ms}) {
            h.machine().board().schedule_drive({'J', 0, false, at, "low"});
            h.machine().board().schedule_drive({'J', 0, std::nullopt, at + 5ms, "let go"});
        }
        std::vector<sim::SimTime> entries;
        h.machine().set_exception_sink([&](const sim::ExceptionEvent& e) {
            if (e.kind == sim::ExceptionEvent::Kind::Entry) entries.push_back(e.time);
        });
        const sim::StopInfo stop = h.run_for(50ms);
        ASSERT_EQ(stop.reason, sim::StopReason::TimeLimit) << stop.report();
        EXPECT_EQ(h.read32("g_ui32Edges"), 2u);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0], 10ms + sim::time_of_ticks(12, 16'000'000)) << "the entry follows the edge's cycle";
        EXPECT_EQ(entries[1], 30ms + sim::time_of_ticks(12, 16'000'000));
        entries_by_mode.push_back(entries);
    }
    EXPECT_EQ(entries_by_mode[0], entries_by_mode[1]);
}

class DriveOption : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }
    Outcome boardsim(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {BOARDSIM_PATH, FIRMWARE_ELF_PATH, "--speed", "max", "--console", "/dev/null"});
        return test_support::run_program(args, dir);
    }
    fs::path dir = test_support::make_temp_dir();
};

// The clock console drives PN0 (an LED): a level from outside is refused.
TEST_F(DriveOption, ADriveOfTheProgramsOutputIsRefusedInOneLine)
{
    const Outcome run = boardsim({"--drive", "PN0=1@1s", "--drive", "PJ0=0@1s..1.5s", "--stop-after", "2s", "-q"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "boardsim: --drive PN0=1@1s: PN0 is an output of the program at 1.000 s: not driven\n");
}

TEST_F(DriveOption, ABadDriveIsOneErrorLineAndStatus2)
{
    const struct {
        const char* drive;
        const char* problem;
    } kCases[] = {
        {"PN0=2@1s", "is not PIN=LEVEL@TIME"},
        {"PN8=1@1s", "is not PIN=LEVEL@TIME"},
        {"PN0=1", "is not PIN=LEVEL@TIME"},
        {"PN0=1@soon", "soon"},
        {"PN0=1@2s..1s", "the span ends before it begins"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.drive);
        const Outcome run = boardsim({"--drive", c.drive, "--stop-after", "1s"});
        EXPECT_EQ(run.status, 2);
        ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(contains(run.err, c.problem)) << run.err;
    }
}

}  // namespace
}  // namespace boardsim
