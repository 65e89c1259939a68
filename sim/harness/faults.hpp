// Faults on demand: blocks of the board that fail as a test asks, named the
// same on the command line (--fault) and from scripts,
// NAME[:BLOCK][=VALUE][@FUNCTION]:
//
//   mosc-never-ready        the main oscillator never powers up
//   pll-never-locks         the PLL never locks
//   never-ready:BLOCK       the block's ready bit stays 0 however long it is clocked
//   absent:BLOCK            the device lacks the block (uart0-absent: absent:uart0)
//   hib-write-stuck         the hibernation module's write-complete stays low
//   time-never-valid        HIB_CAL_TIME's valid flag stays low
//   date-never-valid        HIB_CAL_DATE's valid flag stays low
//   calendar-tear-after=N   the calendar jumps to the next midnight right after
//                           the Nth read of HIB_CAL_DATE (1 if no N is given)
//   eeprom-power-loss=N[,TIME]  power is lost TIME (0 if not given) into the
//                           program time of the Nth EEPROM write: the board
//                           comes up again as at power-on with the write torn
//
// BLOCK is one of the board's blocks with a clock-gating bit, as the board
// names it in any case (uart0, GPION, hib). VALUE is, for every fault but the
// tear, the simulated time (counted from reset) at which the fault lifts,
// e.g. never-ready:gpion=2s; without it the fault lasts for ever.
// FUNCTION (the clock faults and the tear) is a function of the image whose
// calls tell what the program went on with: the note says what its first
// call that polled the register returned (the clock faults), or what the
// first call to return after the tear returned and what became of the
// struct tm its first argument points to (the tear). Without it the note
// is of the register reads alone.
//
// Each fault watches what the program does about it, and every stop report
// says so in one line: which poll gave up or waits on, with what result the
// program went on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sim_time.hpp"

namespace sim {

class Machine;

struct FaultRequest {
    enum class Kind {
        MainOscNeverReady,
        PllNeverLocks,
        NeverReady,
        Absent,
        HibWriteStuck,
        TimeNeverValid,
        DateNeverValid,
        CalendarTear,
        EepromPowerLoss,
        MainOscFails,
    };
    Kind kind = Kind::MainOscNeverReady;
    std::string block;                // never-ready, absent: the block as given
    std::optional<SimTime> lifts_at;  // nullopt: for ever
    unsigned reads = 1;               // calendar-tear-after: reads of HIB_CAL_DATE before the date changes
    unsigned writes = 1;              // eeprom-power-loss: the EEPROM write power is lost in
    SimTime into{0};                  // eeprom-power-loss: how far into that write
    std::string function;             // @FUNCTION: the image's function whose calls the note follows
    std::string text;                 // as given, e.g. "never-ready:gpion=2s"
};

// Throws std::invalid_argument with one line naming the problem: an unknown
// name, a block missing or not wanted, a value that is not a time (or not a
// count, for the tear). Whether the block exists is checked by Faults::apply.
FaultRequest parse_fault(std::string_view text);
// The faults' forms, e.g. for a help text: "mosc-never-ready, pll-never-locks, ...".
std::string fault_forms();

// The faults of one run, applied to one machine. They watch the program for
// as long as they live, which must not be longer than the machine.
class Faults {
public:
    // Throws std::invalid_argument if a fault is given twice.
    explicit Faults(std::vector<FaultRequest> requests = {});
    ~Faults();
    Faults(const Faults&) = delete;
    Faults& operator=(const Faults&) = delete;

    // Sets the board's controls and starts watching; from now on every stop
    // report of the machine carries notes(). Throws std::invalid_argument
    // for a block the board lacks or that has no ready bit, or a function
    // the image lacks. Once per Faults.
    void apply(Machine& machine);

    bool empty() const { return requests_.empty(); }
    const std::vector<FaultRequest>& requests() const { return requests_; }
    // One line per fault: what the program has done about it so far.
    std::vector<std::string> notes() const;

    class Watch;

private:
    std::vector<FaultRequest> requests_;
    std::vector<std::unique_ptr<Watch>> watches_;
    Machine* machine_ = nullptr;
    std::uint64_t notes_id_ = 0;
};

}  // namespace sim
