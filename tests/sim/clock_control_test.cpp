// The clock model alone: reset state, oscillator start-up and PLL lock in
// simulated time, when a configuration write switches the system clock and to
// what, and the set-ups it reports as errors.

#include <gtest/gtest.h>

#include <memory>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peripherals/clock_control.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

// Offsets are relative to the block's base, so the tests pass them straight to the model's read()
// and write() with no bus in between.
constexpr std::uint32_t kRis = ClockControl::kRawIntStatus;
constexpr std::uint32_t kMoscCtl = ClockControl::kMainOscCtrl;
constexpr std::uint32_t kClockCfg = ClockControl::kRunSleepClockCfg;
constexpr std::uint32_t kMemTim = ClockControl::kMemoryTiming0;
constexpr std::uint32_t kPllFreq0 = ClockControl::kPllFrequency0;
constexpr std::uint32_t kPllFreq1 = ClockControl::kPllFrequency1;
constexpr std::uint32_t kPllStat = ClockControl::kPllStatus;

constexpr std::uint32_t kMoscPoweredUp = 1u << 8;
// Bits 2 and 3 must be clear here: the tests stop the oscillator by or-ing 0x08 back in, and the
// reset value 0x0C has both set.
constexpr std::uint32_t kMoscEnabled = 0x10;  // high range, crystal attached, powered
constexpr std::uint32_t kPllPower = 1u << 23;
constexpr std::uint32_t kCommit = 1u << 31;
constexpr std::uint32_t kNewPllFreq = 1u << 30;
constexpr std::uint32_t kUsePll = 1u << 28;
// Two fields hold the value 3: bits 20 and up pick the oscillator source, bits 24 and up the PLL
// input. switch_to_pll() later keeps the second and drops the first with the mask 0x0F000000.
constexpr std::uint32_t kMainOscSelect = 0x03300000;  // PLL input and oscillator source: main oscillator
constexpr std::uint32_t kTiming120MHz = 0x01950195;
constexpr std::uint32_t kTiming40MHz = 0x00910091;
constexpr std::uint32_t kTiming16MHz = 0x00300030;

// The two waits differ in length, so a model that used one in place of the other would fail the
// next_event() checks.
constexpr SimTime kStartup = 500us;
constexpr SimTime kLock = 300us;

// PLL settings: multiplier word, divider word with Q.
struct PllWords {
    std::uint32_t frequency0;
    std::uint32_t frequency1;
};
// The low field of each divider is stored less one: 0x104 holds 4 for the division by 5 and, from
// bit 8, 1 for Q + 1 = 2. The multiplier 0x60 is 96. With the system divider of 2 that
// switch_to_pll() sets, 480 MHz / 2 / 2 gives 120 MHz.
constexpr PllWords k25MHzTo120MHz{0x00000060, 0x00000104};  // 25 MHz / 5 x 96 = 480 MHz, Q + 1 = 2

class ClockControlTest : public ::testing::Test {
protected:
    // Models are not copied: make() builds a new one.
    std::unique_ptr<ClockControl> model = std::make_unique<ClockControl>(
        ClockControl::Config{.mosc_startup = kStartup, .pll_lock = kLock, .crystal_hz = 25'000'000});
    // Simulated time moves just where a test adds to it, and the model learns of it through the
    // argument of each access. make() leaves it alone, so a new model may begin its life at a
    // later time than zero.
    SimTime now{0};

    // Fetches the model anew on each call because make() destroys the old one; a reference kept
    // across make() would dangle.
    ClockControl& clock() { return *model; }
    void make(ClockControl::Config config) { model = std::make_unique<ClockControl>(config); }
    // ASSERT_TRUE leaves this helper, not the test that called it: a refused write is recorded as
    // a failure and the test goes on. A test that expects a refusal has to call write() itself.
    void set(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(clock().write(offset, value, now)); }
    // value() throws if the model refuses the read, which ends the test as a failure instead of
    // comparing a made-up number.
    std::uint32_t get(std::uint32_t offset) { return clock().read(offset, now).value(); }

