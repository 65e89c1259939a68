// Clock generation of the system-control block: the main oscillator, the PLL,
// the run-mode clock configuration and the memory timing. Part of the
// system-control block at 0x400FE000; SystemControl routes these offsets here.
//
// The main oscillator runs with a crystal attached, power-down clear and, for
// a crystal above 10 MHz, the high-frequency range (SYSCTL_MAIN_OSC_CTRL bit
// 4) selected: with the range bit clear such a crystal does not start, and the
// write that asks for it is noted as misuse. It powers up mosc_startup after it
// was enabled. SYSCTL_RAW_INT_STATUS bit 8 (main oscillator powered up) and
// bit 6 (PLL locked) rise with those events and stay set, whatever the
// oscillator or PLL does later, until a 1 is written to the bit in
// SYSCTL_MASKED_INT_STATUS; SYSCTL_INT_MASK_CTRL masks them there. The other
// interrupt sources of the block read 0 but bit 3 below.
//
// The main oscillator can fail (a test control): with clock validation on
// (SYSCTL_MAIN_OSC_CTRL bit 0) the failure resets the device, with the
// main-oscillator-failure cause in SYSCTL_RESC, or with bit 1 raises
// SYSCTL_RAW_INT_STATUS bit 3 and the device runs from the precision internal
// oscillator. Without validation the device's clock would stop: noted, and
// the model runs on from the precision oscillator. A failed crystal does not
// start again.
//
// How the model switches the system clock:
// - Writes to SYSCTL_RUN_SLEEP_CLOCK_CFG only store the fields, except a write
//   with bit 31 (memory-timing update) set: that write commits the clock. The
//   source (bit 28 run from the PLL, or the oscillator source in bits 23:20),
//   the two divider fields and the memory timing then in SYSCTL_MEMORY_TIMING0
//   are latched and stay in force until the next committing write, so later
//   writes without bit 31 (such as clearing the oscillator source after the
//   switch) leave the running clock alone. Bits 31 and 30 are actions: they
//   read back as 0.
// - The PLL takes up its multiplier, dividers and input (bits 27:24) when it is
//   powered up (SYSCTL_PLL_FREQUENCY0 bit 23 set) or asked for a new frequency
//   (SYSCTL_RUN_SLEEP_CLOCK_CFG bit 30 written 1 while powered), and locks
//   `pll_lock` after that, or after its input oscillator has started if later.
// - A commit the hardware cannot follow (an unlocked PLL, a main oscillator
//   that is not running, a source code that names no oscillator) is reported
//   and the clock stays as it was. A memory timing too fast for the clock
//   switched to is reported too; the switch itself happens. The timing's wait
//   states (the smaller of the flash and EEPROM fields, bits 3:0 and 19:16)
//   serve up to 16, 40, 60, 80, 100 and 120 MHz for 0 to 5 wait states, plus
//   20 ppm, the accuracy of the fractional PLL settings.
// - When the source of the running clock stops (the PLL powered down or sent
//   to re-lock, the main oscillator powered down) the device runs from the
//   precision internal oscillator until the next commit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/signal.hpp"
#include "core/register_table.hpp"

namespace sim {

// A frequency for a person: "25 MHz", "12.5 MHz", "32.768 kHz", "29 Hz".
std::string format_hz(std::uint64_t hz);

class ClockControl final : public RegisterModel<ClockControl> {
public:
    struct Config {
        // Time from enabling the main oscillator to its power-up flag; nullopt: never.
        std::optional<SimTime> mosc_startup = std::chrono::microseconds(500);
        // Time from PLL power-up (or new settings) to lock; nullopt: never locks.
        std::optional<SimTime> pll_lock = std::chrono::microseconds(300);
        std::uint32_t crystal_hz = 25'000'000;
    };

