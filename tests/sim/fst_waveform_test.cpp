// The waveform as FST (--waveform NAME.fst): gtkwave's fst2vcd turns it back
// into the signals and value changes of the VCD of the same run; the file is
// the same in both counting modes and from run to run, is written only to a
// regular file and leaves nothing beside it. A resolution too coarse for the
// console's bits is warned of.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::contains;
using test_support::Outcome;

class FstWaveform : public ::testing::Test {
protected:
    fs::path dir = test_support::make_temp_dir();
    void TearDown() override { fs::remove_all(dir); }

    Outcome boardsim(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {BOARDSIM_PATH, FIRMWARE_ELF_PATH, "--speed", "max", "--console", "/dev/null", "-q"});
        return test_support::run_program(args, dir, 120s);
    }
};

// A dump as what it says: the names of its wires, and each value change as
// (time, wire, level), whatever the order within a step and the codes.
struct Dump {
    std::set<std::string> wires;
    std::set<std::tuple<long long, std::string, char>> changes;
};

Dump read_dump(const std::string& text)
{
    Dump dump;
    std::map<std::string, std::string> names;
    std::istringstream lines(text);
    std::string line;
    long long time = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "$var") {
            std::string type, width, code, name;
            words >> type >> width >> code >> name;
            names[code] = name;
            dump.wires.insert(name);
        } else if (!first.empty() && first[0] == '#') {
            time = std::stoll(first.substr(1));
        } else if (!first.empty() && (first[0] == '0' || first[0] == '1') && names.contains(first.substr(1))) {
            dump.changes.insert({time, names[first.substr(1)], first[0]});
        }
    }
    return dump;
}

TEST_F(FstWaveform, Fst2vcdGivesBackTheSignalsAndChangesOfTheVcd)
{
    if (access("/usr/bin/fst2vcd", X_OK) != 0) GTEST_SKIP() << "fst2vcd (gtkwave) is not installed";
    const fs::path fst = dir / "run.fst", every = dir / "every.fst", vcd = dir / "run.vcd";
    ASSERT_EQ(boardsim({"--stop-after", "3s", "--waveform", fst.string()}).status, 0);
    ASSERT_EQ(boardsim({"--stop-after", "3s", "--waveform", every.string(), "--execute-all"}).status, 0);
    ASSERT_EQ(boardsim({"--stop-after", "3s", "--waveform", vcd.string()}).status, 0);
    EXPECT_EQ(test_support::read_file(fst), test_support::read_file(every)) << "both modes, and no date of the day";
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.ends_with(".fst") || name.ends_with(".vcd") || name == "stdout" || name == "stderr")
            << name << " left beside the waveform";
    }

    const Outcome back = test_support::run_program({"/usr/bin/fst2vcd", "-f", fst.string()}, dir, 60s);
    ASSERT_EQ(back.status, 0) << back.err;
    const Dump from_fst = read_dump(back.out);
    const Dump from_vcd = read_dump(test_support::read_file(vcd));
    EXPECT_EQ(from_fst.wires, (std::set<std::string>{"D1", "D2", "PA1_UART0_TX"}));
    EXPECT_EQ(from_fst.wires, from_vcd.wires);
    EXPECT_GT(from_vcd.changes.size(), 300u) << "the console's bits and the LEDs";
    EXPECT_EQ(from_fst.changes, from_vcd.changes);
    EXPECT_TRUE(contains(back.out, "$timescale\n\t1us")) << back.out.substr(0, 200);
}

TEST_F(FstWaveform, OnlyARegularFileAndANameThatSaysTheFormat)
{
    const fs::path fifo = dir / "pipe.fst";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--waveform", fifo.string()}, {"--waveform", "run.txt"}, {"--waveform", ""},
          {"--waveform", "-"}, {"--waveform", ".fst"}, {"--vcd", "a.vcd", "--waveform", "b.vcd"}}) {
        const Outcome run = boardsim(args);
        EXPECT_EQ(run.status, 2) << args[1];
        EXPECT_EQ(test_support::lines_of(run.err).size(), 1u) << run.err;
    }
}

TEST_F(FstWaveform, AResolutionTooCoarseForTheConsoleIsWarnedOfOnce)
{
    const Outcome coarse = boardsim({"--stop-after", "2s", "--vcd", "run.vcd", "--vcd-resolution", "10us"});
    EXPECT_EQ(coarse.status, 0);
    EXPECT_EQ(test_support::lines_of(coarse.err).size(), 1u) << coarse.err;
    EXPECT_TRUE(contains(coarse.err, "warning: the waveform's step of 10 us is too coarse for the bits of "
                                     "PA1_UART0_TX (8.68 us each)"))
        << coarse.err;
    const Outcome fine = boardsim({"--stop-after", "2s", "--vcd", "run.vcd"});
    EXPECT_EQ(fine.err, "");
}

}  // namespace