    void start_main_osc()
    {
        set(kMoscCtl, kMoscEnabled);
        // Lands exactly on the moment the oscillator comes up, so it relies on a model built with
        // kStartup. The system clock is not switched: it stays on the internal oscillator until a
        // committed write.
        now += kStartup;
    }
    // The register writes the driver makes on its PLL path, with the PLL off
    // at the start and the main oscillator running.
    void switch_to_pll(PllWords pll, std::uint32_t timing, std::uint32_t select = kMainOscSelect)
    {
        set(kMemTim, kTiming40MHz);
        set(kClockCfg, kCommit);
        set(kClockCfg, select);
        set(kPllFreq1, pll.frequency1);
        set(kPllFreq0, pll.frequency0);
        set(kMemTim, timing);
        set(kPllFreq0, pll.frequency0 | kPllPower);
        // Both frequency words were in place before the power bit went in, since a running PLL
        // does not take up new ones by itself. The first commit, with all fields 0, had put the
        // system clock on the internal oscillator, so it does not depend on the PLL during this
        // wait.
        now += kLock;
        // Without a lock the helper returns here, before the committed write that would be
        // reported as an error. The timing register already holds its new value by then, because
        // the committed write is what gets checked against it.
        ASSERT_EQ(get(kPllStat), 1u);
        set(kClockCfg, select | kCommit | kUsePll | 1);
        set(kClockCfg, (select & 0x0F000000) | kUsePll | 1);  // source field cleared afterwards
    }
};

TEST_F(ClockControlTest, ResetStateRunsFromThePreciseInternalOscillator)
{
    EXPECT_EQ(get(kRis), 0u);
    EXPECT_EQ(get(kMoscCtl), 0x0000000Cu);  // powered down, no crystal
    EXPECT_EQ(get(kClockCfg), 0u);
    EXPECT_EQ(get(kMemTim), kTiming16MHz);
    EXPECT_EQ(get(kPllFreq0), 0u);
    EXPECT_EQ(get(kPllFreq1), 0u);
    EXPECT_EQ(get(kPllStat), 0u);
    EXPECT_EQ(clock().system_clock_hz(), 16'000'000u);
    EXPECT_EQ(clock().describe(), "16 MHz from the precision internal oscillator");
    EXPECT_TRUE(clock().take_errors().empty());
    // No start-up or lock is pending after reset, so the model has no moment to ask for.
    EXPECT_EQ(clock().next_event(now), std::nullopt);
}

TEST_F(ClockControlTest, DecodesAndNamesExactlyTheClockRegisters)
{
    const std::vector<std::pair<std::uint32_t, std::string>> registers{
        {kRis, "SYSCTL_RAW_INT_STATUS"},          {kMoscCtl, "SYSCTL_MAIN_OSC_CTRL"},
        {kClockCfg, "SYSCTL_RUN_SLEEP_CLOCK_CFG"}, {kMemTim, "SYSCTL_MEMORY_TIMING0"},
        {kPllFreq0, "SYSCTL_PLL_FREQUENCY0"},      {kPllFreq1, "SYSCTL_PLL_FREQUENCY1"},
        {kPllStat, "SYSCTL_PLL_STATUS"}};
    for (const auto& [offset, name] : registers) {
        EXPECT_TRUE(clock().read(offset, now).has_value()) << name;
        EXPECT_EQ(clock().register_name(offset), name);
    }
    // The rest of the block's map is not decoded here: it reads 0, noted.
    for (const std::uint32_t other : {0x000u, 0x0B4u, 0x16Cu, 0x608u}) {
        EXPECT_EQ(clock().read(other, now), 0u) << other;
        EXPECT_TRUE(clock().write(other, 0, now));
    }
    // Four undecoded offsets, with one read and one write apiece, make 8 notes. The named
    // registers read before them add none.
    EXPECT_EQ(clock().log().notes().size(), 8u);
}

