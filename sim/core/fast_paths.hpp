// The fast paths: loops whose iterations cannot tell one from the next are
// counted instead of run, with the same registers, instruction count, cycles
// and time as running them would give.
// - The delay loop "subs r0, #1; bne <subs>" is run in one step.
// - A poll loop (one instruction re-reading one register, with the same
//   registers, no store in between and the same cost every time) is advanced
//   to just before the polled block's next change.
// This unit also watches register reads for the poll loop the core sits in,
// for the stop report, in every mode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/execution.hpp"
#include "core/stop.hpp"
#include "core/time_base.hpp"

namespace sim {

class FastPaths {
public:
    FastPaths(Cpu& cpu, TimeBase& time, Execution& execution, Bus& bus, bool skip_polls);

    // The delay loop at `address`, about to run its first iteration: runs it
    // in one step, up to the iteration at which the run would stop. false if
    // it is to be run as it is (a stop point lies inside it).
    bool skip_delay(std::uint32_t address);

    // Called before the program reads the register at `address`, from the
    // instruction at `pc`: counts the iterations of a poll loop that cannot
    // see a change.
    void before_read(std::uint32_t address, std::uint32_t pc);
    // Called after each register read and write the program makes.
    void after_read(std::uint32_t address, std::uint32_t pc);
    void after_write();

    // The poll loop the core is in right now, if its latest register reads are
    // the same read from the same instruction, over and over, with no write.
    std::optional<PollLoop> current_poll_loop() const;
    void reset();

private:
    std::array<std::uint32_t, 16> core_registers() const;
    void skip_poll_iterations(std::uint32_t address, std::uint32_t pc);

    Cpu& cpu_;
    TimeBase& time_;
    Execution& execution_;
    Bus& bus_;
    bool skip_polls_;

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
        std::array<std::uint32_t, 16> regs{};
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
