// Why a run ended, and the report a person reads about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guest_log.hpp"
#include "core/sim_time.hpp"

namespace sim {

enum class StopReason {
    TimeLimit,         // the simulated time asked for has passed
    CycleLimit,        // the cycle count asked for has been reached
    ReachedAddress,    // execution arrived at the address (symbol) asked for
    Breakpoint,        // execution arrived at a breakpoint
    Returned,          // a harness call returned to its caller
    StuckInHandler,    // an exception handler sits in its branch-to-self
    Halted,            // thread-mode code sits in a branch-to-self (e.g. the exit path)
    Lockup,            // a fault the core could not take (the processor locks up)
    Interrupted,       // the user asked the run to stop (Ctrl-C)
    Killed,            // the debugger killed the program
    ConfigurationError, // the simulated hardware was set up in a way it cannot run
    ExpectationsMet,   // everything the run was to show has been shown (the caller stops it)
    Watchpoint,        // the program accessed a watched address
    Exited,            // the program exited through semihosting (StopInfo::exit_status)
    Stalled            // a poll that can never end (StopInfo::message: what it waits for)
};

std::string_view to_string(StopReason reason);

struct FaultInfo {
    std::string kind;                      // "bus fault", "usage fault", ...
    std::optional<std::uint32_t> address;  // the data address, if any
    std::uint32_t pc;                      // address of the faulting instruction
    std::string detail;                    // one line for a person
};

// A core that spins reading the same register with nothing else happening.
struct PollLoop {
    std::uint32_t pc;
    std::uint32_t address;
    std::string register_name;  // e.g. "HIB_CONTROL"
};

// What a watchpoint watches for, and what kind of access stopped the run.
enum class WatchKind { Write, Read, Access };

// The access that stopped the run at a watchpoint.
struct WatchHit {
    std::uint32_t address;  // as the program accessed it
    unsigned size;          // bytes
    WatchKind kind;         // Read or Write
    std::optional<std::uint32_t> old_value;  // for a write: before it, where it can be told
    std::optional<std::uint32_t> new_value;  // for a write: what it wrote
};

struct StopInfo {
    StopReason reason;
    std::uint32_t pc;
    std::string where;  // pc as symbol+offset
    SimTime time;
    std::uint64_t instructions;
    std::uint64_t cycles;
    std::uint32_t lowest_sp;
    std::optional<FaultInfo> fault;     // the last fault taken, if any
    std::optional<PollLoop> poll_loop;  // set when the core was polling a register
    std::string message;                // extra detail for ConfigurationError etc.
    std::vector<GuestNote> guest_notes; // what the guest log noted so far
    std::vector<std::string> fault_notes;  // what the program did about injected faults, one line each
    std::optional<WatchHit> watch;      // for Watchpoint: the access
    // What the core was doing: "in the handler of interrupt 5 (UART0)",
    // "asleep in WFI"; empty in thread mode.
    std::string context;
    std::optional<int> exit_status;  // for Exited: the status the program gave
    std::vector<std::string> resets;  // the system resets of the run: "reset by watchdog 0 at 3.210 s"
    // An exception taken so often that it starves the program, e.g.
    // "exception 15 (SysTick) taken 1,000,000 times in 0.2 s"; empty if none.
    std::string storm;

    // Multi-line report for a person.
    std::string report() const;
};

// The storm line for the exception taken most often, `times` in `over` of
// simulated time, named `name` ("exception 15 (SysTick)"): empty unless it
// came 10,000 times or more at over 100,000 a simulated second.
std::string storm_line(const std::string& name, std::uint64_t times, SimTime over);

}  // namespace sim
