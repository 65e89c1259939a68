#include "core/stop.hpp"

#include <fmt/format.h>

namespace sim {

std::string_view to_string(StopReason reason)
{
    switch (reason) {
    case StopReason::TimeLimit: return "time limit reached";
    case StopReason::CycleLimit: return "cycle limit reached";
    case StopReason::ReachedAddress: return "reached the stop address";
    case StopReason::Breakpoint: return "breakpoint";
    case StopReason::Exited: return "the program exited";
    case StopReason::Returned: return "call returned";
    case StopReason::StuckInHandler: return "stuck in an exception handler";
    case StopReason::Halted: return "halted in a branch-to-self";
    case StopReason::Lockup: return "core locked up";
    case StopReason::Interrupted: return "interrupted";
    case StopReason::Killed: return "killed from gdb";
    case StopReason::ConfigurationError: return "hardware configuration error";
    case StopReason::ExpectationsMet: return "every expectation met";
    case StopReason::Watchpoint: return "watchpoint";
    case StopReason::Stalled: return "stalled";
    }
    return "?";
}

namespace {

std::string fault_line(const FaultInfo& fault)
{
    std::string text = fmt::format("  last fault: {} at pc 0x{:08X}", fault.kind, fault.pc);
    if (fault.address) text += fmt::format(", address 0x{:08X}", *fault.address);
    if (!fault.detail.empty()) text += fmt::format(" ({})", fault.detail);
    return text + "\n";
}

std::string watch_line(const WatchHit& hit)
{
    std::string text = fmt::format("  {}-byte {} of 0x{:08X}", hit.size, hit.kind == WatchKind::Write ? "write" : "read",
                                   hit.address);
    if (hit.new_value) {
        text += hit.old_value ? fmt::format(": 0x{:X} -> 0x{:X}", *hit.old_value, *hit.new_value)
                              : fmt::format(": -> 0x{:X}", *hit.new_value);
    }
    return text + "\n";
}

std::string guest_lines(const std::vector<GuestNote>& notes)
{
    std::string text = "  guest log:\n";
    for (const GuestNote& note : notes) {
        text += fmt::format("    {} {}: {} - {} time{}, first at pc 0x{:08X}, {}\n", to_string(note.kind),
                            note.block, note.message, note.count, note.count == 1 ? "" : "s", note.first.pc,
                            format_time(note.first.time));
    }
    return text;
}

}  // namespace

std::string StopInfo::report() const
{
    std::string text = fmt::format("stopped: {} at {}\n", to_string(reason), where);
    if (!message.empty()) text += fmt::format("  {}\n", message);
    if (!context.empty()) text += fmt::format("  {}\n", context);
    if (!storm.empty()) text += fmt::format("  {}\n", storm);
    if (exit_status) text += fmt::format("  exit status: {}\n", *exit_status);
    for (const std::string& note : fault_notes) text += fmt::format("  injected {}\n", note);
    if (watch) text += watch_line(*watch);
    if (fault) text += fault_line(*fault);
    if (poll_loop) {
        text += fmt::format("  polling {} (0x{:08X}) from pc 0x{:08X}\n", poll_loop->register_name,
                            poll_loop->address, poll_loop->pc);
    }
    for (const std::string& reset : resets) text += fmt::format("  {}\n", reset);
    text += fmt::format("  simulated time: {}\n", format_time(time));
    text += fmt::format("  instructions: {}\n  cycles: {}\n", instructions, cycles);
    text += fmt::format("  lowest stack pointer: 0x{:08X}\n", lowest_sp);
    if (!guest_notes.empty()) text += guest_lines(guest_notes);
    return text;
}

namespace {

// 1234567 -> "1,234,567"
std::string grouped(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

}  // namespace

std::string storm_line(const std::string& name, std::uint64_t times, SimTime over)
{
    constexpr std::uint64_t kLeastTimes = 10'000;
    constexpr double kLeastPerSecond = 100'000;
    const double seconds = static_cast<double>(over.count()) * 1e-12;
    if (times < kLeastTimes || static_cast<double>(times) < kLeastPerSecond * seconds) return {};
    return fmt::format("{} taken {} times in {:.3g} s", name, grouped(times), seconds);
}

}  // namespace sim