    // Register offsets within the system-control block.
    static constexpr std::uint32_t kRawIntStatus = 0x050;
    static constexpr std::uint32_t kIntMaskCtrl = 0x054;
    static constexpr std::uint32_t kMaskedIntStatus = 0x058;
    static constexpr std::uint32_t kMainOscCtrl = 0x07C;
    static constexpr std::uint32_t kRunSleepClockCfg = 0x0B0;
    static constexpr std::uint32_t kMemoryTiming0 = 0x0C0;
    static constexpr std::uint32_t kPllFrequency0 = 0x160;
    static constexpr std::uint32_t kPllFrequency1 = 0x164;
    static constexpr std::uint32_t kPllStatus = 0x168;
    static constexpr std::uint32_t kAltClockCfg = 0x138;
    // SYSCTL_RAW_INT_STATUS: the main oscillator has powered up; it has failed.
    static constexpr std::uint32_t kMainOscPoweredUp = 1u << 8;
    static constexpr std::uint32_t kMainOscFailed = 1u << 3;
    // SYSCTL_PLL_STATUS: the PLL is locked.
    static constexpr std::uint32_t kPllLocked = 1u << 0;

    static constexpr std::uint32_t kPioscHz = 16'000'000;
    static constexpr std::uint32_t kLfioscHz = 30'000;
    static constexpr std::uint32_t kRtcOscHz = 32'768;

    ClockControl();
    explicit ClockControl(Config config);

    std::string_view name() const override { return "SYSCTL"; }
    // The status flags latch the events that have passed.
    void advance(SimTime now) override;

    // The system clock that the hardware state gives, in hertz.
    std::uint32_t system_clock_hz() const { return running_.hz; }
    // The alternate clock SYSCTL_ALT_CLOCK_CFG selects for the timers.
    std::uint32_t alternate_clock_hz() const { return alternate_hz_; }
    // One line on where the system clock comes from, e.g. for run reports.
    std::string describe() const { return running_.description; }
    // The flash's wait states (SYSCTL_MEMORY_TIMING0 bits 3:0) as latched at
    // the last commit that switched the clock; 0 from reset.
    unsigned flash_wait_states() const { return flash_wait_states_; }
    // Configuration errors found at a clock switch (e.g. too fast a memory
    // timing), oldest first; taking them clears the list.
    std::vector<std::string> take_errors();
    // The next time a status flag rises by itself (oscillator power-up, PLL
    // lock), if one is pending.
    std::optional<SimTime> next_event(SimTime now) const override;

    // Test and scenario controls, kept across resets: the main oscillator
    // does not power up, and the PLL does not lock, before the simulated
    // time `until` (kForever: never), however long they have run. A time
    // already passed lifts the hold.
    static constexpr SimTime kForever = SimTime::max();
    void hold_main_osc_startup(SimTime until) { main_osc_held_until_ = until; }
    void hold_pll_lock(SimTime until) { pll_held_until_ = until; }
    // The crystal stops at `at` (or once it runs, if later), for good.
    void fail_main_osc_at(SimTime at) { main_osc_fails_at_ = at; }
    // When the running main oscillator fails, if it will.
    std::optional<SimTime> next_main_osc_failure(SimTime now) const;
    // The failure up to `now`, taken: its time, and whether it resets the
    // device (validation on, interrupt off).
    struct OscillatorFailure {
        SimTime at;
        bool resets;
    };
    std::optional<OscillatorFailure> take_main_osc_failure(SimTime now);
    // The failure taken last (kept across resets, as the crystal stays dead).
    std::optional<OscillatorFailure> main_osc_failure() const { return main_osc_failure_; }
    // SYSCTL_MASKED_INT_STATUS is not 0: system control's interrupt.
    bool interrupt_pending() const { return (raw_int_status_ & stored(kIntMaskCtrl)) != 0; }