TEST_F(ClockControlTest, MainOscillatorReportsPowerUpOneStartupAfterItIsEnabledWithACrystal)
{
    set(kMoscCtl, 0x04);  // powered, but no crystal attached: never starts
    // Twenty times the start-up time, so a late start cannot be mistaken for no start.
    now += 10ms;
    EXPECT_EQ(get(kRis), 0u);

    set(kMoscCtl, kMoscEnabled);
    const SimTime enabled = now;
    EXPECT_EQ(clock().next_event(now), enabled + kStartup);
    // One tick short of the start-up time the flag must still be clear; at the exact moment it
    // must be set. The pair pins the boundary as inclusive.
    now = enabled + kStartup - SimTime{1};
    EXPECT_EQ(get(kRis), 0u);
    now = enabled + kStartup;
    EXPECT_EQ(get(kRis), kMoscPoweredUp);
    EXPECT_EQ(get(kMoscCtl), kMoscEnabled);

    set(kRis, 0);  // read-only
    EXPECT_EQ(get(kRis), kMoscPoweredUp);
    set(kMoscCtl, kMoscEnabled | 0x08);  // powered down again: the flag stays until cleared
    // The raw flag records that a power-up happened, not that the oscillator is running now.
    EXPECT_EQ(get(kRis), kMoscPoweredUp);
}

TEST_F(ClockControlTest, StatusFlagsStaySetUntilClearedThroughTheMaskedStatus)
{
    constexpr std::uint32_t kMask = ClockControl::kIntMaskCtrl, kMasked = ClockControl::kMaskedIntStatus;
    constexpr std::uint32_t kPllLocked = 1u << 6;
    start_main_osc();
    EXPECT_EQ(get(kRis), kMoscPoweredUp);
    // The masked status shows a raw flag just while its mask bit is set; the raw flag itself is
    // unaffected by the mask.
    EXPECT_EQ(get(kMasked), 0u) << "masked";
    set(kMask, kMoscPoweredUp);
    EXPECT_EQ(get(kMasked), kMoscPoweredUp);
    set(kMasked, kMoscPoweredUp);  // a 1 clears the raw bit
    EXPECT_EQ(get(kRis), 0u);
    now += 1s;
    // The flag is set by the event of coming up, so passing time alone does not raise it again
    // once it is cleared.
    EXPECT_EQ(get(kRis), 0u) << "the oscillator runs on, but its power-up has been taken";

    set(kMoscCtl, kMoscEnabled | 0x08);  // off and on again: a new power-up
    set(kMoscCtl, kMoscEnabled);
    // Off and on were written at the same time, yet the second write starts a full new start-up
    // wait.
    now += kStartup;
    EXPECT_EQ(get(kRis), kMoscPoweredUp);

    set(kPllFreq1, k25MHzTo120MHz.frequency1);
    set(kPllFreq0, k25MHzTo120MHz.frequency0 | kPllPower);
    now += kLock;
    EXPECT_EQ(get(kRis), kMoscPoweredUp | kPllLocked);
    set(kPllFreq0, k25MHzTo120MHz.frequency0);  // powered down: the lock flag stays
    // The lock flag in the raw status is latched, unlike SYSCTL_PLL_STATUS, which drops to 0 when
    // the PLL is powered down.
    EXPECT_EQ(get(kRis), kMoscPoweredUp | kPllLocked);
}

// A crystal above 10 MHz starts only in the high-frequency range; one at or
// below it starts in either.
TEST_F(ClockControlTest, TheRangeBitMustSuitTheCrystal)
{
    struct Case {
        std::uint32_t crystal_hz;
        std::uint32_t control;
        bool starts;
    };
    // 10 MHz is the boundary and still starts with the bit clear, while 16 MHz does not. A low
    // crystal with the bit set starts too, without a note.
    for (const Case& c : {Case{25'000'000, 0x00, false}, Case{25'000'000, 0x10, true}, Case{16'000'000, 0x00, false},
                          Case{10'000'000, 0x00, true}, Case{5'000'000, 0x00, true}, Case{5'000'000, 0x10, true}}) {
        SCOPED_TRACE(::testing::Message() << c.crystal_hz << " Hz, control 0x" << std::hex << c.control);
        make({.mosc_startup = kStartup, .pll_lock = kLock, .crystal_hz = c.crystal_hz});
        now = SimTime{0};
        set(kMoscCtl, c.control);
        now += 1s;
        EXPECT_EQ(get(kRis), c.starts ? kMoscPoweredUp : 0u);
        // A fresh model per case starts with an empty log, so the count belongs to this case's
        // write.
        EXPECT_EQ(clock().log().notes().size(), c.starts ? 0u : 1u);
    }
    make({.mosc_startup = kStartup, .pll_lock = kLock, .crystal_hz = 16'000'000});
    set(kMoscCtl, 0x00);
    ASSERT_EQ(clock().log().notes().size(), 1u);
    EXPECT_EQ(clock().log().notes()[0].message,
              "SYSCTL_MAIN_OSC_CTRL: a 16 MHz crystal needs the high-frequency range (bit 4 set); with it clear the "
              "main oscillator does not start");

    // The policy belongs to the model's own log and would be lost with the next make(). The same
    // write that was accepted and noted above now returns false, so it goes through write()
    // directly.
    clock().log().set_policy(sim::GuestEventKind::Misuse, sim::GuestPolicy::Fault);
    EXPECT_FALSE(clock().write(kMoscCtl, 0x00, now)) << "refused under the strict policy";
}

