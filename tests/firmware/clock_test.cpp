// The system clock driver of the built image on the simulated board: what
// SysCtlClockFreqSet returns and leaves in the clock registers for each kind of
// request, its exact register traffic for the application's call, the failure
// outcomes, the refused requests, its two helpers, and that the frequency it
// returns is the one the board's clock model derives from those registers.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness/harness.hpp"

namespace {

using namespace std::chrono_literals;

// The register constants that follow are offsets from this base: reg() adds it for a bus read, and
// traffic() subtracts it from the traced addresses, so expected accesses are written as offsets.
constexpr std::uint32_t kSysCtl = 0x400FE000;
constexpr std::uint32_t kDeviceId0 = 0x000;
constexpr std::uint32_t kRis = 0x050;
constexpr std::uint32_t kMoscCtl = 0x07C;
constexpr std::uint32_t kClockCfg = 0x0B0;
constexpr std::uint32_t kMemTim = 0x0C0;
constexpr std::uint32_t kPllFreq0 = 0x160;
constexpr std::uint32_t kPllFreq1 = 0x164;
constexpr std::uint32_t kPllStat = 0x168;
// The order matters: clock_registers() returns its values in this order, and the test of the main
// oscillator that does not start patches entry 1, kMoscCtl, by index.
constexpr std::array<std::uint32_t, 7> kClockRegisters{kRis,      kMoscCtl,  kClockCfg, kMemTim,
                                                       kPllFreq0, kPllFreq1, kPllStat};

constexpr std::uint32_t kAppConfig = 0xF1000680;  // 25 MHz crystal, PLL, 480 MHz VCO
constexpr std::uint32_t kAppClock = 120'000'000;
// Bit 23 of kPllFreq0. It shares the register with the multiplier, so a powered PLL with
// multiplier 0x60 reads 0x00800060.
constexpr std::uint32_t kPllPower = 0x00800000;
// Bits 19:10 of kClockCfg. The field holds the divisor less one: 1 divides by 2, and the largest
// value, 1023, divides by 1024.
constexpr std::uint32_t kOscDivMask = 0x000FFC00;

// Crystal index 9 to 26 and its frequency.
constexpr std::array<std::uint32_t, 18> kCrystals{
    5'000'000,  5'120'000,  6'000'000,  6'144'000,  7'372'800,  8'000'000,  8'192'000,  10'000'000, 12'000'000,
    12'288'000, 13'560'000, 14'318'180, 16'000'000, 16'384'000, 18'000'000, 20'000'000, 24'000'000, 25'000'000};
// Places the index in bits 10:6 of a request: index 26 gives 0x680, the crystal part of
// kAppConfig.
constexpr std::uint32_t crystal_field(std::uint32_t index) { return index << 6; }

// One bus access with its address made relative to kSysCtl. The defaulted comparison covers all
// three fields, so comparing two vectors checks order, direction, register and value together.
struct Access {
    bool write;
    std::uint32_t offset;
    std::uint32_t value;
    bool operator==(const Access&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and prints mismatches with it.
// std::hex stays set on a stream, hence the std::dec at the end, which keeps later numbers
// decimal.
std::ostream& operator<<(std::ostream& out, const Access& a)
{
    return out << (a.write ? "write 0x" : "read  0x") << std::hex << a.offset << " = 0x" << a.value << std::dec;
}

// An empty start-up or lock time stands for an oscillator that does not start or a PLL that does
// not lock. The crystal given here has to match the index in the request, or the driver's
// arithmetic and the board's clock disagree.
sim::MachineConfig board(std::uint32_t crystal_hz = 25'000'000,
                         std::optional<sim::SimTime> mosc_startup = 500us,
                         std::optional<sim::SimTime> pll_lock = 300us)
{
    sim::MachineConfig config;
    config.system_control.clock = {.mosc_startup = mosc_startup, .pll_lock = pll_lock, .crystal_hz = crystal_hz};
    return config;
}

// Each test gets its own board from SetUp(). A test that needs another crystal or a failing clock
// calls boot() again, which replaces the harness and with it the registers, the trace and the
// clock state.
class ClockDriver : public ::testing::Test {
protected:
    // A fresh board, stopped at the start of main (before the application's call).
    void boot(sim::MachineConfig config = board())
    {
        h = std::make_unique<sim::Harness>(config);
        ASSERT_EQ(h->run_until("main").reason, sim::StopReason::ReachedAddress);
        // The subtraction is unsigned, so one comparison checks both ends of the 4 KiB block:
        // 0x400FDFFC wraps to 0xFFFFFFFC and is rejected, just as 0x400FF000 is with 0x1000.
        h->machine().set_trace_filter([](std::uint32_t address) { return address - kSysCtl < 0x1000; });
        // Tracing starts only once main is reached, so accesses made by the start-up code do not
        // show up in the trace.
        h->trace(true);
    }
    void SetUp() override { boot(); }

    // The clock as the board derives it, independent of what the firmware returns. It is looked up
    // on each call because boot() replaces the machine.
    sim::ClockControl& model() { return h->machine().system_control().clock(); }

    std::uint32_t reg(std::uint32_t offset)
    {
        // A refused read is recorded as a failure, and the marker value lets the test carry on
        // without dereferencing an empty optional.
        const auto value = h->machine().bus_read(kSysCtl + offset);
        EXPECT_TRUE(value.has_value()) << std::hex << offset;
        return value.value_or(0xDEADBEEF);
    }
    std::array<std::uint32_t, 7> clock_registers()
    {
        std::array<std::uint32_t, 7> values{};
        for (std::size_t i = 0; i < kClockRegisters.size(); ++i) values[i] = reg(kClockRegisters[i]);
        return values;
    }

    // Calls SysCtlClockFreqSet and insists that it came back (no hardware
    // configuration error on the way).
    std::uint32_t freq_set(std::uint32_t config, std::uint32_t hz)
    {
        // Without this, traffic() and writes() would also report the accesses of earlier calls on
        // the same board.
        h->clear_trace();
        const auto result = h->call("SysCtlClockFreqSet", {config, hz});
        EXPECT_EQ(result.stop.reason, sim::StopReason::Returned) << result.stop.report();
        return result.r0;
    }

    // System-control traffic of the last call; a run of reads of one register
    // (a poll) appears as its last read, with the length of the run in `polls`.
    std::vector<Access> traffic(std::vector<std::size_t>* polls = nullptr)
    {
        std::vector<Access> accesses;
        for (const sim::RegisterAccess& a : h->traced()) {
            // The expected lists hold no access size, so it is checked here: system-control
            // registers are accessed as whole words.
            EXPECT_EQ(a.size, 4u);
            const Access access{a.write, a.address - kSysCtl, a.value};
            // Only neighbouring reads of the same register are merged. A write in between ends the
            // run, so a read, a write and a read back of one register stay three entries.
            if (!accesses.empty() && !a.write && !accesses.back().write &&
                accesses.back().offset == access.offset) {
                // Keeping the last value shows how a poll ended: kRis appears as 0x100 when the
                // oscillator came up and as 0 when the budget ran out.
                accesses.back() = access;
                if (polls) ++polls->back();
                continue;
            }
            accesses.push_back(access);
            // polls gets one entry per run of reads and none for writes, so its indices do not
            // line up with those of the returned accesses. Callers therefore count from its end.
            if (polls && !a.write) polls->push_back(1);
        }
        return accesses;
    }
    std::vector<Access> writes()
    {
        std::vector<Access> result;
        for (const Access& a : traffic()) {
            if (a.write) result.push_back(a);
        }
        return result;
    }

    std::unique_ptr<sim::Harness> h;
};

TEST_F(ClockDriver, TheApplicationsCallMakesTheseAccessesInOrderAndRunsAt120MHz)
{
    ASSERT_EQ(freq_set(kAppConfig, kAppClock), kAppClock);

    // The order carries the rules of the switch: the 120 MHz memory timing is written before the
    // clock rises, and the PLL is seen locked before bit 28 selects it. Bit 31 of kClockCfg, which
    // takes up the timing, reads back as 0: 0x93300001 is written and 0x13300001 is read next.
    const std::vector<Access> expected{
        {false, kDeviceId0, 0x100A0000},
        {false, kMoscCtl, 0x0000000C}, {true, kMoscCtl, 0x00000010},  // crystal attached, powered, high range
        {false, kRis, 0x00000100},                                    // polled until powered up
        {true, kMemTim, 0x00910091},
        {false, kClockCfg, 0x00000000}, {true, kClockCfg, 0x80000000},
        {false, kClockCfg, 0x00000000}, {true, kClockCfg, 0x03300000},
        {true, kPllFreq1, 0x00000004},
        {false, kPllFreq1, 0x00000004}, {true, kPllFreq1, 0x00000104},
        {false, kPllFreq0, 0x00000000}, {true, kPllFreq0, 0x00000060},
        {false, kPllFreq0, 0x00000060}, {false, kPllFreq1, 0x00000104},  // the PLL output read back
        {true, kMemTim, 0x01950195},
        {false, kPllFreq0, 0x00000060}, {true, kPllFreq0, 0x00800060},  // powered up
        {false, kPllStat, 0x00000001},                                  // polled until locked
        {false, kClockCfg, 0x03300000}, {true, kClockCfg, 0x93300001},
        {false, kClockCfg, 0x13300001}, {true, kClockCfg, 0x13000001},
    };
    EXPECT_EQ(traffic(), expected);

    EXPECT_EQ(model().system_clock_hz(), kAppClock);
    EXPECT_EQ(model().describe(), "120 MHz from the PLL: 25 MHz / 5 x 96 = 480 MHz VCO, / 2 (Q) / 2 (PSYSDIV)");
}

TEST_F(ClockDriver, MainStoresTheAchievedClockAndTheBoardRunsOnIt)
{
    // The fixture stops at the start of main, so running on to the first peripheral enable passes
    // the application's own clock call and the store of its result.
    ASSERT_EQ(h->run_until("SysCtlPeripheralEnable").reason, sim::StopReason::ReachedAddress);
    EXPECT_EQ(h->read32("g_ui32SysClock"), kAppClock);
    EXPECT_EQ(h->machine().system_control().system_clock_hz(), kAppClock);
}

// The system clock is the VCO divided by Q and then by 2, with Q rounded up so that these rows do
// not exceed the request. For 100 MHz, 480 / 200 = 2.4 gives Q = 3, stored as 2 in bits 12:8 of
// kPllFreq1 (0x0204), and 480 / 3 / 2 = 80 MHz.
TEST_F(ClockDriver, PllPathResultsAndTheRegistersLeftBehind)
{
    struct Case {
        std::uint32_t config;
        std::uint32_t request;
        std::uint32_t result;
        std::uint32_t pll_frequency0;  // without the power bit
        std::uint32_t pll_frequency1;
        std::uint32_t memory_timing;
        std::uint32_t clock_cfg;
    };
    const Case cases[] = {
        {kAppConfig, 120'000'000, 120'000'000, 0x060, 0x0104, 0x01950195, 0x13000001},
        {kAppConfig, 100'000'000, 80'000'000, 0x060, 0x0204, 0x01130113, 0x13000001},
        {kAppConfig, 60'000'000, 60'000'000, 0x060, 0x0304, 0x00D200D2, 0x13000001},
        {kAppConfig, 7'500'000, 7'500'000, 0x060, 0x1F04, 0x00300030, 0x13000001},
        {kAppConfig, 120'000'001, 120'000'000, 0x060, 0x0104, 0x01950195, 0x13000001},
        {kAppConfig, 239'999'999, 120'000'000, 0x060, 0x0104, 0x01950195, 0x13000001},
        {0xF0000680, 120'000'000, 80'000'000, 0x040, 0x0104, 0x01130113, 0x13000001},  // 320 MHz VCO
        {0xF0000680, 5'000'000, 5'000'000, 0x040, 0x1F04, 0x00300030, 0x13000001},
        // The precision internal oscillator on crystal row 21, whatever bits 10:6 hold.
        {0x01000010, 120'000'000, 120'000'000, 0x01E, 0x0100, 0x01950195, 0x10000001},
        {0x010007D0, 120'000'000, 120'000'000, 0x01E, 0x0100, 0x01950195, 0x10000001},
    };
    // The board is not rebooted between cases, so from the second one on the driver works on a PLL
    // that is already running and must still leave exactly the listed values.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "config 0x" << c.config << std::dec << ", " << c.request
                                        << " Hz");
        EXPECT_EQ(freq_set(c.config, c.request), c.result);
        EXPECT_EQ(reg(kPllFreq0), c.pll_frequency0 | kPllPower);
        EXPECT_EQ(reg(kPllFreq1), c.pll_frequency1);
        EXPECT_EQ(reg(kMemTim), c.memory_timing);
        EXPECT_EQ(reg(kClockCfg), c.clock_cfg);
        EXPECT_EQ(reg(kPllStat), 1u);
        EXPECT_EQ(model().system_clock_hz(), c.result);
    }
}

TEST_F(ClockDriver, ARunningPllTakesUpNewSettingsInsteadOfBeingPoweredUpAgain)
{
    ASSERT_EQ(freq_set(kAppConfig, kAppClock), kAppClock);
    ASSERT_EQ(freq_set(kAppConfig, 60'000'000), 60'000'000u);

    std::vector<Access> writes_after_read_back;
    bool read_back = false;
    for (const Access& a : traffic()) {
        // 0x00D200D2 is the timing step for 60 MHz, so this write marks the point where the new
        // settings are known. The flag is set before the next line tests it, which keeps the
        // marking write in the list too.
        if (a.write && a.offset == kMemTim && a.value == 0x00D200D2) read_back = true;
        if (read_back && a.write) writes_after_read_back.push_back(a);
    }
    const std::vector<Access> expected{
        {true, kMemTim, 0x00D200D2},
        {true, kClockCfg, 0x43300000},  // new PLL frequency, not a second power-up
        {true, kClockCfg, 0x93300001},
        {true, kClockCfg, 0x13000001},
    };
    EXPECT_EQ(writes_after_read_back, expected);
    EXPECT_EQ(model().system_clock_hz(), 60'000'000u);
}

// Here the divisor is rounded down, so the result can exceed the request, unlike on the PLL path:
// 25 MHz / 10 MHz = 2.5 becomes 2 and gives 12.5 MHz. A request above the source, such as 30 MHz
// from 25 MHz, still divides by 1.
TEST_F(ClockDriver, OscillatorPathResultsAndTheRegistersLeftBehind)
{
    struct Case {
        std::uint32_t config;
        std::uint32_t request;
        std::uint32_t result;
        std::uint32_t divider_field;
        std::uint32_t memory_timing;
        std::uint32_t board_hz;  // what the hardware runs at
    };
    const Case cases[] = {
        {0x00003E80, 10'000'000, 12'500'000, 1, 0x00300030, 12'500'000},  // 25 MHz crystal
        {0x00003E80, 30'000'000, 25'000'000, 0, 0x00910091, 25'000'000},
        {0x00003810, 5'000'000, 5'333'333, 2, 0x00300030, 5'333'333},  // precision internal oscillator
        {0x00003830, 30'000, 30'000, 0, 0x00300030, 30'000},           // low-frequency internal oscillator
        {0x00003838, 32'768, 32'768, 0, 0x00300030, 32'768},           // 32.768 kHz oscillator
        {0x00003808, 1'000'000, 0, 0, 0x00300030, 16'000'000},         // no oscillator: source bits 0
        // A divisor above 1024 is clamped: 16 MHz / 1600 becomes 16 MHz / 1024.
        {0x00003810, 10'000, 15'625, 1023, 0x00300030, 15'625},
    };
    ASSERT_EQ(freq_set(kAppConfig, kAppClock), kAppClock);  // start from the PLL
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "config 0x" << c.config << std::dec << ", " << c.request
                                        << " Hz");
        EXPECT_EQ(freq_set(c.config, c.request), c.result);
        const std::uint32_t cfg = reg(kClockCfg);
        EXPECT_EQ((cfg & kOscDivMask) >> 10, c.divider_field);
        // The mask is bit 28, run from PLL, and bits 23:20, the oscillator source. The call before
        // the loop set bit 28, so the first case shows that the driver clears it.
        EXPECT_EQ(cfg & 0x10F00000, 0u) << "run-from-PLL and the source field clear";
        // Leaving the PLL also powers it down; the call before the loop had set this bit.
        EXPECT_EQ(reg(kPllFreq0) & kPllPower, 0u);
        EXPECT_EQ(reg(kMemTim), c.memory_timing);
        EXPECT_EQ(model().system_clock_hz(), c.board_hz);
    }
}

TEST_F(ClockDriver, RefusedRequestsReturn0AndWriteNoRegister)
{
    struct Case {
        const char* why;
        std::uint32_t config;
        std::uint32_t request;
    };
    // Several rows sit just outside an accepted limit. The lowest clock from the 480 MHz VCO is
    // 480 / 32 / 2 = 7.5 MHz, so 7,499,999 Hz is refused while the PLL table accepts 7,500,000.
    // Crystal indices 8 and 27 are the neighbours of the valid range 9 to 26.
    const Case cases[] = {
        {"low-frequency oscillator through the PLL", 0x00000030, 120'000'000},
        {"32.768 kHz oscillator through the PLL", 0x00000038, 120'000'000},
        {"no oscillator through the PLL", 0x00000008, 120'000'000},
        {"crystal index 8", 0xF1000000 | crystal_field(8), 120'000'000},
        {"crystal index 27", 0xF1000000 | crystal_field(27), 120'000'000},
        {"crystal index 8 on the oscillator path", 0x00003800 | crystal_field(8), 1'000'000},
        {"VCO index 2", 0xF2000680, 120'000'000},
        {"VCO index 7", 0xF7000680, 120'000'000},
        {"PLL request of 0", kAppConfig, 0},
        {"oscillator-path request of 0", 0x00003E80, 0},
        {"oscillator-path request of 0 from the internal oscillator", 0x00003810, 0},
        {"below 480 MHz VCO / 32", kAppConfig, 7'499'999},
        {"below 320 MHz VCO / 32", 0xF0000680, 4'999'999},
        {"Q = 0 from the 480 MHz VCO: 240 MHz", kAppConfig, 240'000'000},
        {"Q = 0 from the 320 MHz VCO: 160 MHz", 0xF0000680, 160'000'000},
        {"a request that wraps the rounded-up division", kAppConfig, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto before = clock_registers();
        EXPECT_EQ(freq_set(c.config, c.request), 0u);
        // Reads are allowed in a refused call; only writes count. Together with the unchanged
        // snapshot this shows that a request is checked in full before anything is modified.
        EXPECT_EQ(writes(), std::vector<Access>{});
        EXPECT_EQ(clock_registers(), before);
    }
    EXPECT_EQ(model().system_clock_hz(), 16'000'000u);
}

TEST_F(ClockDriver, TheUnservedDeviceClassIsRefusedBeforeAnyOtherAccess)
{
    // The two values differ in bit 31 and in the low 16 bits, and both are refused, so those bits
    // play no part in the match. 0x20050000 below differs in bits 30:28 and is served.
    for (const std::uint32_t id : {0x10050000u, 0x9005FFFFu}) {
        h->machine().system_control().set_device_id0(id);
        EXPECT_EQ(freq_set(kAppConfig, kAppClock), 0u);
        EXPECT_EQ(traffic(), (std::vector<Access>{{false, kDeviceId0, id}}));
    }
    h->machine().system_control().set_device_id0(0x20050000);  // another version of that class
    EXPECT_EQ(freq_set(kAppConfig, kAppClock), kAppClock);
}

TEST_F(ClockDriver, AMainOscillatorThatNeverStartsGives0AfterTheFullBudgetAndOnlyItsControlChanged)
{
    boot(board(25'000'000, std::nullopt));
    // Taken after the second boot(), because the snapshot has to come from the board under test
    // and not from the one SetUp() made.
    auto before = clock_registers();

    EXPECT_EQ(freq_set(kAppConfig, kAppClock), 0u);

    std::vector<std::size_t> polls;
    const auto accesses = traffic(&polls);
    // The four entries are the device identification read, the read and write of kMoscCtl, and the
    // whole poll of kRis merged into one.
    ASSERT_EQ(accesses.size(), 4u);
    EXPECT_EQ(accesses[2], (Access{true, kMoscCtl, 0x10}));
    EXPECT_EQ(accesses[3], (Access{false, kRis, 0}));
    EXPECT_EQ(polls.back(), 524'288u);
    before[1] = 0x10;  // SYSCTL_MAIN_OSC_CTRL
    EXPECT_EQ(clock_registers(), before);
    EXPECT_EQ(model().system_clock_hz(), 16'000'000u);
}

TEST_F(ClockDriver, APllThatNeverLocksGives0AndTheBoardStaysOnTheInternalOscillator)
{
    boot(board(25'000'000, 500us, std::nullopt));

    EXPECT_EQ(freq_set(kAppConfig, kAppClock), 0u);

    std::vector<std::size_t> polls;
    const auto accesses = traffic(&polls);
    ASSERT_GE(accesses.size(), 2u);
    // Two accesses follow the lock poll, one of them a read. The poll is therefore third from the
    // end of accesses but second from the end of polls, which counts reads only.
    EXPECT_EQ(accesses[accesses.size() - 3], (Access{false, kPllStat, 0}));
    EXPECT_EQ(polls[polls.size() - 2], 32'768u);
    EXPECT_EQ(reg(kClockCfg), 0x03000000u);  // PLL input kept; not run from the PLL; divider and source 0
    // The PLL stays powered after the failed lock: bit 23 is still set next to the multiplier
    // 0x60. Only the selection in kClockCfg is withdrawn.
    EXPECT_EQ(reg(kPllFreq0), 0x00800060u);
    EXPECT_EQ(reg(kPllFreq1), 0x00000104u);
    EXPECT_EQ(reg(kMemTim), 0x01950195u);
    EXPECT_EQ(model().system_clock_hz(), 16'000'000u);
}

TEST_F(ClockDriver, FractionalCrystalsGetTheirExactClockWithTheLastTimingStep)
{
    struct Case {
        std::uint32_t index;
        std::uint32_t result;
    };
    // 7.3728 MHz and 13.56 MHz come out 5 and 6 ppm above 120 MHz; 14.31818 MHz below.
    for (const Case c : {Case{13, 120'000'600}, Case{19, 120'000'703}, Case{20, 119'998'653}}) {
        SCOPED_TRACE(c.index);
        // The crystal belongs to the board's configuration, so each case needs a new board.
        boot(board(kCrystals[c.index - 9]));
        EXPECT_EQ(freq_set(0xF1000000 | crystal_field(c.index), kAppClock), c.result);
        // Two of these clocks lie slightly above 120 MHz, where _SysCtlMemTimingGet answers 0. The
        // register must hold the 120 MHz step all the same.
        EXPECT_EQ(reg(kMemTim), 0x01950195u);
        EXPECT_EQ(model().system_clock_hz(), c.result);
    }
}

TEST_F(ClockDriver, MemTimingGetTakesTheFirstStepThatServesTheClock)
{
    struct Case {
        std::uint32_t hz;
        std::uint32_t timing;
    };
    // Each upper limit belongs to its own step: 16,000,000 Hz still gets the first timing and
    // 16,000,001 Hz the second. Above 120 MHz no step serves and the answer is 0.
    const Case cases[] = {
        {0, 0x00300030},           {16'000'000, 0x00300030},  {16'000'001, 0x00910091},
        {40'000'000, 0x00910091},  {40'000'001, 0x00D200D2},  {60'000'000, 0x00D200D2},
        {60'000'001, 0x01130113},  {80'000'000, 0x01130113},  {80'000'001, 0x01540154},
        {100'000'000, 0x01540154}, {100'000'001, 0x01950195}, {120'000'000, 0x01950195},
        {120'000'001, 0},          {0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(h->call("_SysCtlMemTimingGet", {c.hz}).r0, c.timing) << c.hz;
    }
}

TEST_F(ClockDriver, FrequencyGetComputesFromThePllRegistersIgnoringThePowerBit)
{
    struct Case {
        std::uint32_t frequency0;
        std::uint32_t frequency1;
        std::uint32_t xtal;
        std::uint32_t hz;
    };
    // The result is the VCO divided by Q, before the final division by 2. In 0x00066023 the low
    // ten bits are 35 and the fraction is 408/1024, taken as 12/32 and 24/1024 of the crystal,
    // each truncated: 474,600,000 + 5,085,000 + 317,812 = 480,002,812, and Q = 2 gives
    // 240,001,406.
    const Case cases[] = {
        {0x00800060, 0x00000104, 25'000'000, 240'000'000},
        {0x00000060, 0x00000104, 25'000'000, 240'000'000},
        {0x00000060, 0x00000004, 25'000'000, 480'000'000},
        {0x00066023, 0x00000100, 13'560'000, 240'001'406},  // 474,600,000 + 5,085,000 + 317,812
        {0x00086021, 0x00000100, 14'318'180, 239'997'306},
    };
    for (const Case& c : cases) {
        // The registers are written from outside, without the driver, so the helper can be checked
        // on values chosen freely.
        ASSERT_TRUE(h->machine().bus_write(kSysCtl + kPllFreq0, c.frequency0));
        ASSERT_TRUE(h->machine().bus_write(kSysCtl + kPllFreq1, c.frequency1));
        EXPECT_EQ(h->call("_SysCtlFrequencyGet", {c.xtal}).r0, c.hz) << std::hex << c.frequency0;
    }
}

// For every crystal, both VCO settings and a spread of requests on the PLL
// path, and a few on the oscillator path: the returned frequency is the one
// the board runs at, as derived from the registers the call left behind.
TEST_F(ClockDriver, EveryCrystalReturnsTheClockTheBoardRunsAt)
{
    // All requests fit both VCO settings: 7.5 MHz is the lower limit at 480 MHz and above the 5
    // MHz limit at 320 MHz, and 120 MHz stays below 160 MHz, the first refused request there.
    constexpr std::uint32_t kPllRequests[] = {120'000'000, 100'000'000, 80'000'000, 66'000'000, 50'000'000,
                                              40'000'000,  25'000'000,  16'000'000, 12'000'000, 7'500'000};
    for (std::uint32_t index = 9; index <= 26; ++index) {
        const std::uint32_t crystal = kCrystals[index - 9];
        boot(board(crystal));
        for (const std::uint32_t vco : {0u, 1u}) {
            for (const std::uint32_t request : kPllRequests) {
                const std::uint32_t result = freq_set((vco << 24) | crystal_field(index), request);
                EXPECT_NE(result, 0u) << crystal << " Hz, VCO " << vco << ", " << request << " Hz";
                EXPECT_EQ(result, model().system_clock_hz())
                    << crystal << " Hz, VCO " << vco << ", " << request << " Hz";
            }
        }
        // These requests cover a divisor of 1, one close to 3 and one that need not divide evenly:
        // 7,372,800 / 1,000,000 becomes 7, and driver and board must truncate the quotient alike.
        // The board comes from the PLL loop, so the first request also leaves the PLL.
        for (const std::uint32_t request : {crystal, crystal / 3, 1'000'000u}) {
            const std::uint32_t result = freq_set(0x00003800 | crystal_field(index), request);
            EXPECT_EQ(result, model().system_clock_hz()) << crystal << " Hz, oscillator path, " << request << " Hz";
        }
    }
}

}  // namespace
