// The EEPROM block: its access rules on a block of its own (protection,
// passwords, hiding, the working bit, the debug mass erase); then on the
// board, in both counting modes, a word written, the simulator started again
// on the same file and the word read back, and a write torn by power loss
// that the image's start-up check sees and recovers from.
#include "peripherals/eeprom.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "harness/faults.hpp"
#include "harness/harness.hpp"
#include "test_files.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;
using E = Eeprom;

class EepromModel : public ::testing::Test {
public:
    void write(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(eeprom.write(offset, value, now)); }
    std::uint32_t read(std::uint32_t offset) { return eeprom.read(offset, now).value_or(0xBAD); }
    // A word at block:offset, and the program time let pass.
    void put(unsigned block, unsigned offset, std::uint32_t word)
    {
        write(E::kBlock, block);
        write(E::kOffset, offset);
        write(E::kReadWrite, word);
        now += config.word_program;
    }
    std::uint32_t get(unsigned block, unsigned offset)
    {
        write(E::kBlock, block);
        write(E::kOffset, offset);
        return read(E::kReadWrite);
    }
    std::string last_note() const { return eeprom.log().notes().empty() ? "" : eeprom.log().notes().back().message; }
    void TestBody() override {}

    E::Config config{};
    E eeprom{config};
    SimTime now{0};
};

TEST(EepromRules, AWriteTakesTheProgramTimeAndOneWhileWorkingIsRefused)
{
    EepromModel t;
    EXPECT_EQ(t.read(E::kSize), 0x00600600u);
    EXPECT_EQ(t.get(0, 0), 0xFFFFFFFFu) << "erased";
    t.write(E::kInterrupt, 1);
    t.write(E::kReadWrite, 0x11111111);
    EXPECT_EQ(t.read(E::kDone), E::kWorking);
    t.write(E::kReadWrite, 0x22222222);
    EXPECT_EQ(t.read(E::kDone), E::kWorking | E::kWriteBusy);
    EXPECT_FALSE(t.eeprom.completion_raised());
    t.now += t.config.word_program;
    EXPECT_EQ(t.read(E::kDone), E::kWriteBusy);
    EXPECT_TRUE(t.eeprom.completion_raised());
    EXPECT_EQ(t.read(E::kReadWrite), 0x11111111u);

    t.write(E::kOffset, 15);  // the auto-increment wraps in the block
    t.write(E::kReadWriteInc, 0x33333333);
    EXPECT_EQ(t.read(E::kOffset), 0u);
    t.write(E::kBlock, 96);
    EXPECT_EQ(t.read(E::kBlock), 0u);
    EXPECT_NE(t.last_note().find("past the last block (95)"), std::string::npos) << t.last_note();
}

// Which blocks a program may read and write, by protection and password.
TEST(EepromRules, ProtectionPasswordsAndHiding)
{
    struct Case {
        const char* what;
        std::function<void(EepromModel&)> set_up;
        bool readable;
        bool writable;
    };
    const auto protect = [](EepromModel& t, std::uint32_t prot) {
        t.write(E::kBlock, 3);
        t.write(E::kProtect, prot);
        t.now += t.config.word_program;
    };
    const auto password = [](EepromModel& t) {
        t.write(E::kBlock, 3);
        t.write(E::kPassword, 0xCAFE);
        t.now += t.config.word_program;
        t.write(E::kBlock, 4);  // leaving the block locks it
    };
    const Case cases[] = {
        {"no protection", [](EepromModel&) {}, true, true},
        {"read-only", [&](EepromModel& t) { protect(t, 2); }, true, false},
        {"password, locked", [&](EepromModel& t) { password(t); }, false, false},
        {"password, unlocked", [&](EepromModel& t) {
             password(t);
             t.write(E::kBlock, 3);
             t.write(E::kUnlock, 0xCAFE);
         },
         true, true},
        {"password, read-only while locked", [&](EepromModel& t) {
             protect(t, 1);
             password(t);
         },
         true, false},
        {"master password, locked", [](EepromModel& t) {
             t.write(E::kPassword + 4, 0xBEEF);
             t.now += t.config.word_program;
             t.eeprom.reset();
         },
         false, false},
        {"hidden", [](EepromModel& t) { t.write(E::kHide, 1u << 3); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EepromModel t;
        t.put(3, 2, 0x5A5A5A5A);
        c.set_up(t);
        EXPECT_EQ(t.get(3, 2), c.readable ? 0x5A5A5A5Au : 0u);
        t.write(E::kReadWrite, 0x00000001);
        t.now += t.config.word_program;
        EXPECT_EQ(t.read(E::kDone), c.writable ? 0u : E::kNoPermission);
    }
}

TEST(EepromRules, TheDebugMassEraseTakesItsKeyAndClearsPasswords)
{
    EepromModel t;
    t.put(5, 0, 0x12345678);
    t.write(E::kPassword, 0x1);
    t.now += t.config.word_program;
    t.write(E::kDebugMassErase, 0x12340001);
    EXPECT_NE(t.last_note().find("not 0xE37B"), std::string::npos) << t.last_note();
    t.write(E::kDebugMassErase, E::kMassEraseKey << 16 | 1);
    EXPECT_EQ(t.read(E::kDone), E::kWorking);
    t.now += t.config.mass_erase;
    EXPECT_EQ(t.get(5, 0), 0xFFFFFFFFu);
    EXPECT_EQ(t.read(E::kPassword), 0u);
}

// ---- On the board -------------------------------------------------------------------

MachineConfig mode(bool fast, const std::filesystem::path& eeprom = {})
{
    MachineConfig config = fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{};
    config.eeprom_file = eeprom;
    return config;
}

const std::filesystem::path kImages(INTERRUPT_IMAGES_DIR);

void expect_same_runs(const std::vector<StopInfo>& stops)
{
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].time, stops[1].time);
    EXPECT_EQ(stops[0].cycles, stops[1].cycles);
    EXPECT_EQ(stops[0].instructions, stops[1].instructions);
    EXPECT_EQ(stops[0].resets, stops[1].resets);
}