TEST_F(ClockControlTest, MainOscillatorWithoutStartupTimeNeverPowersUp)
{
    make({.mosc_startup = std::nullopt, .pll_lock = kLock, .crystal_hz = 25'000'000});
    set(kMoscCtl, kMoscEnabled);
    now += 1s;
    EXPECT_EQ(get(kRis), 0u);
    // An oscillator that cannot come up must not announce an event either, or a caller waiting for
    // it would be given a time at which nothing happens.
    EXPECT_EQ(clock().next_event(now), std::nullopt);
}

TEST_F(ClockControlTest, PllLocksOneLockTimeAfterPowerUpAndAgainAfterNewSettings)
{
    set(kPllFreq0, 0x1E | kPllPower);  // from the precision internal oscillator (input field 0)
    EXPECT_EQ(get(kPllStat), 0u);
    // The input is the internal oscillator, which runs from reset, so the lock time counts from
    // the power-up write.
    EXPECT_EQ(clock().next_event(now), now + kLock);
    now += kLock;
    EXPECT_EQ(get(kPllStat), 1u);

    // Bit 30 re-locks the powered PLL; like bit 31 it reads back as 0.
    set(kClockCfg, kNewPllFreq);
    EXPECT_EQ(get(kClockCfg), 0u);
    // The lock is lost at the moment of the request and takes a whole lock time to return.
    EXPECT_EQ(get(kPllStat), 0u);
    now += kLock;
    EXPECT_EQ(get(kPllStat), 1u);

    set(kPllFreq0, 0x1E);  // powered down
    EXPECT_EQ(get(kPllStat), 0u);
}

TEST_F(ClockControlTest, PllOnTheMainOscillatorLocksOnlyOnceTheOscillatorRuns)
{
    set(kClockCfg, kMainOscSelect);
    set(kPllFreq0, 0x60 | kPllPower);
    now += 10ms;
    EXPECT_EQ(get(kPllStat), 0u);  // no input yet

    set(kMoscCtl, kMoscEnabled);
    // The PLL has no input yet and so no lock time to offer; the oscillator's start is the next
    // event.
    EXPECT_EQ(clock().next_event(now), now + kStartup);
    now += kStartup;
    EXPECT_EQ(get(kPllStat), 0u);
    // Lock time counts from when the input starts, not from when the PLL was powered: 500 us + 300
    // us = 800 us after the oscillator is enabled.
    EXPECT_EQ(clock().next_event(now), now + kLock);
    now += kLock;
    EXPECT_EQ(get(kPllStat), 1u);
}

TEST_F(ClockControlTest, PllWithoutLockTimeNeverLocks)
{
    make({.mosc_startup = kStartup, .pll_lock = std::nullopt, .crystal_hz = 25'000'000});
    set(kPllFreq0, 0x1E | kPllPower);
    now += 1s;
    EXPECT_EQ(get(kPllStat), 0u);
}

