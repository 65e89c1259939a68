// The test harness: the built firmware image on the simulated board, driven by
// symbol name. Tests load an image, run it from reset to a symbol, a cycle
// count or a time, call single functions of the image with AAPCS arguments,
// place strings and buffers in SRAM and read back memory, registers, the
// register trace and the ROM call log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/machine.hpp"

namespace sim {

class Harness {
public:
    // The firmware image of this build.
    static std::filesystem::path default_image();

    explicit Harness(MachineConfig config = {});
    explicit Harness(const std::filesystem::path& image, MachineConfig config = {});

    Machine& machine() { return *machine_; }
    const Image& image() const { return machine_->firmware(); }

    // Address of a function or variable by plain name (functions without the
    // Thumb bit). Throws std::invalid_argument if the image has no such symbol.
    std::uint32_t symbol(std::string_view name) const;

    // Runs from the current state.
    StopInfo run_until(std::string_view symbol, SimTime limit = std::chrono::seconds(60));
    StopInfo run_until_address(std::uint32_t address, SimTime limit = std::chrono::seconds(60));
    StopInfo run_for(SimTime duration);            // relative to now
    StopInfo run_until_time(SimTime time);         // absolute
    StopInfo run_cycles(std::uint64_t cycles);     // relative to now

    // Calls a function of the image by name; variadic functions take their
    // arguments the same way. Scratch memory placed before the call stays valid.
    Machine::CallResult call(std::string_view function, std::initializer_list<std::uint32_t> args,
                             SimTime limit = std::chrono::seconds(10));
    Machine::CallResult call(std::string_view function, const std::vector<std::uint32_t>& args,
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

private:
    std::unique_ptr<Machine> machine_;
    std::uint32_t scratch_next_;
};

}  // namespace sim