TEST(EepromOnTheBoard, AWordWrittenIsReadBackWhenTheSimulatorStartsAgainOnTheSameFile)
{
    const std::filesystem::path dir = test_files::make_temp_dir();
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<StopInfo> second_runs;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "every instruction");
        const std::filesystem::path file = dir / (fast ? "fast.eeprom" : "exact.eeprom");
        for (const std::uint32_t run : {1u, 2u}) {
            Harness h(kImages / "eeprom_store.elf", mode(fast, file));
            const StopInfo stop = h.run_for(20ms);
            ASSERT_EQ(h.read32("g_ui32Done"), 1u) << stop.report();
            EXPECT_EQ(h.read32("g_ui32Support"), 0u);
            EXPECT_EQ(h.read32("g_ui32Found5"), run == 1 ? 0xFFFFFFFFu : 0x12345678u);
            EXPECT_EQ(h.read32("g_ui32Found6"), run == 1 ? 0xFFFFFFFFu : 0x9ABCDEF0u);
            EXPECT_EQ(h.read32("g_ui32Offset"), 7u);
            if (run == 2) second_runs.push_back(stop);
        }
        files.push_back(test_files::read_file(file));
    }
    expect_same_runs(second_runs);
    EXPECT_EQ(files[0], files[1]);
    std::filesystem::resize_file(dir / "fast.eeprom", 100);
    EXPECT_THROW(Harness(kImages / "eeprom_store.elf", mode(true, dir / "fast.eeprom")), ImageError);
    std::filesystem::remove_all(dir);
}

// Power lost early in the write leaves the old word and PRETRY, late the new
// word and ERETRY; the start-up after the restart sees the bit, and the reset
// that retries clears it.
TEST(EepromOnTheBoard, ATornWriteIsSeenByTheStartUpCheckAndRecovered)
{
    struct Case {
        const char* fault;
        std::uint32_t retry;
        std::uint32_t word;
    };
    for (const Case& c : {Case{"eeprom-power-loss=2,30us", E::kProgramRetry, 0xFFFFFFFF},
                          Case{"eeprom-power-loss=2,100us", E::kEraseRetry, 0x600DF00D}}) {
        SCOPED_TRACE(c.fault);
        std::vector<StopInfo> stops;
        for (const bool fast : {false, true}) {
            SCOPED_TRACE(fast ? "fast" : "every instruction");
            Harness h(kImages / "eeprom_tear.elf", mode(fast), {parse_fault(c.fault)});
            const StopInfo stop = h.run_for(20ms);
            ASSERT_EQ(h.read32("g_ui32Starts"), 2u) << stop.report();
            const std::uint32_t found = h.symbol("g_pui32Found");
            const std::uint32_t after = h.symbol("g_pui32After");
            const std::uint32_t word = h.symbol("g_pui32Word");
            EXPECT_EQ(h.read32(found), 0u);
            EXPECT_EQ(h.read32(word), 0xFFFFFFFFu);
            EXPECT_EQ(h.read32(found + 4), c.retry);
            EXPECT_EQ(h.read32(after + 4), 0u) << "the reset retried";
            EXPECT_EQ(h.read32(word + 4), c.word);
            ASSERT_EQ(stop.resets.size(), 1u);
            EXPECT_EQ(stop.resets[0].rfind("reset by power loss during an EEPROM write at ", 0), 0u) << stop.resets[0];
            ASSERT_EQ(stop.fault_notes.size(), 1u);
            EXPECT_NE(stop.fault_notes[0].find("the program read EEPROM_SUPPORT's retry bits set at"), std::string::npos)
                << stop.fault_notes[0];
            stops.push_back(stop);
        }
        expect_same_runs(stops);
    }
}

}  // namespace
}  // namespace sim