TEST_F(ClockControlTest, HeldOscillatorAndPllComeUpWhenTheirHoldsLift)
{
    const SimTime oscillator_until = now + 5ms;
    const SimTime pll_until = now + 8ms;
    clock().hold_main_osc_startup(oscillator_until);
    clock().hold_pll_lock(pll_until);
    set(kClockCfg, kMainOscSelect);
    set(kPllFreq0, 0x60 | kPllPower);
    set(kMoscCtl, kMoscEnabled);
    // A hold delays a start that would have come earlier. Enabled at 0, the oscillator would be up
    // at 0.5 ms but waits until 5 ms; the PLL would then lock at 5.3 ms but waits until 8 ms.
    EXPECT_EQ(clock().next_event(now), oscillator_until);
    now = oscillator_until;
    EXPECT_EQ(get(kRis) & kMoscPoweredUp, kMoscPoweredUp);
    now += kLock;
    EXPECT_EQ(get(kPllStat), 0u) << "held beyond its own lock time";
    EXPECT_EQ(clock().next_event(now), pll_until);
    now = pll_until;
    EXPECT_EQ(get(kPllStat), 1u);

    // The hold applies to the lock that the next request starts; the PLL had already locked.
    clock().hold_pll_lock(ClockControl::kForever);
    set(kClockCfg, kNewPllFreq);
    now += 1s;
    EXPECT_EQ(get(kPllStat), 0u);
}

TEST_F(ClockControlTest, TheDriversPllSequenceRunsAt120MHzAndKeepsItWhenTheSourceFieldIsCleared)
{
    start_main_osc();
    switch_to_pll(k25MHzTo120MHz, kTiming120MHz);

    EXPECT_EQ(clock().system_clock_hz(), 120'000'000u);
    EXPECT_EQ(clock().describe(),
              "120 MHz from the PLL: 25 MHz / 5 x 96 = 480 MHz VCO, / 2 (Q) / 2 (PSYSDIV)");
    EXPECT_TRUE(clock().take_errors().empty());
    // The word read back is the last one written: PLL input 3, the PLL selected by bit 28 and a
    // system divider field of 1. The source field is 0, yet the clock above is unchanged because
    // that write was not committed.
    EXPECT_EQ(get(kClockCfg), 0x13000001u);
}

TEST_F(ClockControlTest, OnlyAWriteWithTheMemoryTimingUpdateBitSwitchesTheClock)
{
    start_main_osc();
    set(kClockCfg, kMainOscSelect | (1u << 10));  // main oscillator / 2, not committed
    EXPECT_EQ(clock().system_clock_hz(), 16'000'000u);

    set(kClockCfg, kMainOscSelect | (1u << 10) | kCommit);
    // A divider field of 1 at bit 10 means division by 2, so 25 MHz becomes 12.5 MHz, which the
    // reset timing can serve.
    EXPECT_EQ(clock().system_clock_hz(), 12'500'000u);
    EXPECT_EQ(clock().describe(), "12.5 MHz from the main oscillator (25 MHz / 2)");
    EXPECT_EQ(get(kClockCfg), kMainOscSelect | (1u << 10));
}