    // Published as they happen: a new system clock (in hertz, and the time
    // of the change), and a configuration the hardware cannot run (one line
    // for a person).
    Signal<std::uint32_t, SimTime> clock_changed;
    Signal<std::string> configuration_error;
    // A new alternate clock (in hertz), and the time of the change.
    Signal<std::uint32_t, SimTime> alternate_clock_changed;
    // The flash wait states latched at a commit, when they change.
    Signal<unsigned> flash_wait_states_changed;

private:
    enum class Source { Piosc, MainOsc, Lfiosc, RtcOsc, Pll };

    // The PLL settings in use, taken up from the registers at power-up or at a
    // new-frequency request.
    struct PllSettings {
        std::uint32_t input_code;  // SYSCTL_RUN_SLEEP_CLOCK_CFG bits 27:24
        std::uint32_t frequency0;
        std::uint32_t frequency1;
        SimTime taken_up_at;
    };

    struct RunningClock {
        Source source;
        std::uint32_t hz;
        std::string description;
        template <class Fields>
        void fields(Fields& f)
        {
            f(source, hz, description);
        }
    };

    friend class RegisterModel<ClockControl>;
    static const Register<ClockControl> kRegisters[];
    // The state beyond the registers (config and test holds are not state).
    template <class Fields>
    void fields(Fields& f)
    {
        f(main_osc_enabled_at_, raw_int_status_, mosc_power_up_seen_, pll_lock_seen_, pll_, running_, flash_wait_states_, alternate_hz_, errors_);
    }

    // The registers' actions.
    std::uint32_t read_raw_int_status(unsigned index, SimTime now);
    std::uint32_t read_masked_int_status(unsigned index, SimTime now);
    bool clear_int_status(const RegisterWrite& write, SimTime now);
    std::uint32_t read_pll_status(unsigned index, SimTime now);
    bool write_main_osc_ctrl(const RegisterWrite& write, SimTime now);
    bool write_run_sleep_clock_cfg(const RegisterWrite& write, SimTime now);
    bool write_pll_frequency0(const RegisterWrite& write, SimTime now);
    bool write_alt_clock_cfg(const RegisterWrite& write, SimTime now);
    void on_reset() override;
    // The model decodes the clock registers of the block, not all of its map.
    GuestEventKind unlisted_kind() const override { return GuestEventKind::Unmodelled; }

    bool main_osc_running(SimTime now) const;
    std::optional<SimTime> main_osc_ready_at() const;
    std::optional<SimTime> pll_lock_at() const;
    bool pll_locked(SimTime now) const;
    void take_up_pll_settings(SimTime now);
    void on_source_stopped(Source source, SimTime now);

    // The clock a committing write asks for; an error message if it cannot run.
    struct Selection {
        std::optional<RunningClock> clock;
        std::string error;
    };
    Selection select_clock(std::uint32_t cfg, SimTime now) const;
    Selection select_pll(std::uint32_t cfg, SimTime now) const;
    Selection select_oscillator(std::uint32_t cfg, SimTime now) const;
    void commit(std::uint32_t cfg, SimTime now);
    void check_memory_timing(std::uint32_t hz);
    void run_from(RunningClock clock, SimTime now);
    void latch_flash_wait_states(unsigned states);
    void report(std::string error);

    Config config_;

    std::optional<SimTime> main_osc_enabled_at_;  // nullopt while not asked to run, or unable to
    // SYSCTL_RAW_INT_STATUS as latched, and the time of the last event of
    // each flag already taken in (so that a cleared flag stays clear).
    std::uint32_t raw_int_status_ = 0;
    std::optional<SimTime> mosc_power_up_seen_;
    std::optional<SimTime> pll_lock_seen_;
    std::optional<PllSettings> pll_;               // nullopt while the PLL is powered down
    RunningClock running_;
    unsigned flash_wait_states_ = 0;
    std::uint32_t alternate_hz_ = kPioscHz;
    std::vector<std::string> errors_;

    SimTime main_osc_held_until_ = SimTime::min();
    SimTime pll_held_until_ = SimTime::min();
    std::optional<SimTime> main_osc_fails_at_;
    std::optional<OscillatorFailure> main_osc_failure_;
};

}  // namespace sim
