#include "peripherals/clock_control.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace sim {
namespace {

constexpr std::uint32_t field(std::uint32_t value, unsigned high, unsigned low)
{
    return (value >> low) & ((1u << (high - low + 1)) - 1);
}

// ---- SYSCTL_RAW_INT_STATUS (read-only), SYSCTL_INT_MASK_CTRL, SYSCTL_MASKED_INT_STATUS ----
// Bit 8 (kMainOscPoweredUp): the main oscillator powered up; bit 6: the PLL
// locked. Both latch.
constexpr std::uint32_t kPllLockedInterrupt = 1u << 6;
constexpr std::uint32_t kInterruptMaskBits = 0x0000FFFF;

// ---- SYSCTL_MAIN_OSC_CTRL ----
// Bit 4 high-frequency range, 3 power down, 2 no crystal attached, 1:0 the
// clock-validation controls (stored only).
constexpr std::uint32_t kMainOscCtrlBits = 0x1F;
constexpr std::uint32_t kClockValidation = 1u << 0;
constexpr std::uint32_t kFailureInterrupt = 1u << 1;  // 1: the failure interrupts instead of resetting
constexpr std::uint32_t kNoCrystal = 1u << 2;
constexpr std::uint32_t kPowerDown = 1u << 3;
constexpr std::uint32_t kHighRange = 1u << 4;
constexpr std::uint32_t kMainOscCtrlReset = kPowerDown | kNoCrystal;
// Crystals above this need the high-frequency range.
constexpr std::uint32_t kLowRangeMaxHz = 10'000'000;

// ---- SYSCTL_RUN_SLEEP_CLOCK_CFG ----
constexpr std::uint32_t kMemoryTimingUpdate = 1u << 31;  // commits the clock configuration
constexpr std::uint32_t kNewPllFrequency = 1u << 30;     // a powered PLL takes up new settings
constexpr std::uint32_t kUsePll = 1u << 28;
constexpr std::uint32_t kActionBits = kMemoryTimingUpdate | kNewPllFrequency;
constexpr std::uint32_t kRunSleepClockCfgReset = 0;  // precision internal oscillator, undivided
constexpr std::uint32_t pll_input(std::uint32_t cfg) { return field(cfg, 27, 24); }
constexpr std::uint32_t oscillator_source(std::uint32_t cfg) { return field(cfg, 23, 20); }
constexpr std::uint32_t oscillator_divider(std::uint32_t cfg) { return field(cfg, 19, 10); }
constexpr std::uint32_t pll_divider(std::uint32_t cfg) { return field(cfg, 9, 0); }
// Codes of the PLL input and oscillator source fields.
constexpr std::uint32_t kSourcePiosc = 0;
constexpr std::uint32_t kSourceLfiosc = 2;
constexpr std::uint32_t kSourceMainOsc = 3;
constexpr std::uint32_t kSourceRtcOsc = 4;

// ---- SYSCTL_MEMORY_TIMING0 ----
// Flash timing in bits 15:0, EEPROM timing in bits 31:16; the wait states of
// each are in the low four bits of its half.
constexpr std::uint32_t kMemoryTimingReset = 0x00300030;  // no wait states: up to 16 MHz
// The highest system clock that 0, 1, ... 5 wait states serve.
constexpr std::array<std::uint32_t, 6> kMaxHzByWaitStates{16'000'000, 40'000'000, 60'000'000,
                                                          80'000'000, 100'000'000, 120'000'000};
// A clock up to 20 ppm above a step still counts as that step: the fractional
// PLL settings land that close to the nominal clocks, well inside the accuracy
// of any crystal.
constexpr std::uint32_t kTimingToleranceDivisor = 50'000;

std::uint32_t max_hz_served(std::uint32_t memory_timing)
{
    const std::uint32_t wait_states =
        std::min({field(memory_timing, 3, 0), field(memory_timing, 19, 16),
                  static_cast<std::uint32_t>(kMaxHzByWaitStates.size() - 1)});
    return kMaxHzByWaitStates[wait_states];
}

// ---- SYSCTL_PLL_FREQUENCY0 ----
// Bits 9:0 integer multiplier, 19:10 fractional multiplier in 1/1024, 23 power.
constexpr std::uint32_t kPllFrequency0Bits = 0x008FFFFF;
constexpr std::uint32_t kPllPower = 1u << 23;
constexpr std::uint32_t pll_integer(std::uint32_t frequency0) { return field(frequency0, 9, 0); }
constexpr std::uint32_t pll_fraction(std::uint32_t frequency0) { return field(frequency0, 19, 10); }

// ---- SYSCTL_PLL_FREQUENCY1 ----
// Bits 4:0 input divider N (input / (N + 1)), 12:8 output divider Q (/ (Q + 1)).
constexpr std::uint32_t kPllFrequency1Bits = 0x00001F1F;
constexpr std::uint32_t pll_n(std::uint32_t frequency1) { return field(frequency1, 4, 0); }
constexpr std::uint32_t pll_q(std::uint32_t frequency1) { return field(frequency1, 12, 8); }

// ---- SYSCTL_PLL_STATUS (read-only): bit 0, kPllLocked ----

// ---- SYSCTL_ALT_CLOCK_CFG ----
// Bits 3:0: the alternate clock the timers may count on.
constexpr std::uint32_t kAltClockPiosc = 0x0;
constexpr std::uint32_t kAltClockRtcOsc = 0x3;
constexpr std::uint32_t kAltClockLfiosc = 0x4;

}  // namespace

