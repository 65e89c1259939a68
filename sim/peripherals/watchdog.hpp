// A watchdog timer (watchdogs 0 and 1): a 32-bit down-counter that, once
// enabled, interrupts when it first counts to 0 and asks for a system reset
// when it counts to 0 again with that interrupt not cleared. Watchdog 0 counts
// on the system clock, watchdog 1 on the precision internal oscillator, and
// its registers lie in that clock's domain behind a write-complete flag.
// Register by register see watchdog.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string>

#include "core/register_table.hpp"
#include "peripherals/tick_clock.hpp"

namespace sim {

class Watchdog final : public RegisterModel<Watchdog> {
public:
    static constexpr std::uint32_t kLoad = 0x000;
    static constexpr std::uint32_t kValue = 0x004;
    static constexpr std::uint32_t kControl = 0x008;
    static constexpr std::uint32_t kIntClear = 0x00C;
    static constexpr std::uint32_t kRawIntStatus = 0x010;
    static constexpr std::uint32_t kMaskedIntStatus = 0x014;
    static constexpr std::uint32_t kTest = 0x418;
    static constexpr std::uint32_t kLock = 0xC00;
    // WDT_CTL
    static constexpr std::uint32_t kInterruptEnable = 1u << 0;
    static constexpr std::uint32_t kResetEnable = 1u << 1;
    static constexpr std::uint32_t kInterruptType = 1u << 2;  // 1: the NMI
    static constexpr std::uint32_t kWriteComplete = 1u << 31;  // watchdog 1 only
    static constexpr std::uint32_t kUnlockKey = 0x1ACCE551;

    struct Config {
        // Watchdog 1: the time its clock domain takes to accept a write
        // (write-complete low), in periods of the 16 MHz oscillator.
        unsigned write_periods = 4;
    };

    // `index` 0 counts on the system clock, 1 on the 16 MHz oscillator.
    Watchdog(unsigned index, std::uint32_t system_clock_hz, Config config);

    std::string_view name() const override { return name_; }
    unsigned index() const { return index_; }
    bool write_lanes(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now) override;
    void advance(SimTime now) override;
    // The next tick of the running counter (its value changes on each).
    std::optional<SimTime> next_event(SimTime now) const override;
    bool interrupt_asserted(unsigned output) const override;
    // The next time-out that raises the interrupt.
    std::optional<SimTime> next_interrupt_event(unsigned output, SimTime now) const override;

    // Watchdog 0 follows the system clock.
    void set_system_clock(std::uint32_t hz, SimTime now);
    // When the counter next asks for a system reset, if it will.
    std::optional<SimTime> next_reset(SimTime now) const;
    // The system reset asked for by a second time-out up to `now`, at the
    // time it was asked for; taking it clears it.
    std::optional<SimTime> take_reset_request();
    // With WDT_CTL's interrupt type the NMI: when the next time-out raises
    // it, and whether one was raised since the last look (taking clears it).
    std::optional<SimTime> next_nmi(SimTime now) const;
    bool take_nmi() { return std::exchange(nmi_raised_, false); }

private:
    friend class RegisterModel<Watchdog>;
    static const Register<Watchdog> kRegisters[];
    // The state beyond the registers (config and test holds are not state).
    template <class Fields>
    void fields(Fields& f)
    {
        f(clock_, locked_, raw_, anchor_tick_, anchor_value_, counted_, present_, write_done_at_, reset_request_,
          nmi_raised_);
    }

    std::uint32_t read_value(unsigned index, SimTime now);
    std::uint32_t read_control(unsigned index, SimTime now);
    std::uint32_t read_raw(unsigned index, SimTime now);
    std::uint32_t read_masked(unsigned index, SimTime now);
    std::uint32_t read_lock(unsigned index, SimTime now);
    std::uint32_t read_identification(unsigned index, SimTime now);
    bool write_load(const RegisterWrite& write, SimTime now);
    bool write_control(const RegisterWrite& write, SimTime now);
    bool clear_interrupt(const RegisterWrite& write, SimTime now);
    bool write_lock(const RegisterWrite& write, SimTime now);
    std::string element_name(const Register<Watchdog>& row, unsigned index) const override;
    void on_reset() override;

    bool running() const { return (stored(kControl) & kInterruptEnable) != 0; }
    bool write_complete(SimTime now) const { return now >= write_done_at_; }
    const TickClock& clock() const { return clock_; }
    std::uint64_t ticks_now(SimTime now) const;
    std::uint32_t value_after(std::uint64_t ticks) const;
    std::uint64_t timeouts_through(std::uint64_t ticks) const;
    std::uint64_t first_timeout() const;
    SimTime time_of_timeout(std::uint64_t nth) const;
    void reload(SimTime now);

    std::string name_;
    unsigned index_;
    Config config_;
    TickClock clock_;
    bool locked_ = false;
    bool raw_ = false;
    std::uint64_t anchor_tick_ = 0;
    std::uint32_t anchor_value_ = 0xFFFFFFFF;
    std::uint64_t counted_ = 0;  // ticks after the anchor already looked at
    SimTime present_{0};
    SimTime write_done_at_{0};
    std::optional<SimTime> reset_request_;
    bool nmi_raised_ = false;
};

}  // namespace sim
