// Clock generation of the system-control block: the main oscillator, the PLL,
// the run-mode clock configuration and the memory timing. Part of the
// system-control block at 0x400FE000; SystemControl routes these offsets here.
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

#include "peripherals/peripheral.hpp"

namespace sim {

class ClockControl {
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
    static constexpr std::uint32_t kMainOscCtrl = 0x07C;
    static constexpr std::uint32_t kRunSleepClockCfg = 0x0B0;
    static constexpr std::uint32_t kMemoryTiming0 = 0x0C0;
    static constexpr std::uint32_t kPllFrequency0 = 0x160;
    static constexpr std::uint32_t kPllFrequency1 = 0x164;
    static constexpr std::uint32_t kPllStatus = 0x168;

    static constexpr std::uint32_t kPioscHz = 16'000'000;
    static constexpr std::uint32_t kLfioscHz = 30'000;
    static constexpr std::uint32_t kRtcOscHz = 32'768;

    ClockControl();
    explicit ClockControl(Config config);

    // Whether the offset (within the system-control block) is a clock register.
    static bool decodes(std::uint32_t offset);
    std::optional<std::uint32_t> read(std::uint32_t offset, SimTime now);
    bool write(std::uint32_t offset, std::uint32_t value, SimTime now);
    std::string register_name(std::uint32_t offset) const;

    // The system clock that the hardware state gives, in hertz.
    std::uint32_t system_clock_hz() const { return running_.hz; }
    // One line on where the system clock comes from, e.g. for run reports.
    std::string describe() const { return running_.description; }
    // Configuration errors found at a clock switch (e.g. too fast a memory
    // timing), oldest first; taking them clears the list.
    std::vector<std::string> take_errors();
    // The next time a status flag rises by itself (oscillator power-up, PLL
    // lock), if one is pending.
    std::optional<SimTime> next_event(SimTime now) const;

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
    };

    // One register each: its write side effects.
    void write_main_osc_ctrl(std::uint32_t value, SimTime now);
    void write_run_sleep_clock_cfg(std::uint32_t value, SimTime now);
    void write_pll_frequency0(std::uint32_t value, SimTime now);

    bool main_osc_running(SimTime now) const;
    std::optional<SimTime> main_osc_ready_at() const;
    std::optional<SimTime> pll_lock_at() const;
    bool pll_locked(SimTime now) const;
    void take_up_pll_settings(SimTime now);
    void on_source_stopped(Source source);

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

    Config config_;

    std::uint32_t main_osc_ctrl_;
    std::uint32_t run_sleep_clock_cfg_;
    std::uint32_t memory_timing0_;
    std::uint32_t pll_frequency0_;
    std::uint32_t pll_frequency1_;

    std::optional<SimTime> main_osc_enabled_at_;  // nullopt while powered down or without crystal
    std::optional<PllSettings> pll_;               // nullopt while the PLL is powered down
    RunningClock running_;
    std::vector<std::string> errors_;
};

}  // namespace sim
