// The system-control block at 0x400FE000: device identification, peripheral
// presence, run-mode clock gating and peripheral readiness, and (through
// ClockControl) the clock tree that sets the system clock.
//
// Presence, clock gating and readiness are three banks of the same layout: one
// 32-bit register per peripheral class (class offset 0x00-0xFC within the
// bank), one bit per instance of the class. An instance is named by its class
// offset and its bit, as in the firmware's peripheral identifiers.
//
// Ready window: an instance whose gating bit is newly set becomes ready (its
// ready bit set, its registers reachable) Config::ready_cycles cycles of the
// system clock later. The count is kept in cycles of the clock in force: a
// clock switch during the window stretches or shrinks what is left of it.
// The silicon needs only a few cycles; the default of 60 (500 ns at 120 MHz)
// is longer on purpose, so that a driver that touches a block without waiting
// for its ready bit faults here instead of passing by luck of timing. The bus
// refuses every access to a block that is not ready (see Bus).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock_gates.hpp"
#include "core/register_table.hpp"
#include "core/signal.hpp"
#include "peripherals/clock_control.hpp"

namespace sim {

class SystemControl final : public RegisterModel<SystemControl>, public ClockGates {
public:
    static constexpr std::uint32_t kDeviceId0Tm4c129 = 0x100A0000;

    // Register banks, as offsets within the block.
    static constexpr std::uint32_t kPresentBank = 0x300;
    static constexpr std::uint32_t kSoftwareResetBank = 0x500;
    static constexpr std::uint32_t kRunClockGateBank = 0x600;
    static constexpr std::uint32_t kSleepClockGateBank = 0x700;      // the clocks while the core sleeps
    static constexpr std::uint32_t kDeepSleepClockGateBank = 0x800;  // ... and while it sleeps deeply
    static constexpr std::uint32_t kReadyBank = 0xA00;

    // Peripheral classes of the instances this board models.
    static constexpr std::uint32_t kClassWatchdog = 0x00;     // watchdogs 0 and 1: bits 0-1
    static constexpr std::uint32_t kClassTimer = 0x04;        // 16/32-bit timers 0-7: bits 0-7
    static constexpr std::uint32_t kClassGpio = 0x08;         // ports A-H, J-N, P, Q: bits 0-14
    static constexpr std::uint32_t kClassHibernation = 0x14;  // bit 0
    static constexpr std::uint32_t kClassUart = 0x18;         // UART0-UART7: bits 0-7

    struct Config {
        // System-clock cycles from a clock-gating bit being set to the
        // matching ready bit.
        std::uint32_t ready_cycles = 60;
        std::uint32_t device_id0 = kDeviceId0Tm4c129;
        ClockControl::Config clock{};
        // The instances the board has: their presence bits are set, and only
        // they can be clocked.
        std::vector<PeripheralId> present{};
        // Instances of the chip the board lacks, each with what the log says
        // of it when the program asks for its clock or polls its ready bit
        // ("CAN0 at 0x40040000 is not modelled").
        struct Lacking {
            PeripheralId id;
            std::string name;  // "CAN0"
            std::string what;
        };
        std::vector<Lacking> lacking{};
    };

    SystemControl() : SystemControl(Config{}) {}
    explicit SystemControl(Config config);

    std::string_view name() const override { return "SYSCTL"; }
    std::optional<SimTime> next_event(SimTime now) const override;

    std::uint32_t system_clock_hz() const { return clock_.system_clock_hz(); }

    // SYSCTL_RESET_CAUSE: what has reset the device since the causes were
    // last cleared (a power-on at power-on).
    static constexpr std::uint32_t kResetExternal = 1u << 0;
    static constexpr std::uint32_t kResetPowerOn = 1u << 1;
    static constexpr std::uint32_t kResetBrownOut = 1u << 2;
    static constexpr std::uint32_t kResetWatchdog0 = 1u << 3;
    static constexpr std::uint32_t kResetSoftware = 1u << 4;
    static constexpr std::uint32_t kResetWatchdog1 = 1u << 5;
    static constexpr std::uint32_t kResetHibernation = 1u << 6;
    static constexpr std::uint32_t kResetMainOscFailure = 1u << 16;
    std::uint32_t reset_causes() const { return reset_causes_; }
    // A system reset by `cause`: every register back to its reset value but
    // the reset causes, which keep theirs and gain this one.
    void system_reset(std::uint32_t cause);
    // The power came back (a wake from hibernation): the causes before are
    // gone with it, `cause` alone is set.
    void power_on_reset(std::uint32_t cause);
    // The block's interrupt: its masked status (the clocks' events).
    bool interrupt_asserted(unsigned) const override { return clock_.interrupt_pending(); }

    // An instance entered or left its software reset (its bit of the
    // SYSCTL_SOFTWARE_RESET bank set or cleared): its block goes back to its
    // reset state, and stays there while the bit is set.
    Signal<PeripheralId, SimTime> block_reset;

    // Whether the run-mode clock of the instance (class register offset within
    // the gating bank, bit) is switched on.
    bool clock_gate_on(std::uint32_t class_offset, unsigned bit) const;
    bool clock_gate_on(PeripheralId id) const override { return clock_gate_on(id.class_offset, id.bit); }
    // Whether the instance keeps its clock while the core sleeps, or sleeps
    // deeply (SYSCTL_SLEEP_CLOCK_GATE and SYSCTL_DEEP_SLEEP_CLOCK_GATE).
    bool sleep_gate_on(PeripheralId id, bool deep) const;
    // Whether the instance is clocked and ready at `now` (its ready bit reads 1).
    bool ready(PeripheralId id, SimTime now) const override
    {
        if (id.class_offset % 4 != 0 || id.class_offset >= kBankSize || id.bit > 31) return false;
        const std::size_t index = id.class_offset / 4;
        const std::uint32_t mask = 1u << id.bit;
        const PeripheralClass& cls = classes_[index];
        if ((cls.clock_gate & mask) == 0 || (cls.software_reset & mask) != 0 || now < cls.ready_at[id.bit]) return false;
        return (holds_[index].held & mask) == 0 || now >= holds_[index].until[id.bit];
    }
    std::string ready_register_name(PeripheralId id) const override
    {
        return register_name(kReadyBank + id.class_offset);
    }

