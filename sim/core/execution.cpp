#include "core/execution.hpp"

#include <algorithm>

#include "core/executed_code.hpp"
#include "core/fast_paths.hpp"
#include "core/instruction_timing.hpp"
#include "core/rom_calls.hpp"

namespace sim {

using namespace decoded;

Execution::Execution(Cpu& cpu, TimeBase& time, const MemoryLayout& layout)
    : cpu_(cpu), time_(time), layout_(layout), decoded_(layout)
{
}

void Execution::attach(FastPaths& fast_paths, Exceptions& exceptions, RomCalls& rom_calls)
{
    fast_paths_ = &fast_paths;
    exceptions_ = &exceptions;
    rom_calls_ = &rom_calls;
}

void Execution::install(std::vector<std::uint32_t> delay_loops, const std::vector<std::uint32_t>& rom_entries,
                        bool fast_delay)
{
    delay_loops_ = std::move(delay_loops);
    std::sort(delay_loops_.begin(), delay_loops_.end());
    fast_delay_ = fast_delay;
    rom_entries_ = rom_entries;
    std::sort(rom_entries_.begin(), rom_entries_.end());
    install_hooks();
}

void Execution::reset(std::uint32_t pc, std::uint32_t sp)
{
    instructions_ = 0;
    cause_ = Cause::None;
    decoded_.clear_if_used();
    checked_.clear();
    expected_next_ = pc;
    lowest_sp_ = sp;
    flash_wait_states_ = 0;
    if (native_) hooks_dirty_ = true;
    native_.reset();
    replay_.reset();
    abandon_block();
    sp_known_ = sp_pending_ = note_pending_ = false;
}

void Execution::registers_replaced(std::uint32_t pc)
{
    expected_next_ = pc;
    sp_known_ = sp_pending_ = note_pending_ = false;
    abandon_block();
}

void Execution::count(std::uint64_t instructions, std::uint64_t cycles)
{
    instructions_ += instructions;
    time_.add_cycles(cycles);
}

void Execution::forget_decoded(std::uint32_t address, std::size_t size)
{
    // Counted in 64 bits: a write that ends at the top of the address space
    // (or an empty one there) must not wrap round to 0 and go on for ever.
    const std::uint64_t end = std::uint64_t{address} + size;
    for (std::uint64_t a = address & ~1u; a < end; a += 2) slot(static_cast<std::uint32_t>(a)) = 0;
    // (An instruction that starts before the range may reach into it.)
    std::erase_if(checked_, [&](const auto& entry) { return std::uint64_t{entry.first} + 4 > address && entry.first < end; });
    changed_code_.emplace_back(address, static_cast<std::uint32_t>(address + size));
    if (!running_) forget_changed_code();
}

void Execution::code_rewritten(std::uint32_t begin, std::uint32_t end)
{
    std::erase_if(delay_loops_, [&](std::uint32_t loop) { return loop < end && begin < loop + kDelayLoopBytes; });
    forget_decoded(begin, end - begin);
    if (fast_paths_) fast_paths_->code_changed();
    // The engine may hold a translation of the old code: it stops before its
    // next instruction or block, and drops it before it goes on.
    if (running_) {
        hooks_dirty_ = true;
        block_stop_at_ = 0;
    }
}

// The tables and the engine's translations of changed code go; while the
// engine runs, the block it is in still counts as it was translated.
void Execution::forget_changed_code()
{
    if (!changed_code_.empty()) std::fill(recent_blocks_.begin(), recent_blocks_.end(), nullptr);
    for (const auto& [begin, end] : changed_code_) {
        for (auto it = blocks_.begin(); it != blocks_.end();) {
            const BlockInfo& block = *it->second;
            it = block.start < end && begin < block.end() ? blocks_.erase(it) : std::next(it);
        }
        cpu_.forget_code(begin, end);
    }
    changed_code_.clear();
}

bool Execution::is_delay_loop(std::uint32_t address) const
{
    return std::binary_search(delay_loops_.begin(), delay_loops_.end(), address);
}

// ---- Decoding and accounting ---------------------------------------------------------

void Execution::record_executed(ExecutedCode* code)
{
    executed_ = code;
}

void Execution::count_delay_loop(std::uint32_t address, std::uint64_t iterations, bool entered_by_branch, bool left)
{
    if (!executed_ || iterations == 0) return;
    // (A loop the budget cut goes on from its own branch, counted then.)
    if (entered_by_branch && previous_pc_ != address + 2) record_transfer(address);
    executed_->ran(address, iterations);
    executed_->ran(address + 2, iterations);
    // Its branch goes back every time but when the loop is left.
    executed_->jumped(address + 2, left ? iterations - 1 : iterations);
}

bool Execution::repeat_trail(std::uint64_t times, std::uint64_t instructions)
{
    return !executed_ || executed_->repeat_trail(times, instructions);
}

InstructionInfo Execution::decode_at(std::uint32_t address) const
{
    std::uint16_t halfwords[2] = {0, 0};
    if (!cpu_.read(address, halfwords, 4)) cpu_.read(address, halfwords, 2);
    return decode_instruction(halfwords[0], halfwords[1], address);
}

std::uint16_t Execution::decode(std::uint32_t address)
{
    decoded_.note_decoded();
    const InstructionInfo info = decode_at(address);
    std::uint16_t bits = kDecoded | std::min<std::uint16_t>(info.cycles, kCyclesMask);
    if (info.length == 4) bits |= kLong;
    if (always_checked(info)) bits |= kChecked;
    if (trap_checks(info) & kTrapDivideByZero) bits |= kDivideChecked;
    if (trap_checks(info) & kTrapUnaligned) bits |= kAlignmentChecked;
    if (info.branch_to_self) bits |= kSelfBranch;
    if (info.writes_sp) bits |= kWritesSp;
    if (info.delay_loop) bits |= kDelayLoop;
    if (info.stores) bits |= kStores;
    if (info.it_length) bits |= kIt;
    if (info.system != SystemHint::None) bits |= kSystem;
    if (execute_hooks_.contains(address) || breakpoints_.contains(address) || rom_calls_->is_entry(address)) {
        bits |= kSpecial;
    }
    return bits;
}

}  // namespace sim
