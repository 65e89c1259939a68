#include "core/fast_paths.hpp"

#include <limits>

#include "core/instruction_timing.hpp"

namespace sim {

namespace {

constexpr std::uint32_t kFlagN = 1u << 31, kFlagZ = 1u << 30, kFlagC = 1u << 29, kFlagV = 1u << 28;

// A read that repeats this often from one instruction with nothing written in
// between, each within a few instructions of the last, is a poll loop.
constexpr std::uint64_t kPollStreak = 64;
constexpr std::uint64_t kPollMaxInstructionsBetweenReads = 64;

constexpr Reg kWatchedRegs[] = {Reg::R0, Reg::R1, Reg::R2,  Reg::R3,  Reg::R4,  Reg::R5,  Reg::R6, Reg::R7,
                                Reg::R8, Reg::R9, Reg::R10, Reg::R11, Reg::R12, Reg::SP, Reg::LR, Reg::XPSR};

// The condition flags "subs r0, #1" leaves when its result is `left`.
std::uint32_t flags_after_subs(std::uint32_t left)
{
    std::uint32_t flags = 0;
    if (left & 0x80000000u) flags |= kFlagN;
    if (left == 0) flags |= kFlagZ;
    if (left != 0xFFFFFFFFu) flags |= kFlagC;  // no borrow unless it was 0 - 1
    if (left == 0x7FFFFFFFu) flags |= kFlagV;
    return flags;
}

}  // namespace

FastPaths::FastPaths(Cpu& cpu, TimeBase& time, Execution& execution, Bus& bus, bool skip_polls)
    : cpu_(cpu), time_(time), execution_(execution), bus_(bus), skip_polls_(skip_polls)
{
}

void FastPaths::reset()
{
    poll_ = {};
    streak_ = {};
}

void FastPaths::code_changed() { loop_registers_.clear(); }

// ---- The delay loop ----------------------------------------------------------------

// A breakpoint on its subs, or a stop on its branch, must see every iteration.
bool FastPaths::stops_inside_delay(std::uint32_t address) const
{
    return execution_.breakpoints().contains(address) || execution_.stops_at(address + 2);
}

// Before the subs of iteration j (j >= 2) the per-instruction hook has seen
// C0 + entry + (j - 1) * period - refill cycles, where period = 2 + refill
// (the refill: that of the taken branch back); the run stops at the first
// that reaches the budget.
DelayPlan FastPaths::plan_delay(std::uint32_t address) const
{
    const std::uint32_t count = cpu_.reg(Reg::R0);
    const std::uint64_t iterations = count == 0 ? (1ull << 32) : count;
    const std::uint64_t refill = execution_.refill_cycles(address, address + 4);
    const std::uint64_t period = 2 + refill;
    const std::uint64_t entry_refill = address != execution_.expected_next() ? execution_.refill_cycles(address) : 0;
    const std::uint64_t budget = execution_.cycle_budget() - time_.cycles();  // at least 1 here
    if (budget >= period * iterations) return {count, iterations, entry_refill};
    const std::uint64_t until_stop = (budget + refill - entry_refill + period - 1) / period;
    return {count, std::min(iterations, until_stop), entry_refill};
}

// "subs r0, #1; bne <subs>" counted: the same registers, flags, instruction
// count and cycles as counting every iteration gives.
bool FastPaths::finish_delay(std::uint32_t address, const DelayPlan& plan)
{
    const std::uint64_t refill = execution_.refill_cycles(address, address + 4);
    const std::uint64_t done = plan.iterations;
    const auto left = static_cast<std::uint32_t>(plan.count - done);
    // The last branch is not taken: no refill after it.
    execution_.count_delay_loop(address, done, plan.entry_refill != 0, left == 0);
    execution_.count(2 * done, (2 + refill) * done + plan.entry_refill - refill);
    cpu_.set_reg(Reg::R0, left);
    cpu_.set_reg(Reg::XPSR, (cpu_.reg(Reg::XPSR) & ~(kFlagN | kFlagZ | kFlagC | kFlagV)) | flags_after_subs(left));
    execution_.continue_at(address + 4);
    execution_.set_previous_pc(address + 2);
    return left != 0;
}

// ---- Poll loops ----------------------------------------------------------------------

void FastPaths::before_read(std::uint32_t address, std::uint32_t pc)
{
    if (skip_polls_ && !reads_watched_) skip_poll_iterations(address, pc);
    execution_.restart_trail();
}

const std::vector<Reg>& FastPaths::loop_registers(std::uint32_t pc, std::uint64_t period)
{
    const auto key = std::make_pair(pc, period);
    if (const auto known = loop_registers_.find(key); known != loop_registers_.end()) return known->second;
    return loop_registers_[key] = body_registers(pc, period);
}

std::vector<Reg> FastPaths::body_registers(std::uint32_t pc, std::uint64_t period) const
{
    const std::vector<Reg> all(std::begin(kWatchedRegs), std::end(kWatchedRegs));
    std::uint32_t at = pc;
    InstructionInfo info;
    for (unsigned i = 0; i < kPollMaxInstructionsBetweenReads; ++i, at += info.length) {
        info = execution_.decode_at(at);
        if (info.may_branch) break;
    }
    const std::uint32_t branch = at;
    const std::uint32_t target = info.branch_target;
    if (!info.may_branch || target == 0 || target > pc) return all;
    std::uint16_t used = 0;
    std::uint64_t instructions = 0;
    for (at = target; at <= branch; at += info.length, ++instructions) {
        info = execution_.decode_at(at);
        if (info.may_branch && at != branch) return all;
        used |= info.registers.reads | info.registers.writes;
    }
    if (instructions != period || used == kAllRegisters) return all;
    std::vector<Reg> regs;
    for (unsigned r = 0; r < 15; ++r) {
        if (used & (1u << r)) regs.push_back(static_cast<Reg>(r));
    }
    regs.push_back(Reg::XPSR);
    return regs;
}

// When the same instruction reads the same register again, one loop period
// after the last read, with the registers as they were then and no store in
// between, and the polled block has not changed since that read, the loop
// cannot tell one iteration from the next until the block changes: the
// iterations before that change are counted without being run. Only the
// registers the loop's body uses can differ between two of its reads, so only
// those are compared.
void FastPaths::skip_poll_iterations(std::uint32_t address, std::uint32_t pc)
{
    Poll& poll = poll_;
    const std::uint64_t instructions = execution_.instructions();
    const std::uint64_t cycles = time_.cycles();
    if (poll.valid && poll.pc == pc && poll.address == address && poll.stores == execution_.stores()) {
        const Peripheral* owner = bus_.owner(address);
        if (!owner) return;
        const SimTime now = time_.now();
        const std::uint64_t period_instructions = instructions - poll.instructions;
        const std::uint64_t period_cycles = cycles - poll.cycles;
        const bool same_period = period_instructions == poll.period_instructions && period_cycles == poll.period_cycles;
        if (!same_period || poll.watched.empty()) {
            poll.watched = loop_registers(pc, period_instructions);
            poll.has_regs = false;
        }
        std::array<std::uint32_t, 18> regs{};
        cpu_.read_regs(poll.watched, regs);
        const bool same_state = poll.has_regs && poll.regs == regs;
        const bool unchanged_since_last_read = !poll.change || *poll.change > now;
        poll.stable =
            same_state && same_period && period_cycles > 0 && unchanged_since_last_read ? poll.stable + 1 : 0;
        poll.period_instructions = period_instructions;
        poll.period_cycles = period_cycles;
        poll.regs = regs;
        poll.has_regs = true;
        // The block's next change matters only from a repeated read on.
        poll.change = owner->next_event(now);
    } else {
        poll = {};
        poll.valid = true;
        poll.pc = pc;
        poll.address = address;
    }
    poll.instructions = instructions;
    poll.cycles = cycles;
    poll.stores = execution_.stores();
    if (poll.stable == 0) return;

    // Nothing changes on its own: the loop polls until the run stops.
    const std::uint64_t cycles_to_change =
        poll.change ? time_.cycles_until(*poll.change) : std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t before_change = cycles_to_change / poll.period_cycles;
    const std::uint64_t budget = execution_.cycle_budget();
    const std::uint64_t before_stop = budget > cycles ? (budget - cycles) / poll.period_cycles : 0;
    const std::uint64_t skipped = std::min(before_change, before_stop);
    if (skipped == 0 || !execution_.repeat_trail(skipped, poll.period_instructions)) return;
    execution_.count(skipped * poll.period_instructions, skipped * poll.period_cycles);
    poll.instructions = execution_.instructions();
    poll.cycles = time_.cycles();
    // The skipped reads count as repeats of the last one.
    if (streak_.length > 0) {
        streak_.length += skipped;
        streak_.instructions = execution_.instructions() - poll.period_instructions;
    }
}

void FastPaths::after_read(std::uint32_t address, std::uint32_t pc)
{
    const std::uint64_t instructions = execution_.instructions();
    const bool same = streak_.length > 0 && streak_.pc == pc && streak_.address == address &&
                      instructions - streak_.instructions <= kPollMaxInstructionsBetweenReads;
    streak_.length = same ? streak_.length + 1 : 1;
    streak_.pc = pc;
    streak_.address = address;
    streak_.instructions = instructions;
}

void FastPaths::after_write()
{
    poll_.valid = false;
    streak_.length = 0;
}

std::optional<PollLoop> FastPaths::current_poll_loop() const
{
    if (streak_.length < kPollStreak) return std::nullopt;
    return PollLoop{streak_.pc, streak_.address, bus_.register_name_in_block(streak_.address)};
}

}  // namespace sim
