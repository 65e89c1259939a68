// The fast paths: loops whose iterations cannot tell one from the next are
// counted instead of run, with the same registers, instruction count, cycles
// and time as running them would give.
// - The delay loop "subs r0, #1; bne <subs>" is run in one step. The same
//   arithmetic counts it when every instruction is executed and the engine
//   runs it with no hook in it.
// - A poll loop (one instruction re-reading one register, with the same
//   registers, no store in between and the same cost every time) is advanced
//   to just before the polled block's next change.
// This unit also watches register reads for the poll loop the core sits in,
// for the stop report, in every mode.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/execution.hpp"
#include "core/stop.hpp"
#include "core/time_base.hpp"

namespace sim {

// How far a delay loop entered now would run: `iterations` of its `count`
// (r0 at entry, 0 meaning 2^32), cut where the run's cycle budget ends.
struct DelayPlan {
    std::uint32_t count;
    std::uint64_t iterations;
    std::uint64_t entry_refill;  // cycles of the refill that led to the loop
};

class FastPaths {
public:
    FastPaths(Cpu& cpu, TimeBase& time, Execution& execution, Bus& bus, bool skip_polls);

    // ---- The delay loop at `address`, about to run its first iteration ----
    // A stop point lies inside it: it must be run an instruction at a time.
    bool stops_inside_delay(std::uint32_t address) const;
    DelayPlan plan_delay(std::uint32_t address) const;
    // Counts the plan's iterations and leaves the registers, flags and flow as
    // running them would; true if the budget cut the loop (r0 is not 0).
    bool finish_delay(std::uint32_t address, const DelayPlan& plan);

    // Called before the program reads the register at `address`, from the
    // instruction at `pc`: counts the iterations of a poll loop that cannot
    // see a change.
    void before_read(std::uint32_t address, std::uint32_t pc);
    // Called after each register read and write the program makes.
    void after_read(std::uint32_t address, std::uint32_t pc);
    void after_write();
    // Poll loops are not skipped while a watchpoint could see their reads.
    void set_reads_watched(bool watched) { reads_watched_ = watched; }

    // The poll loop the core is in right now, if its latest register reads are
    // the same read from the same instruction, over and over, with no write.
    std::optional<PollLoop> current_poll_loop() const;
    void reset();
    // The program's code changed: what was learnt of its loops goes.
    void code_changed();

private:
    void skip_poll_iterations(std::uint32_t address, std::uint32_t pc);
    // The registers the loop polling from `pc` reads or writes, if its body is
    // one straight run of `period` instructions back to a branch; else all.
    const std::vector<Reg>& loop_registers(std::uint32_t pc, std::uint64_t period);
    std::vector<Reg> body_registers(std::uint32_t pc, std::uint64_t period) const;

    Cpu& cpu_;
    TimeBase& time_;
    Execution& execution_;
    Bus& bus_;
    bool skip_polls_;
    bool reads_watched_ = false;
    // The registers of the poll loops met, by their pc and period.
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::vector<Reg>> loop_registers_;

    // The poll loop being watched for skipping.
    struct Poll {
        bool valid = false;
        std::uint32_t pc = 0;
        std::uint32_t address = 0;
        std::uint64_t instructions = 0;
        std::uint64_t cycles = 0;
        std::uint64_t stores = 0;
        std::uint64_t period_instructions = 0;
        std::uint64_t period_cycles = 0;
        std::vector<Reg> watched;             // the registers its body uses (with xPSR)
        std::array<std::uint32_t, 18> regs{};  // their values at the last read
        bool has_regs = false;
        std::optional<SimTime> change;  // the polled block's next change, as of the last read
        unsigned stable = 0;
    } poll_;

    // The latest run of identical reads, for the stop report.
    struct Streak {
        std::uint32_t pc = 0;
        std::uint32_t address = 0;
        std::uint64_t instructions = 0;
        std::uint64_t length = 0;
    } streak_;
};

}  // namespace sim