// "25 MHz", "12.5 MHz", "32.768 kHz", "29 Hz".
std::string format_hz(std::uint64_t hz)
{
    const auto scaled = [hz](std::uint64_t unit, int digits, const char* name) {
        char text[48];
        const std::uint64_t rest = hz % unit;
        if (rest == 0) {
            std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(hz / unit), name);
            return std::string(text);
        }
        std::snprintf(text, sizeof text, "%llu.%0*llu", static_cast<unsigned long long>(hz / unit), digits,
                      static_cast<unsigned long long>(rest));
        std::string result(text);
        result.erase(result.find_last_not_of('0') + 1);
        return result + " " + name;
    };
    if (hz >= 1'000'000) return scaled(1'000'000, 6, "MHz");
    if (hz >= 1'000) return scaled(1'000, 3, "kHz");
    return std::to_string(hz) + " Hz";
}

namespace {

std::string piosc_description() { return format_hz(ClockControl::kPioscHz) + " from the precision internal oscillator"; }

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

const Register<ClockControl> ClockControl::kRegisters[] = {
    {.offset = kRawIntStatus, .name = "SYSCTL_RAW_INT_STATUS", .access = Access::ReadOnly,
     .on_read = &ClockControl::read_raw_int_status},
    {.offset = kIntMaskCtrl, .name = "SYSCTL_INT_MASK_CTRL", .writable = kInterruptMaskBits},
    // Reads the raw status under the mask; a 1 written clears the raw bit.
    {.offset = kMaskedIntStatus, .name = "SYSCTL_MASKED_INT_STATUS", .writable = 0,
     .on_read = &ClockControl::read_masked_int_status, .on_write = &ClockControl::clear_int_status},
    {.offset = kMainOscCtrl, .name = "SYSCTL_MAIN_OSC_CTRL", .reset = kMainOscCtrlReset,
     .writable = kMainOscCtrlBits, .on_write = &ClockControl::write_main_osc_ctrl},
    // Bits 31 and 30 are actions: they read back as 0.
    {.offset = kRunSleepClockCfg, .name = "SYSCTL_RUN_SLEEP_CLOCK_CFG", .reset = kRunSleepClockCfgReset,
     .writable = ~kActionBits, .on_write = &ClockControl::write_run_sleep_clock_cfg},
    // In force from the next commit.
    {.offset = kMemoryTiming0, .name = "SYSCTL_MEMORY_TIMING0", .reset = kMemoryTimingReset},
    {.offset = kPllFrequency0, .name = "SYSCTL_PLL_FREQUENCY0", .writable = kPllFrequency0Bits,
     .on_write = &ClockControl::write_pll_frequency0},
    // Taken up at the next power-up or new-frequency request.
    {.offset = kPllFrequency1, .name = "SYSCTL_PLL_FREQUENCY1", .writable = kPllFrequency1Bits},
    {.offset = kPllStatus, .name = "SYSCTL_PLL_STATUS", .access = Access::ReadOnly,
     .on_read = &ClockControl::read_pll_status},
    {.offset = kAltClockCfg, .name = "SYSCTL_ALT_CLOCK_CFG", .writable = 0xF,
     .on_write = &ClockControl::write_alt_clock_cfg},
};

ClockControl::ClockControl() : ClockControl(Config{}) {}

ClockControl::ClockControl(Config config)
    : RegisterModel(kRegisters), config_(config), running_{Source::Piosc, kPioscHz, piosc_description()}
{
}

void ClockControl::on_reset()
{
    main_osc_enabled_at_.reset();
    raw_int_status_ = 0;
    mosc_power_up_seen_.reset();
    pll_lock_seen_.reset();
    pll_.reset();
    errors_.clear();
    latch_flash_wait_states(field(kMemoryTimingReset, 3, 0));
    alternate_hz_ = kPioscHz;
    run_from({Source::Piosc, kPioscHz, piosc_description()}, SimTime{0});
}

// A power-up or lock that has happened sets its flag once.
void ClockControl::advance(SimTime now)
{
    const auto take = [&](std::optional<SimTime> at, std::optional<SimTime>& seen, std::uint32_t bit) {
        if (at && *at <= now && seen != at) {
            raw_int_status_ |= bit;
            seen = at;
        }
    };
    take(main_osc_ready_at(), mosc_power_up_seen_, kMainOscPoweredUp);
    take(pll_lock_at(), pll_lock_seen_, kPllLockedInterrupt);
}

std::uint32_t ClockControl::read_raw_int_status(unsigned, SimTime) { return raw_int_status_; }

std::uint32_t ClockControl::read_masked_int_status(unsigned, SimTime)
{
    return raw_int_status_ & stored(kIntMaskCtrl);
}

bool ClockControl::clear_int_status(const RegisterWrite& write, SimTime)
{
    raw_int_status_ &= ~write.written;
    return true;
}

std::uint32_t ClockControl::read_pll_status(unsigned, SimTime now) { return pll_locked(now) ? kPllLocked : 0; }

std::vector<std::string> ClockControl::take_errors() { return std::exchange(errors_, {}); }

std::optional<SimTime> ClockControl::next_event(SimTime now) const
{
    std::optional<SimTime> next;
    for (const auto& at : {main_osc_ready_at(), pll_lock_at()}) {
        if (at && *at > now && (!next || *at < *next)) next = at;
    }
    return next;
}

// ---- SYSCTL_MAIN_OSC_CTRL: the oscillator runs with a crystal attached,
// power-down clear and the range the crystal needs, and reports powered up
// mosc_startup after it was enabled.

bool ClockControl::write_main_osc_ctrl(const RegisterWrite& write, SimTime now)
{
    const bool was_enabled = main_osc_enabled_at_.has_value();
    const bool asked = (write.value & (kPowerDown | kNoCrystal)) == 0;
    const bool wrong_range = asked && config_.crystal_hz > kLowRangeMaxHz && !(write.value & kHighRange);
    const bool enabled = asked && !wrong_range;
    bool taken = true;
    if (wrong_range) {
        taken = !log().misuse(name(), "SYSCTL_MAIN_OSC_CTRL: a " + format_hz(config_.crystal_hz) +
                                          " crystal needs the high-frequency range (bit 4 set); with it clear the "
                                          "main oscillator does not start");
    }
    if (enabled && !was_enabled) {
        main_osc_enabled_at_ = now;
    } else if (!enabled && was_enabled) {
        main_osc_enabled_at_.reset();
        on_source_stopped(Source::MainOsc, now);
        if (pll_ && pll_->input_code == kSourceMainOsc) on_source_stopped(Source::Pll, now);
    }
    return taken;
}

std::optional<SimTime> ClockControl::main_osc_ready_at() const
{
    if (!main_osc_enabled_at_ || !config_.mosc_startup || main_osc_held_until_ == kForever) return std::nullopt;
    return std::max(*main_osc_enabled_at_ + *config_.mosc_startup, main_osc_held_until_);
}

bool ClockControl::main_osc_running(SimTime now) const
{
    const auto ready_at = main_osc_ready_at();
    return ready_at && now >= *ready_at;
}

// ---- SYSCTL_RUN_SLEEP_CLOCK_CFG: fields are stored; bit 30 re-locks a powered
// PLL on its new settings, bit 31 commits the clock configuration.

bool ClockControl::write_run_sleep_clock_cfg(const RegisterWrite& write, SimTime now)
{
    if ((write.written & kNewPllFrequency) && pll_) take_up_pll_settings(now);
    if (write.written & kMemoryTimingUpdate) commit(write.written, now);
    return true;
}

void ClockControl::commit(std::uint32_t cfg, SimTime now)
{
    Selection selection = select_clock(cfg, now);
    if (selection.clock && selection.clock->hz == 0) {
        selection = {std::nullopt, "SYSCTL_RUN_SLEEP_CLOCK_CFG selects a clock of 0 Hz"};
    }
    if (!selection.clock) {
        report(selection.error + "; the clock stays at " + running_.description);
        return;
    }
    check_memory_timing(selection.clock->hz);
    latch_flash_wait_states(field(stored(kMemoryTiming0), 3, 0));
    run_from(std::move(*selection.clock), now);
}

void ClockControl::latch_flash_wait_states(unsigned states)
{
    if (states == flash_wait_states_) return;
    flash_wait_states_ = states;
    flash_wait_states_changed.emit(states);
}

void ClockControl::run_from(RunningClock clock, SimTime now)
{
    const bool changed = clock.hz != running_.hz;
    running_ = std::move(clock);
    if (changed) clock_changed.emit(running_.hz, now);
}

// The precision oscillator, the hibernation module's 32.768 kHz oscillator
// (taken as running) or the low-frequency oscillator; other codes are reserved.
bool ClockControl::write_alt_clock_cfg(const RegisterWrite& write, SimTime now)
{
    std::uint32_t hz = 0;
    switch (write.value) {
    case kAltClockPiosc: hz = kPioscHz; break;
    case kAltClockRtcOsc: hz = kRtcOscHz; break;
    case kAltClockLfiosc: hz = kLfioscHz; break;
    default:
        store(kAltClockCfg, write.old);
        return !log().misuse(name(), fmt::format("SYSCTL_ALT_CLOCK_CFG 0x{:X} names no clock (0: PIOSC, 3: RTC "
                                                 "oscillator, 4: LFIOSC)",
                                                 write.value));
    }
    if (hz != alternate_hz_) {
        alternate_hz_ = hz;
        alternate_clock_changed.emit(hz, now);
    }
    return true;
}

void ClockControl::report(std::string error)
{
    errors_.push_back(error);
    configuration_error.emit(error);
}

ClockControl::Selection ClockControl::select_clock(std::uint32_t cfg, SimTime now) const
{
    return (cfg & kUsePll) ? select_pll(cfg, now) : select_oscillator(cfg, now);
}

ClockControl::Selection ClockControl::select_pll(std::uint32_t cfg, SimTime now) const
{
    if (!pll_locked(now)) return {std::nullopt, "SYSCTL_RUN_SLEEP_CLOCK_CFG selects the PLL before it has locked"};

    const std::uint64_t input = pll_->input_code == kSourceMainOsc ? config_.crystal_hz : kPioscHz;
    const std::uint32_t n = pll_n(pll_->frequency1) + 1;
    const std::uint32_t q = pll_q(pll_->frequency1) + 1;
    const std::uint32_t divider = pll_divider(cfg) + 1;
    const std::uint32_t integer = pll_integer(pll_->frequency0);
    const std::uint32_t fraction = pll_fraction(pll_->frequency0);
    // VCO = input / N x (integer + fraction / 1024), kept exact until the last division.
    const std::uint64_t vco_times_1024n = input * (integer * 1024u + fraction);
    const std::uint64_t vco = vco_times_1024n / (1024u * n);
    const std::uint64_t hz = vco_times_1024n / (std::uint64_t{1024} * n * q * divider);
    if (hz > std::numeric_limits<std::uint32_t>::max()) {
        return {std::nullopt, "the PLL settings give " + format_hz(hz) + ", beyond any system clock"};
    }

    std::string multiplier = std::to_string(integer);
    if (fraction != 0) multiplier = "(" + multiplier + " + " + std::to_string(fraction) + "/1024)";
    return {RunningClock{Source::Pll, static_cast<std::uint32_t>(hz),
                         format_hz(hz) + " from the PLL: " + format_hz(input) + " / " + std::to_string(n) +
                             " x " + multiplier + " = " + format_hz(vco) + " VCO, / " + std::to_string(q) +
                             " (Q) / " + std::to_string(divider) + " (PSYSDIV)"},
            {}};
}

ClockControl::Selection ClockControl::select_oscillator(std::uint32_t cfg, SimTime now) const
{
    struct Oscillator {
        Source source;
        std::uint32_t hz;
        const char* name;
    };
    Oscillator oscillator{};
    switch (oscillator_source(cfg)) {
    case kSourcePiosc: oscillator = {Source::Piosc, kPioscHz, "precision internal oscillator"}; break;
    case kSourceMainOsc:
        if (!main_osc_running(now)) {
            return {std::nullopt, "SYSCTL_RUN_SLEEP_CLOCK_CFG selects the main oscillator, which is not running"};
        }
        oscillator = {Source::MainOsc, config_.crystal_hz, "main oscillator"};
        break;
    case kSourceLfiosc: oscillator = {Source::Lfiosc, kLfioscHz, "low-frequency internal oscillator"}; break;
    case kSourceRtcOsc: oscillator = {Source::RtcOsc, kRtcOscHz, "32.768 kHz oscillator"}; break;
    default:
        return {std::nullopt, "SYSCTL_RUN_SLEEP_CLOCK_CFG oscillator source " +
                                  std::to_string(oscillator_source(cfg)) + " names no oscillator"};
    }

    const std::uint32_t divider = oscillator_divider(cfg) + 1;
    const std::uint32_t hz = oscillator.hz / divider;
    std::string description = format_hz(hz) + " from the " + oscillator.name;
    if (divider > 1) description += " (" + format_hz(oscillator.hz) + " / " + std::to_string(divider) + ")";
    return {RunningClock{oscillator.source, hz, std::move(description)}, {}};
}

// ---- SYSCTL_MEMORY_TIMING0: the timing latched at a commit must serve the
// clock switched to; a slower timing than needed is fine.

void ClockControl::check_memory_timing(std::uint32_t hz)
{
    const std::uint32_t memory_timing0 = stored(kMemoryTiming0);
    const std::uint32_t max_hz = max_hz_served(memory_timing0);
    if (hz <= max_hz + max_hz / kTimingToleranceDivisor) return;
    report("memory timing too fast: SYSCTL_MEMORY_TIMING0 = " + hex(memory_timing0) +
           " serves system clocks up to " + format_hz(max_hz) + ", but the clock was switched to " + format_hz(hz));
}

// ---- SYSCTL_PLL_FREQUENCY0: bit 23 powers the PLL up (it takes up its
// settings and starts to lock) or down.

bool ClockControl::write_pll_frequency0(const RegisterWrite& write, SimTime now)
{
    const bool was_powered = (write.old & kPllPower) != 0;
    const bool powered = (write.value & kPllPower) != 0;
    if (powered && !was_powered) {
        take_up_pll_settings(now);
    } else if (!powered && was_powered) {
        pll_.reset();
        on_source_stopped(Source::Pll, now);
    }
    return true;
}

void ClockControl::take_up_pll_settings(SimTime now)
{
    pll_ = PllSettings{pll_input(stored(kRunSleepClockCfg)), stored(kPllFrequency0), stored(kPllFrequency1), now};
    on_source_stopped(Source::Pll, now);  // it re-locks
}

// ---- SYSCTL_PLL_STATUS: locked pll_lock after the settings were taken up, or
// after the input oscillator started if that is later. Without an input or a
// multiplier it never locks.

std::optional<SimTime> ClockControl::pll_lock_at() const
{
    if (!pll_ || !config_.pll_lock || pll_integer(pll_->frequency0) == 0 || pll_held_until_ == kForever)
        return std::nullopt;
    std::optional<SimTime> input_ready;
    if (pll_->input_code == kSourcePiosc) input_ready = pll_->taken_up_at;
    if (pll_->input_code == kSourceMainOsc) input_ready = main_osc_ready_at();
    if (!input_ready) return std::nullopt;
    return std::max(std::max(pll_->taken_up_at, *input_ready) + *config_.pll_lock, pll_held_until_);
}

bool ClockControl::pll_locked(SimTime now) const
{
    const auto lock_at = pll_lock_at();
    return lock_at && now >= *lock_at;
}

std::optional<SimTime> ClockControl::next_main_osc_failure(SimTime) const
{
    const auto ready = main_osc_ready_at();
    if (!main_osc_fails_at_ || !ready) return std::nullopt;
    return std::max(*main_osc_fails_at_, *ready);
}

// The clock falls back to the precision oscillator, from the crystal or the
// PLL it fed.
std::optional<ClockControl::OscillatorFailure> ClockControl::take_main_osc_failure(SimTime now)
{
    const auto at = next_main_osc_failure(now);
    if (!at || *at > now) return std::nullopt;
    main_osc_held_until_ = kForever;
    const std::uint32_t control = stored(kMainOscCtrl);
    main_osc_failure_ = OscillatorFailure{*at, (control & kClockValidation) && !(control & kFailureInterrupt)};
    if (main_osc_failure_->resets) return main_osc_failure_;
    if (control & kClockValidation) {
        raw_int_status_ |= kMainOscFailed;
    } else {
        log().unmodelled(name(), "the main oscillator failed with clock validation off (SYSCTL_MAIN_OSC_CTRL bit "
                                 "0): the device's clock would stop; the model runs on from the precision "
                                 "internal oscillator");
    }
    on_source_stopped(Source::MainOsc, *at);
    if (pll_ && pll_->input_code == kSourceMainOsc) on_source_stopped(Source::Pll, *at);
    return main_osc_failure_;
}

void ClockControl::on_source_stopped(Source source, SimTime now)
{
    if (running_.source != source) return;
    const char* what = source == Source::Pll ? "the PLL" : "the main oscillator";
    run_from({Source::Piosc, kPioscHz, piosc_description() + ", since " + what + " stopped"}, now);
}

}  // namespace sim