TEST_F(ClockControlTest, OscillatorSourcesAndDividers)
{
    start_main_osc();
    set(kMemTim, kTiming40MHz);  // the 25 MHz crystal needs more than the reset timing
    struct Case {
        std::uint32_t cfg;
        std::uint32_t hz;
        const char* description;
    };
    // The divider field starts at bit 10 and is stored less one: 0x800 holds 2 and divides by 3,
    // 0xFFC00 holds 1023 and divides by 1024. Fractions of a hertz are cut off, so 16 MHz / 3 is
    // 5,333,333.
    const Case cases[] = {
        {0x00000000, 16'000'000, "16 MHz from the precision internal oscillator"},
        {0x00000800, 5'333'333, "5.333333 MHz from the precision internal oscillator (16 MHz / 3)"},
        {0x00300000, 25'000'000, "25 MHz from the main oscillator"},
        {0x00200000, 30'000, "30 kHz from the low-frequency internal oscillator"},
        {0x00400000, 32'768, "32.768 kHz from the 32.768 kHz oscillator"},
        {0x000FFC00, 15'625, "15.625 kHz from the precision internal oscillator (16 MHz / 1024)"},
    };
    for (const Case& c : cases) {
        set(kClockCfg, c.cfg | kCommit);
        EXPECT_EQ(clock().system_clock_hz(), c.hz) << std::hex << c.cfg;
        EXPECT_EQ(clock().describe(), c.description);
    }
    EXPECT_TRUE(clock().take_errors().empty());
}

TEST_F(ClockControlTest, PllFromThePreciseInternalOscillatorAndFractionalSettings)
{
    // Select 0 makes the internal oscillator the PLL's input, so the main oscillator need not be
    // started. 0x1E is 30 and the divider field 0 means / 1: 16 MHz x 30 = 480 MHz.
    switch_to_pll({0x0000001E, 0x00000100}, kTiming120MHz, 0);
    EXPECT_EQ(clock().system_clock_hz(), 120'000'000u);
    EXPECT_EQ(clock().describe(), "120 MHz from the PLL: 16 MHz / 1 x 30 = 480 MHz VCO, / 2 (Q) / 2 (PSYSDIV)");

    // 13.56 MHz x (35 + 408/1024) = 480,002,812.5 Hz: 6 ppm above the last
    // memory-timing step, which still serves it.
    make({.mosc_startup = kStartup, .pll_lock = kLock, .crystal_hz = 13'560'000});
    start_main_osc();
    switch_to_pll({0x00066023, 0x00000100}, kTiming120MHz);
    // 0x00066023 holds 0x23 = 35 in its low ten bits and 0x198 = 408 above them. 480,002,812.5 Hz
    // / 4 = 120,000,703.125 Hz, cut to whole hertz.
    EXPECT_EQ(clock().system_clock_hz(), 120'000'703u);
    EXPECT_EQ(clock().describe(), "120.000703 MHz from the PLL: 13.56 MHz / 1 x (35 + 408/1024) = 480.002812 MHz "
                                "VCO, / 2 (Q) / 2 (PSYSDIV)");
    EXPECT_TRUE(clock().take_errors().empty());
}

TEST_F(ClockControlTest, PllSettingsWrittenWhileRunningWaitForANewFrequencyRequest)
{
    start_main_osc();
    switch_to_pll(k25MHzTo120MHz, kTiming120MHz);
    set(kPllFreq1, 0x00000204);  // Q + 1 = 3, not taken up
    set(kClockCfg, get(kClockCfg) | kCommit);
    EXPECT_EQ(clock().system_clock_hz(), 120'000'000u);

    set(kClockCfg, get(kClockCfg) | kNewPllFreq);  // re-locking: the PLL output stops
    // Losing the PLL output moves the system clock to the internal oscillator without a committed
    // write and without an error. Or-ing into the value read is fine here, since bits 30 and 31
    // read back as 0 and are not repeated by accident.
    EXPECT_EQ(clock().system_clock_hz(), 16'000'000u);
    EXPECT_EQ(clock().describe(), "16 MHz from the precision internal oscillator, since the PLL stopped");
    now += kLock;
    set(kClockCfg, get(kClockCfg) | kCommit);
    // The new lock has taken up Q + 1 = 3, and this commit selects the PLL again: 480 MHz / 3 / 2
    // = 80 MHz.
    EXPECT_EQ(clock().system_clock_hz(), 80'000'000u);
    EXPECT_TRUE(clock().take_errors().empty());
}

TEST_F(ClockControlTest, LosingTheRunningSourceFallsBackToThePreciseInternalOscillator)
{
    start_main_osc();
    switch_to_pll(k25MHzTo120MHz, kTiming120MHz);
    set(kMoscCtl, kMoscEnabled | 0x08);  // the PLL's input stops
    // Stopping the oscillator reaches the system clock through the PLL, which loses its input.
    EXPECT_EQ(clock().system_clock_hz(), 16'000'000u);

    make({.mosc_startup = kStartup, .pll_lock = kLock, .crystal_hz = 25'000'000});
    start_main_osc();
    set(kClockCfg, kMainOscSelect | kCommit);
    set(kMoscCtl, 0x0C);
    EXPECT_EQ(clock().describe(), "16 MHz from the precision internal oscillator, since the main oscillator stopped");

    // The fallback has changed the previous model's state, so each way of losing the source gets a
    // new one. This last case powers down the PLL while its input keeps running.
    make({.mosc_startup = kStartup, .pll_lock = kLock, .crystal_hz = 25'000'000});
    start_main_osc();
    switch_to_pll(k25MHzTo120MHz, kTiming120MHz);
    set(kPllFreq0, 0x60);  // powered down
    EXPECT_EQ(clock().system_clock_hz(), 16'000'000u);
    EXPECT_TRUE(clock().take_errors().empty());
}

TEST_F(ClockControlTest, MemoryTimingTooFastForTheClockSwitchedToIsAnError)
{
    start_main_osc();
    switch_to_pll(k25MHzTo120MHz, kTiming16MHz);
    const auto errors = clock().take_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "memory timing too fast: SYSCTL_MEMORY_TIMING0 = 0x00300030 serves system clocks up to "
                         "16 MHz, but the clock was switched to 120 MHz");
    // The timing error is a report, not a refusal: the switch still takes place. take_errors()
    // also empties the list, so the next call returns nothing.
    EXPECT_EQ(clock().system_clock_hz(), 120'000'000u);
    EXPECT_TRUE(clock().take_errors().empty());
}

TEST_F(ClockControlTest, EachTimingStepServesUpToItsFrequencyAndSlowerTimingsAreFine)
{
    struct Case {
        std::uint32_t timing;
        // 480 MHz from the PLL is halved by the system divider, leaving 240 MHz for Q to divide:
        // 15 gives 16 MHz, 14 gives 17.142857 MHz, 6 gives 40 MHz.
        std::uint32_t q_divisor;  // of 240 MHz after the PLL divider
        bool error;
    };
    const Case cases[] = {
        {0x00300030, 15, false},  // 16 MHz: the first step's own bound
        {0x00300030, 14, true},   // 17.142857 MHz
        {0x00D200D2, 4, false},   // 60 MHz
        {0x00910091, 4, true},    // 60 MHz with the 40 MHz step
        {0x01540154, 3, false},   // 80 MHz with a slower step
        {0x01540154, 2, true},    // 120 MHz needs five wait states
        {0x00000000, 6, true},    // 40 MHz with no wait states
    };
    for (const Case& c : cases) {
        make({.mosc_startup = kStartup, .pll_lock = kLock, .crystal_hz = 25'000'000});
        start_main_osc();
        // Q is stored less one from bit 8, and the 4 below it keeps the input division by 5. A
        // divisor of 15 makes the word 0xE04.
        switch_to_pll({0x00000060, ((c.q_divisor - 1) << 8) | 0x04}, c.timing);
        EXPECT_EQ(clock().take_errors().size(), c.error ? 1u : 0u)
            << std::hex << c.timing << " at " << std::dec << clock().system_clock_hz();
    }
}

TEST_F(ClockControlTest, SwitchesTheHardwareCannotMakeAreReportedAndLeaveTheClock)
{
    // The PLL before it has locked.
    set(kPllFreq0, 0x1E | kPllPower);
    set(kClockCfg, kCommit | kUsePll | 1);
    // No time has passed since the PLL was powered, so it cannot have locked. Reading the errors
    // here also clears them, which lets the next batch be counted from zero.
    EXPECT_EQ(clock().take_errors(),
              std::vector<std::string>{"SYSCTL_RUN_SLEEP_CLOCK_CFG selects the PLL before it has locked; the "
                                       "clock stays at 16 MHz from the precision internal oscillator"});
    EXPECT_EQ(clock().system_clock_hz(), 16'000'000u);

    // The main oscillator before it runs, and a source code with no oscillator.
    set(kClockCfg, 0x00300000 | kCommit);
    set(kClockCfg, 0x00100000 | kCommit);
    // Neither write sets the PLL bit, so the source field decides: 3 is the main oscillator, which
    // was never enabled, and 1 has no oscillator behind it. A refused switch adds its own error
    // and keeps the running clock.
    const auto errors = clock().take_errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "SYSCTL_RUN_SLEEP_CLOCK_CFG selects the main oscillator, which is not running; the "
                         "clock stays at 16 MHz from the precision internal oscillator");
    EXPECT_EQ(errors[1], "SYSCTL_RUN_SLEEP_CLOCK_CFG oscillator source 1 names no oscillator; the clock stays at "
                         "16 MHz from the precision internal oscillator");
    EXPECT_EQ(clock().system_clock_hz(), 16'000'000u);
}

}  // namespace
}  // namespace sim
