// The test harness: the built firmware image on the simulated board, driven by
// symbol name. Tests load an image, with faults of the board if they like,
// run it from reset to a symbol, a cycle count, a time or a console line,
// call single functions of the image with AAPCS arguments, place strings and
// buffers in SRAM and read back memory, registers, the register trace, the
// ROM call log and which lines of the image ran.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/faults.hpp"
#include "harness/function_call.hpp"
#include "machine/machine.hpp"

namespace sim {

class Harness {
public:
    // The firmware image of this build.
    static std::filesystem::path default_image();

    explicit Harness(MachineConfig config = {});
    // Throws ImageError for an image it cannot load, std::invalid_argument
    // for faults it cannot apply.
    explicit Harness(const std::filesystem::path& image, MachineConfig config = {},
                     std::vector<FaultRequest> faults = {});

    Machine& machine() { return *machine_; }
    const Image& image() const { return machine_->firmware(); }

    // Address of a function or variable by plain name (functions without the
    // Thumb bit). Throws std::invalid_argument if the image has no such symbol.
    std::uint32_t symbol(std::string_view name) const;

    // Asked between the slices of every run below (every 100 ms of simulated
    // time): true stops the run (StopReason::Interrupted), e.g. on Ctrl-C in
    // a script. Calls are not sliced.
    void stop_when(std::function<bool()> asked) { stop_asked_ = std::move(asked); }

    // Runs from the current state.
    StopInfo run_until(std::string_view symbol, SimTime limit = std::chrono::seconds(60));
    StopInfo run_until_address(std::uint32_t address, SimTime limit = std::chrono::seconds(60));
    StopInfo run_for(SimTime duration);            // relative to now
    StopInfo run_until_time(SimTime time);         // absolute
    StopInfo run_cycles(std::uint64_t cycles);     // relative to now

    // Runs until the console (UART0), as a terminal shows it, has a line
    // that matches `pattern` (a regular expression as ConsolePattern takes
    // it, searched in the line), for `within` of simulated time at most. The
    // console is looked at every 10 ms of simulated time, so the run may go that far
    // past the match. Each wait looks at what the console showed since the
    // previous wait ended (from reset for the first). Throws
    // std::invalid_argument for a pattern that is not a regular expression.
    struct ConsoleWait {
        bool met = false;
        std::string line;     // met: the console line that matched
        SimTime shown_at{0};  // met: when it showed
        std::string failure;  // not met: one line, naming the last console line
        StopInfo stop;        // reason ExpectationsMet when met
    };
    ConsoleWait run_until_console(const std::string& pattern, SimTime within = std::chrono::seconds(10));

    // Calls a function of the image by name; variadic functions take their
    // arguments the same way. Scratch memory placed before the call stays valid.
    CallResult call(std::string_view function, std::initializer_list<std::uint32_t> args,
                             SimTime limit = std::chrono::seconds(10));
    CallResult call(std::string_view function, const std::vector<std::uint32_t>& args,
                             SimTime limit = std::chrono::seconds(10));

    // Scratch SRAM, far above the firmware's statics; each call returns a new
    // 8-byte aligned block.
    std::uint32_t place_string(std::string_view text);  // NUL-terminated
    std::uint32_t place_bytes(std::span<const std::uint8_t> bytes);
    std::uint32_t allocate(std::size_t size);            // zero-filled

    std::uint32_t read32(std::uint32_t address) const { return machine_->read32(address); }
    void write32(std::uint32_t address, std::uint32_t value) { machine_->write32(address, value); }
    std::vector<std::uint8_t> read_bytes(std::uint32_t address, std::size_t size) const {
        return machine_->read_memory(address, size);
    }
    std::uint32_t read32(std::string_view symbol_name) const { return read32(symbol(symbol_name)); }

    std::uint32_t reg(Reg r) const { return machine_->reg(r); }
    void set_reg(Reg r, std::uint32_t value) { machine_->set_reg(r, value); }
    // A core register by the name gdb gives it ("r0", "sp", "pc", "xpsr",
    // "s0", "fpscr", "msp", "control", in any case). Throws
    // std::invalid_argument for another name.
    static Reg register_named(std::string_view name);
    // The address of a block's register by its name: "UART0.UART_FLAGS", or
    // "HIB_CONTROL" where one block alone has it (any case). Throws
    // std::invalid_argument naming what is missing or ambiguous.
    std::uint32_t register_address(std::string_view name);

    // Register trace: on/off and the accesses recorded so far.
    void trace(bool on) { machine_->set_trace(on); }
    const std::vector<RegisterAccess>& traced() const { return machine_->trace(); }
    void clear_trace() { machine_->clear_trace(); }

    // Drives pin `pin` of GPIO port `port` from outside to `level` from now
    // on (nullopt lets it go); a software output of the port wins over it.
    void drive_pin(char port, unsigned pin, std::optional<bool> level)
    {
        machine_->gpio(port).drive_input(pin, level, machine_->now());
    }

    // Everything UART0 has put on its transmit line so far, as bytes.
    std::string console() const;

    // Coverage: from now on which instructions of the image run (kept across
    // resets), and the lcov tracefile of its source lines and functions so
    // far. The tracefile needs an ELF image with debug information (else
    // std::runtime_error, one line).
    void record_coverage() { machine_->record_coverage(); }
    std::string coverage_tracefile(std::string_view test_name) const;

    const Faults& faults() const { return *faults_; }

private:
    std::filesystem::path image_path_;
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Faults> faults_;  // after the machine: they watch it, so they go first
    std::uint32_t scratch_next_;
    std::size_t console_seen_ = 0;  // console bytes a console wait has taken
    std::function<bool()> stop_asked_;

    Machine::RunLimits limits() const;
    AddressSpan scratch_span() const;
};

}  // namespace sim
