// The board as a script drives it, below the Python module and free of it:
// what a boardsim.Board does, in C++ types, so that the module only converts
// Python values, and tests and a fuzzer reach every path a script can.
//
// - Everything a script gives is checked before it is used or allocated
//   for: places, names, ranges, times, patterns.
// - One thread at a time: a run lets go of the script's interpreter, and a
//   call from another thread while it is in progress is refused
//   (BoardBusy) rather than let two threads into one engine. Different
//   boards run on different threads in parallel.
// - What the image says (its symbols, its line table for coverage) is read
//   at construction: a file replaced afterwards changes nothing.
// - Outputs go through the command line's safe path (cli/outputs.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "coverage/line_table.hpp"
#include "harness/harness.hpp"

namespace sim {

// An address or a name: a symbol of the image, or a block's register.
using Place = std::variant<std::uint32_t, std::string>;

// A run that did not get where the caller asked it to go.
class RunFailure : public std::runtime_error {
public:
    RunFailure(const std::string& message, StopInfo stop) : std::runtime_error(message), stop_(std::move(stop)) {}
    const StopInfo& stop() const { return stop_; }
    bool timed_out() const { return stop_.reason == StopReason::TimeLimit; }

private:
    StopInfo stop_;
};

// A board asked for something while a run on another thread has it.
class BoardBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One register access of the trace, with the names a person reads.
struct TracedAccess {
    RegisterAccess access;
    std::string register_name;
    std::string where;
};

struct LoggedRomCall {
    RomCall call;
    std::string name;
    std::string from;
};

// "stopped: core locked up at FaultISR (last fault: ...)": the report's
// first line with what explains it, for an exception's message.
std::string stop_summary(const StopInfo& stop);

class ScriptBoard {
public:
    struct Settings {
        std::vector<std::string> faults;  // as --fault takes them
        bool execute_all = false;
        bool strict = false;
        bool coverage = false;
        std::optional<std::string> board;  // a board file (.dts or .dtb) instead of the built-in board
        std::optional<std::string> eeprom;  // the file that keeps the EEPROM (--eeprom)
        std::optional<std::string> flash;   // the file that keeps the flash (--flash)
    };
    // How a run is made: the Python module lets go of its interpreter
    // around it. By default the run is called as it is.
    using RunWrapper = std::function<void(const std::function<void()>&)>;

    // Throws ImageError, std::invalid_argument (a fault), std::runtime_error
    // (coverage of an image without debug information).
    ScriptBoard(const std::optional<std::string>& image, const Settings& settings);
    ~ScriptBoard();
    ScriptBoard(const ScriptBoard&) = delete;
    ScriptBoard& operator=(const ScriptBoard&) = delete;

    void set_run_wrapper(RunWrapper wrapper) { run_wrapper_ = std::move(wrapper); }
    // Asked between the slices of a run: true stops it (Ctrl-C in a script).
    void stop_when(std::function<bool()> asked);
    const std::string& image() const { return image_; }

    // Runs; RunFailure when a run does not get where it was asked to.
    StopInfo run_for(SimTime duration);
    StopInfo run_until(const Place& place, SimTime within);
    std::string run_until_console(const std::string& pattern, SimTime within);
    std::uint32_t call(const std::string& function, const std::vector<std::uint32_t>& args, SimTime within);
    void reset();

    SimTime now();
    std::uint64_t cycles();
    std::uint64_t instructions();
    std::uint32_t system_clock();

    std::uint32_t symbol(const std::string& name);
    std::uint32_t read32(const Place& place);
    void write32(const Place& place, std::uint32_t value);
    std::vector<std::uint8_t> read_memory(const Place& place, std::uint64_t size);
    void write_memory(const Place& place, std::span<const std::uint8_t> bytes);
    std::uint32_t reg(const std::string& name);
    void set_reg(const std::string& name, std::uint32_t value);
    std::uint32_t read_register(const Place& place);
    void write_register(const Place& place, std::uint32_t value);
    std::uint32_t place_string(const std::string& text);
    std::uint32_t place_bytes(std::span<const std::uint8_t> bytes);
    std::uint32_t allocate(std::uint64_t size);

    std::string transmitted(unsigned uart);
    // What an ITM stimulus port received since power-on.
    std::string itm(unsigned port);
    void receive(const std::string& bytes, unsigned uart);
    // A faulty byte on a UART's receive line, after what was given before:
    // "framing" or "parity" (with its byte) or "break".
    void receive_fault(const std::string& fault, std::uint8_t byte, unsigned uart);
    // A controller outside the chip on I2C `bus`: writes `write`, then reads
    // `read` bytes (a repeated START between), the program's slave the
    // target; runs the board until the transfer has ended. Whether the slave
    // acknowledged its address, and the bytes read. Throws RunFailure when
    // it has not ended within `within`, std::invalid_argument for bad input.
    std::pair<bool, std::string> i2c_transfer(unsigned bus, std::uint32_t address, const std::string& write,
                                              std::size_t read, std::uint32_t hz, SimTime within);
    // A chip's value ("sensor.celsius") from now on, or from a later time.
    void set_chip_value(const std::string& target, double value, std::optional<SimTime> at);
    // Input events (core/input_events.hpp), one a line in time order, each
    // at its time from reset, none before now.
    void input(const std::string& events);
    // A button of the board by its label, pressed or released, and a pin
    // ("PJ0") driven to a level or let go (nullopt): now (shown at once) or
    // at a later time.
    void press(const std::string& button, bool pressed, std::optional<SimTime> at);
    void drive_pin(const std::string& pin, std::optional<bool> level, std::optional<SimTime> at);
    // The state of every block of the board (harness/block_state.hpp); a
    // record that does not fit the board is a StateError.
    std::vector<std::uint8_t> save_blocks();
    void restore_blocks(std::span<const std::uint8_t> record);
    // Each LED of the board by its label: lit or not (honouring active-low).
    std::vector<std::pair<std::string, bool>> leds();
    bool pin(const std::string& name);

    void trace(bool on, const std::optional<std::vector<std::string>>& blocks);
    std::vector<TracedAccess> traced();
    void clear_trace();
    std::vector<LoggedRomCall> rom_calls();
    void clear_rom_calls();
    std::vector<std::string> fault_notes();
    std::string coverage_tracefile(const std::optional<std::string>& test_name);
    // Throws boardsim::OutputError (one line) for a place that cannot or must
    // not be written: the image, a directory, a failed write.
    void write_coverage(const std::string& path, const std::optional<std::string>& test_name);

private:
    Harness& harness();  // throws BoardBusy while a run has the board
    Machine& machine() { return harness().machine(); }
    std::uint32_t address_of(const Place& place);
    std::uint32_t register_address(const Place& place);
    const Peripheral* block_named(const std::string& name);
    template <class Run>
    auto exclusive(Run&& run);

    std::string image_;
    std::unique_ptr<Harness> harness_;
    std::optional<LineTable> lines_;  // with coverage: read with the image
    RunWrapper run_wrapper_;
    std::atomic<bool> running_{false};
};

}  // namespace sim
