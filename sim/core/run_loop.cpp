#include "core/run_loop.hpp"

#include <algorithm>
#include <limits>

#include "core/instruction_timing.hpp"

namespace sim {

RunLoop::RunLoop(Cpu& cpu, TimeBase& time, Execution& execution, Exceptions& exceptions, Interrupts& interrupts,
                 RegisterBridge& bridge, Bus& bus, const Nvic& nvic, StopReport report)
    : cpu_(cpu),
      time_(time),
      execution_(execution),
      exceptions_(exceptions),
      interrupts_(interrupts),
      bridge_(bridge),
      bus_(bus),
      nvic_(nvic),
      report_(std::move(report))
{
}

void RunLoop::reset()
{
    configuration_error_.reset();
    stall_.reset();
    set_sleeping(false);
    follow_interrupt_sources();
}

void RunLoop::clock_changed()
{
    if (limits_ && execution_.cause() == Execution::Cause::None) {
        planned_budget_ = cycle_budget();
        execution_.set_budget(planned_budget_);
    }
}

void RunLoop::configuration_error(const std::string& message)
{
    if (!configuration_error_) configuration_error_ = message;
    execution_.set_cause(Execution::Cause::ConfigurationError);
}

void RunLoop::stalled(const std::string& message)
{
    if (!stall_) stall_ = message;
    execution_.set_cause(Execution::Cause::ConfigurationError);
}

void RunLoop::interrupts_changed()
{
    follow_interrupt_sources();
    look_at_interrupts_soon();
}

// The cycles at which the engine stops next: the run's limits, and the end of
// the slice.
CycleBudget RunLoop::cycle_budget() const
{
    const Limits& limits = *limits_;
    CycleBudget budget;
    if (limits.max_cycles) budget.exact = std::min(budget.exact, *limits.max_cycles);
    if (limits.max_time) budget.exact = std::min(budget.exact, time_.cycle_at(*limits.max_time));
    if (slice_end_ != SimTime::max()) budget.look = std::max(time_.cycles() + 1, time_.cycle_at(slice_end_));
    // A block's reset comes at its cycle.
    if (const auto reset_at = resets_.next ? resets_.next(time_.now()) : std::nullopt) {
        budget.exact = std::min(budget.exact, time_.cycle_at(*reset_at));
    }
    // An interrupt is taken at the cycle it may become pending, or now.
    if (interrupts_.armed()) {
        if (const auto next = interrupts_.next_event_cycle()) budget.exact = std::min(budget.exact, *next);
    }
    if (!interrupts_quiet() && exceptions_.takeable()) budget.exact = std::min(budget.exact, time_.cycles());
    return budget;
}

// Slices exist for the caller's look between them; without one, a run stops
// only for its limits. Slices kept to a wall-clock length grow or shrink
// (by four at the most) with the speed measured over the last one.
SimTime RunLoop::next_slice_end()
{
    const Limits& limits = *limits_;
    if (!limits.between_slices) return SimTime::max();
    const auto wall_now = std::chrono::steady_clock::now();
    if (limits.wall_slice && time_.now() > slice_simulated_start_) {
        const double wall = std::chrono::duration<double>(wall_now - slice_wall_start_).count();
        const double simulated = static_cast<double>((time_.now() - slice_simulated_start_).count());
        const double wanted = simulated * std::chrono::duration<double>(*limits.wall_slice).count() / std::max(wall, 1e-6);
        const double length = std::clamp(wanted, static_cast<double>(limits.slice.count()),
                                         4.0 * static_cast<double>(slice_length_.count()));
        slice_length_ = SimTime(static_cast<SimTime::rep>(length));
    }
    slice_wall_start_ = wall_now;
    slice_simulated_start_ = time_.now();
    return time_.now() + slice_length_;
}

// A slice ended at its cycle budget: a limit of the run, or the caller's look
// between slices, or nothing (the run goes on).
std::optional<StopInfo> RunLoop::after_slice()
{
    const Limits& limits = *limits_;
    if (limits.max_cycles && time_.cycles() >= *limits.max_cycles) return stop_report(StopReason::CycleLimit);
    if (limits.max_time && time_.now() >= *limits.max_time) return stop_report(StopReason::TimeLimit);
    if (time_.now() < slice_end_) return std::nullopt;
    if (stop_requested_.load()) return stop_report(StopReason::Interrupted);
    if (limits.between_slices && !limits.between_slices()) return stop_report(StopReason::Interrupted);
    if (stop_requested_.load()) return stop_report(StopReason::Interrupted);
    slice_end_ = next_slice_end();
    return std::nullopt;
}

StopInfo RunLoop::run(const Limits& limits)
{
    using Cause = Execution::Cause;
    Bus& bus = bus_;
    stop_requested_.store(false);
    execution_.set_stop_address(limits.until_address ? (*limits.until_address & ~kThumbBit) : 0xFFFFFFFF);
    execution_.resume_from(cpu_.reg(Reg::PC));
    limits_ = &limits;
    // The controller may have been set from outside since (a restored state).
    follow_interrupt_sources();
    const struct RunEnds {
        const Limits*& limits;
        ~RunEnds() { limits = nullptr; }
    } run_ends{limits_};
    slice_length_ = limits.slice;
    slice_simulated_start_ = time_.now();
    slice_end_ = next_slice_end();
    // The budget is planned again after each stop but a restart of the engine
    // in place.
    bool replan = true;
    for (;;) {
        if (configuration_error_) {
            bus.advance_all(time_.now());
            return stop_report(StopReason::ConfigurationError, *std::exchange(configuration_error_, std::nullopt));
        }
        if (stall_) {
            bus.advance_all(time_.now());
            return stop_report(StopReason::Stalled, *std::exchange(stall_, std::nullopt));
        }
        // Interrupts are looked at where the budget is planned again, not at a
        // restart in place: that may be a delay loop about to run in the
        // engine, whose registers are the loop's until it has.
        if (replan) {
            if (resets_.take && resets_.take()) continue;
            if (!interrupts_quiet()) {
                if (auto stop = service_interrupts()) return *stop;
            }
            if (sleeping_) {
                if (auto stop = sleep_until_event()) return *stop;
                continue;
            }
            planned_budget_ = cycle_budget();
        }
        execution_.begin_slice(planned_budget_);

        const Cpu::RunEnd end = execution_.run_engine();
        if (execution_.cause() == Cause::None && end.end == Cpu::End::InvalidInstruction) {
            const std::uint32_t pc = cpu_.reg(Reg::PC);
            exceptions_.raise_undefined(pc);
        } else if (execution_.cause() == Cause::None && end.end == Cpu::End::Error) {
            exceptions_.raise_fault({"fault", std::nullopt, cpu_.reg(Reg::PC), end.error}, 0);
        }

        replan = execution_.cause() != Cause::Restart;
        switch (execution_.cause()) {
        case Cause::Limit:
            bus.advance_all(time_.now());
            if (auto stop = after_slice()) return *stop;
            break;
        case Cause::Address:
            bus.advance_all(time_.now());
            return stop_report(StopReason::ReachedAddress);
        case Cause::Breakpoint:
            bus.advance_all(time_.now());
            return stop_report(StopReason::Breakpoint);
        case Cause::Watchpoint:
            bus.advance_all(time_.now());
            return stop_report(StopReason::Watchpoint);
        case Cause::SelfBranch: {
            if (spin_until_event()) {
                bus.advance_all(time_.now());
                if (auto stop = after_slice()) return *stop;
                break;
            }
            bus.advance_all(time_.now());
            spin_while_sending();
            const bool handler = (cpu_.reg(Reg::XPSR) & kXpsrExceptionMask) != 0;
            return stop_report(handler ? StopReason::StuckInHandler : StopReason::Halted);
        }
        case Cause::Exception: {
            std::string lockup;
            if (!exceptions_.take_pending(lockup)) {
                bus.advance_all(time_.now());
                return stop_report(StopReason::Lockup, lockup);
            }
            if (exceptions_.take_sleep_on_exit()) set_sleeping(true);
            break;
        }
        case Cause::SystemHint:
            run_system_hint();
            break;
        case Cause::Exited:
            bus.advance_all(time_.now());
            return stop_report(StopReason::Exited);
        case Cause::ConfigurationError:
        case Cause::Restart:
        case Cause::None:
            break;
        }
    }
}

// ---- Interrupts --------------------------------------------------------------------

// While anything can interrupt, every register write is followed by a look.
void RunLoop::follow_interrupt_sources()
{
    interrupts_.changed();
    bridge_.follow_writes(interrupts_.armed());
}

// Nothing armed, pending, asleep or waiting for the masks: nothing to look at.
bool RunLoop::interrupts_quiet() const
{
    return !sleeping_ && !interrupts_.armed() && !nvic_.any_pending() &&
           !execution_.watching_masks();
}

// Where no hook follows the instruction, the register bridge stops the engine
// after it (as for a clock switch); a stop already asked for comes first.
void RunLoop::look_at_interrupts_soon()
{
    if (!limits_ || execution_.cause() != Execution::Cause::None) return;
    planned_budget_.exact = std::min(planned_budget_.exact, time_.cycles());
    execution_.set_budget(planned_budget_);
}

std::optional<StopInfo> RunLoop::service_interrupts()
{
    interrupts_.sample_lines();
    if (sleeping_ && exceptions_.wakes()) set_sleeping(false);
    if (!sleeping_) {
        if (const auto next = exceptions_.takeable()) {
            std::string lockup;
            bool taken = exceptions_.take_interrupt(*next, lockup);
            // What became pending during the stacking may come first.
            bus_.advance_all(time_.now());
            interrupts_.sample_lines();
            taken = taken && exceptions_.take_late_arrival(lockup);
            if (!taken) return stop_report(StopReason::Lockup, lockup);
        }
    }
    execution_.set_watching_masks(exceptions_.held_by_masks());
    return std::nullopt;
}

std::optional<StopInfo> RunLoop::sleep_until_event()
{
    const CycleBudget budget = cycle_budget();
    const std::uint64_t until = std::min(budget.exact, budget.look);
    if (until == std::numeric_limits<std::uint64_t>::max()) {
        return stop_report(StopReason::Halted, "asleep with nothing enabled that can wake the core");
    }
    if (until > time_.cycles()) time_.add_cycles(until - time_.cycles());
    bus_.advance_all(time_.now());
    return after_slice();
}

// Counted as the engine would run it: each pass one instruction and a refill.
bool RunLoop::spin_until_event()
{
    const auto priority = interrupts_.best_armed_priority();
    if (!priority || !exceptions_.could_preempt(*priority)) return false;
    if (exceptions_.takeable()) return true;
    const CycleBudget budget = cycle_budget();
    const std::uint64_t until = std::min(budget.exact, budget.look);
    if (until == std::numeric_limits<std::uint64_t>::max()) return false;
    const std::uint32_t pc = cpu_.reg(Reg::PC);
    const InstructionInfo self_branch = execution_.decode_at(pc);
    const std::uint64_t per_pass = self_branch.cycles + execution_.refill_cycles(pc, pc + self_branch.length);
    const std::uint64_t passes = until > time_.cycles() ? (until - time_.cycles() + per_pass - 1) / per_pass : 1;
    execution_.count(passes, passes * per_pass);
    execution_.continue_at(pc);
    return true;
}

// The blocks that follow the core's sleep (their clocks gated while it
// sleeps) hear of each change, at its time.
void RunLoop::set_sleeping(bool asleep)
{
    if (asleep == sleeping_) return;
    sleeping_ = asleep;
    if (sleep_follower_) sleep_follower_(asleep, time_.now());
}

void RunLoop::spin_while_sending()
{
    std::optional<SimTime> sent;
    for (const Peripheral* block : bus_.peripherals()) {
        if (const auto until = block->sending_until(time_.now())) sent = sent ? std::max(*sent, *until) : *until;
    }
    if (!sent || *sent <= time_.now()) return;
    std::uint64_t until = time_.cycle_at(*sent);
    if (limits_->max_cycles) until = std::min(until, *limits_->max_cycles);
    if (limits_->max_time) until = std::min(until, time_.cycle_at(*limits_->max_time));
    if (until <= time_.cycles()) return;
    const std::uint32_t pc = cpu_.reg(Reg::PC);
    const InstructionInfo self_branch = execution_.decode_at(pc);
    const std::uint64_t per_pass = self_branch.cycles + execution_.refill_cycles(pc, pc + self_branch.length);
    const std::uint64_t passes = (until - time_.cycles() + per_pass - 1) / per_pass;
    execution_.count(passes, passes * per_pass);
    execution_.continue_at(pc);
    bus_.advance_all(time_.now());
}

// The engine stopped before a WFI, WFE or SEV: the core runs it. WFE sleeps
// unless the event register is set (and clears it).
void RunLoop::run_system_hint()
{
    const std::uint32_t pc = cpu_.reg(Reg::PC);
    const SystemHint hint = execution_.decode_at(pc).system;
    execution_.step_over(pc);
    if (hint == SystemHint::WaitForInterrupt) set_sleeping(true);
    if (hint == SystemHint::WaitForEvent) set_sleeping(!exceptions_.take_event());
    if (hint == SystemHint::SendEvent) exceptions_.set_event();
}

}  // namespace sim
