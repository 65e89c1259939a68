// The run loop: runs the engine slice by slice to the run's limits, paces the
// slices for the caller's look between them (in simulated or wall-clock
// length), services interrupts between instructions, lets the core sleep
// (WFI, WFE, sleep-on-exit) and spin on a branch to self until an event, and
// turns each way the engine stopped into the run's end or its next slice.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/exceptions.hpp"
#include "core/execution.hpp"
#include "core/interrupts.hpp"
#include "core/nvic.hpp"
#include "core/register_bridge.hpp"
#include "core/stop.hpp"
#include "core/time_base.hpp"

namespace sim {

class RunLoop {
public:
    struct Limits {
        std::optional<std::uint32_t> until_address;
        std::optional<std::uint64_t> max_cycles;  // total, since reset
        std::optional<SimTime> max_time;          // total, since reset
        // Called between slices (every `slice` of simulated time); false stops the run.
        std::function<bool()> between_slices;
        SimTime slice = std::chrono::milliseconds(10);
        // If set, slices last about this much wall-clock time instead: their
        // simulated length follows the measured speed, from `slice` up.
        std::optional<std::chrono::nanoseconds> wall_slice;
    };
    // The stop report of the machine as it stands.
    using StopReport = std::function<StopInfo(StopReason, std::string)>;

    RunLoop(Cpu& cpu, TimeBase& time, Execution& execution, Exceptions& exceptions, Interrupts& interrupts,
            RegisterBridge& bridge, Bus& bus, const Nvic& nvic, StopReport report);
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    StopInfo run(const Limits& limits);
    // Asks a running run() to stop at its next slice boundary (safe from a
    // signal handler).
    void request_stop() { stop_requested_.store(true); }

    // System resets: when the next one a block asks for may come (the run
    // stops at its cycle), and the resets asked for so far taken (true when
    // one was, and the core starts again from its reset vector). Set once by
    // the machine.
    struct Resets {
        std::function<std::optional<SimTime>(SimTime now)> next;
        std::function<bool()> take;
    };
    void set_resets(Resets resets) { resets_ = std::move(resets); }
    // Told when the core goes to sleep or wakes, and when.
    void on_sleep(std::function<void(bool asleep, SimTime now)> follower) { sleep_follower_ = std::move(follower); }

    // Awake, with nothing asked of the run, and the interrupt sources looked at again.
    void reset();
    bool asleep() const { return sleeping_; }
    // The clock was switched: the run's budget is planned again, as it would be now.
    void clock_changed();
    // A set-up the hardware could not run ends the run, whoever made it.
    void configuration_error(const std::string& message);
    // A poll that can never end: the run ends after the instruction that
    // made it, as for a configuration error.
    void stalled(const std::string& message);
    // What the interrupt controller could take changed: the sources are
    // looked at again, and the interrupts as soon as the instruction that
    // runs now has ended.
    void interrupts_changed();
    void look_at_interrupts_soon();

private:
    StopInfo stop_report(StopReason reason, std::string message = {}) const { return report_(reason, std::move(message)); }
    CycleBudget cycle_budget() const;
    SimTime next_slice_end();
    std::optional<StopInfo> after_slice();
    void follow_interrupt_sources();
    bool interrupts_quiet() const;
    // Between instructions: the lines sampled, a takeable interrupt taken,
    // and the core watching the masks while one waits for them.
    std::optional<StopInfo> service_interrupts();
    // Asleep: time moves on to the next event that may wake the core (or the
    // run's next stop) without running anything.
    std::optional<StopInfo> sleep_until_event();
    // A branch-to-self that an interrupt may leave: it runs (counted, not
    // executed) until the next such event; false if none can come.
    bool spin_until_event();
    // A halted core: the branch to self runs (counted, not executed) until
    // the blocks have sent what they hold, or the run's limit comes first.
    void spin_while_sending();
    void run_system_hint();
    void set_sleeping(bool asleep);

    static constexpr std::uint32_t kThumbBit = 1;
    static constexpr std::uint32_t kXpsrExceptionMask = 0x1FF;

    Cpu& cpu_;
    TimeBase& time_;
    Execution& execution_;
    Exceptions& exceptions_;
    Interrupts& interrupts_;
    RegisterBridge& bridge_;
    Bus& bus_;
    const Nvic& nvic_;
    StopReport report_;
    Resets resets_;
    std::function<void(bool, SimTime)> sleep_follower_;

    bool sleeping_ = false;
    std::optional<std::string> configuration_error_;
    std::optional<std::string> stall_;
    std::atomic<bool> stop_requested_{false};

    // The run in progress: its limits and its slicing.
    const Limits* limits_ = nullptr;
    CycleBudget planned_budget_;
    SimTime slice_end_{};
    SimTime slice_length_{};
    std::chrono::steady_clock::time_point slice_wall_start_{};
    SimTime slice_simulated_start_{};
};

}  // namespace sim