    // Test and scenario controls, kept across resets. Instances are named as
    // for clock_gate_on(); a class offset that is not a multiple of 4 below
    // 0x100, or a bit above 31, throws std::out_of_range. `until` is a
    // simulated time (kForever: for ever); a time already passed lifts the
    // setting.
    static constexpr SimTime kForever = SimTime::max();
    //
    // A device without the instance: its presence bit reads 0 and its clock
    // cannot be switched on (the gating bit stays 0, as for any bit that names
    // nothing on the device). Once the absence lifts the bit reads 1, and the
    // clock can be switched on from then.
    void set_present(std::uint32_t class_offset, unsigned bit, bool present);
    void set_absent_until(std::uint32_t class_offset, unsigned bit, SimTime until);
    // Keeps the instance's ready bit at 0 however long its clock runs.
    void hold_not_ready(std::uint32_t class_offset, unsigned bit, bool held = true);
    void hold_not_ready_until(std::uint32_t class_offset, unsigned bit, SimTime until);
    // The ready window of instances clocked from now on, in system-clock cycles.
    void set_ready_cycles(std::uint32_t cycles) { config_.ready_cycles = cycles; }

    void set_device_id0(std::uint32_t value);
    // A read of a ready register while the program has asked for the clock of
    // an instance the board lacks, whose ready bit can never rise: what the
    // program waits for ("polling SYSCTL_PERIPH_READY_34 for CAN0, which the
    // board lacks"). Whoever sees the core can tell a poll that cannot end.
    Signal<std::string> lacking_polled;

    ClockControl& clock() { return clock_; }
    const ClockControl& clock() const { return clock_; }

private:
    static constexpr unsigned kClassCount = 64;
    static constexpr std::uint32_t kBankSize = 0x100;

    // One register of each bank, for one peripheral class; all zero at reset.
    struct PeripheralClass {
        std::uint32_t clock_gate;
        std::uint32_t software_reset;      // instances held in reset
        std::array<SimTime, 32> ready_at;  // when each instance clocked is ready
    };
    // The test settings of one class: instances not ready, and absent,
    // before a time.
    struct Holds {
        std::uint32_t held = 0;    // bits whose ready bit is held at 0 until `until`
        std::uint32_t absent = 0;  // bits absent until `absent_until`
        std::array<SimTime, 32> until{};
        std::array<SimTime, 32> absent_until{};
    };

    friend class RegisterModel<SystemControl>;
    static const Register<SystemControl> kRegisters[];
    // The state beyond the registers (config and test holds are not state).
    template <class Fields>
    void fields(Fields& f)
    {
        f(clock_, reset_causes_, classes_, asked_lacking_);
    }

    std::uint32_t read_device_id0(unsigned index, SimTime now);
    std::uint32_t read_reset_causes(unsigned index, SimTime now);
    bool clear_reset_causes(const RegisterWrite& write, SimTime now);
    bool write_reset_behaviour(const RegisterWrite& write, SimTime now);
    std::uint32_t read_present(unsigned index, SimTime now);
    std::uint32_t read_clock_gate(unsigned index, SimTime now);
    std::uint32_t read_ready(unsigned index, SimTime now);
    bool write_clock_gate(const RegisterWrite& write, SimTime now);
    bool write_software_reset(const RegisterWrite& write, SimTime now);
    template <std::uint32_t Bank>
    bool keep_present_bits(const RegisterWrite& write, SimTime now);
    std::string element_name(const Register<SystemControl>& row, unsigned index) const override;
    // The clock registers are the clock tree's.
    std::optional<std::uint32_t> read_unlisted(std::uint32_t offset, SimTime now) override;
    bool write_unlisted(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now) override;
    std::string unlisted_name(std::uint32_t offset) const override;
    void on_reset() override;

    std::size_t class_index(std::uint32_t class_offset, unsigned bit) const;
    void note_lacking(std::size_t index, std::uint32_t bits, std::string_view asked);
    std::uint32_t present_bits(std::size_t index, SimTime now) const;
    std::uint32_t held_bits(std::size_t index, SimTime now) const;
    std::uint32_t ready_bits(std::size_t index, SimTime now) const;
    SimTime cycles_of_system_clock(std::uint64_t cycles) const;
    void rescale_ready_windows(std::uint32_t old_hz, SimTime now);

    Config config_;
    ClockControl clock_;
    std::uint32_t reset_causes_ = kResetPowerOn;
    std::array<PeripheralClass, kClassCount> classes_{};
    // Gating bits the program has set for instances the board lacks.
    std::array<std::uint32_t, kClassCount> asked_lacking_{};
    // Such a ready bit was polled: every poll is a read of its own, so that
    // whoever tells a poll that cannot end sees the same reads in every
    // counting mode (the fast path skips only reads of a block that says
    // when it changes next).
    bool lacking_polled_ = false;
    // The device's instances (a test may add or remove some) and the holds:
    // test settings, which a reset keeps.
    std::array<std::uint32_t, kClassCount> present_{};
    std::array<Holds, kClassCount> holds_{};
};

}  // namespace sim
