// The nested vectored interrupt controller's state, and the priority rules
// the core follows to pick the exception it takes next.
//
// Exceptions are numbered as the vector table is: 2 NMI, 3 HardFault, 11
// SVCall, 14 PendSV, 15 SysTick, 16 + n the device's interrupt n (112 lines
// on this device). Each has an enable (interrupts only; the system
// exceptions are always enabled), a pending and an active bit, and a
// priority: NMI -2 and HardFault -1 fixed, the rest programmable in the top
// three bits of a byte (eight levels; the low five bits read 0). The
// priority grouping (AIRCR PRIGROUP) splits a priority into the group
// priority, which decides preemption, and the subpriority, which with the
// exception number orders pending exceptions of one group.
//
// The execution priority is the highest (numerically lowest) group priority
// of the active exceptions, raised further by the masks: PRIMASK to 0,
// FAULTMASK to -1, BASEPRI to its value when not 0. A pending, enabled
// exception is taken when its group priority is higher than that.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

namespace sim {

class Nvic {
public:
    static constexpr unsigned kLines = 112;
    static constexpr unsigned kExceptions = 16 + kLines;
    static constexpr unsigned kNmi = 2;
    static constexpr unsigned kHardFault = 3;
    static constexpr unsigned kSvCall = 11;
    static constexpr unsigned kDebugMonitor = 12;
    static constexpr unsigned kPendSv = 14;
    static constexpr unsigned kSysTick = 15;
    static constexpr unsigned kFirstInterrupt = 16;
    // The priority bits this device implements (the top three of a byte).
    static constexpr std::uint8_t kPriorityBits = 0xE0;
    // Thread mode with no mask: below every programmable priority.
    static constexpr int kThreadPriority = 256;

    // The core's masks as its special registers hold them.
    struct Masks {
        bool primask = false;
        bool faultmask = false;
        std::uint8_t basepri = 0;
    };

    void reset();

    // ---- Per exception ----
    // The system exceptions cannot be disabled; lines past the device's do not exist.
    bool enabled(unsigned exception) const
    {
        if (exception >= kExceptions) return false;
        return exception < kFirstInterrupt || enabled_[exception];
    }
    void set_enabled(unsigned exception, bool on);
    bool pending(unsigned exception) const { return pending_[exception]; }
    bool any_pending() const { return pending_.any(); }
    void set_pending(unsigned exception, bool on) { pending_[exception] = on; }
    bool active(unsigned exception) const { return active_[exception]; }
    // Priority as programmed (0-255) or fixed (negative).
    int priority(unsigned exception) const;
    void set_priority(unsigned exception, std::uint8_t value);
    std::uint8_t priority_byte(unsigned exception) const { return priorities_[exception]; }

    // ---- Grouping ----
    unsigned priority_group() const { return priority_group_; }
    void set_priority_group(unsigned group) { priority_group_ = group & 7; }
    // The part of `priority` that decides preemption.
    int group_priority(int priority) const;

    // ---- What the core asks ----
    // The pending, enabled exception that comes first, if any.
    std::optional<unsigned> highest_pending() const;
    // The execution priority from the active exceptions alone, and with the masks.
    int active_priority() const;
    int execution_priority(const Masks& masks) const;
    // Whether `exception` would preempt at the priority `current`.
    bool preempts(unsigned exception, int current) const;
    // Any active exception but `exception`.
    bool others_active(unsigned exception) const;

    // Entry: pending → active. Return: active → inactive.
    void activate(unsigned exception);
    void deactivate(unsigned exception);

    // The word of 32 bits starting at exception 16 + 32 * word (the
    // registers' view of the enable, pending and active bits).
    std::uint32_t enabled_word(unsigned word) const { return word_of(enabled_, word); }
    std::uint32_t pending_word(unsigned word) const { return word_of(pending_, word); }
    std::uint32_t active_word(unsigned word) const { return word_of(active_, word); }

private:
    static std::uint32_t word_of(const std::bitset<kExceptions>& bits, unsigned word);
    // Exceptions 0 to 15, which have no enable bit.
    static inline const std::bitset<kExceptions> kSystemExceptions{0xFFFF};

    std::bitset<kExceptions> enabled_;
    std::bitset<kExceptions> pending_;
    std::bitset<kExceptions> active_;
    std::array<std::uint8_t, kExceptions> priorities_{};
    unsigned priority_group_ = 0;
};

}  // namespace sim
