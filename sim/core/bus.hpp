// The peripheral bus: routes register accesses to the model that owns the
// address, resolves the bit-band alias, refuses accesses to blocks whose clock
// is gated off, records the register trace and watches for poll loops.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/machine.hpp"
#include "peripherals/peripheral.hpp"
#include "peripherals/system_control.hpp"

namespace sim {

// The run-mode clock-gating bit that must be set for a block to answer.
struct ClockGate {
    std::uint32_t class_offset;
    unsigned bit;
};

class Bus {
public:
    // What the core knows about the access being made.
    struct Context {
        SimTime now;
        std::uint32_t pc;
        std::uint64_t instructions;
    };

    explicit Bus(const SystemControl& system_control) : system_control_(system_control) {}

    void attach(Peripheral& peripheral, std::optional<ClockGate> gate = std::nullopt);

    // Accesses of 1, 2 or 4 bytes at any mapped register address (peripheral
    // window, bit-band alias, system control space). nullopt/false: bus error,
    // with the reason in last_error().
    std::optional<std::uint32_t> read(std::uint32_t address, unsigned size, const Context& context);
    bool write(std::uint32_t address, unsigned size, std::uint32_t value, const Context& context);
    const std::string& last_error() const { return last_error_; }

    Peripheral* owner(std::uint32_t address) const;
    std::string register_name(std::uint32_t address) const;
    void advance_all(SimTime now);
    std::vector<Peripheral*> peripherals() const;

    // Register trace.
    void set_trace(bool on) { trace_on_ = on; }
    void set_trace_filter(std::function<bool(std::uint32_t)> filter) { trace_filter_ = std::move(filter); }
    void set_trace_sink(std::function<void(const RegisterAccess&)> sink) { trace_sink_ = std::move(sink); }
    const std::vector<RegisterAccess>& trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }

    // The poll loop the core is in right now, if its latest register reads are
    // the same read from the same instruction, over and over, with no write.
    std::optional<PollLoop> current_poll_loop() const;
    // The core counted `times` more iterations of the poll loop without
    // running them; they count as repeats of the last read.
    void repeat_last_read(std::uint64_t times, std::uint64_t instructions);

private:
    struct Entry {
        Peripheral* peripheral = nullptr;
        std::optional<ClockGate> gate;
    };

    const Entry* find(std::uint32_t address) const;
    std::optional<std::uint32_t> read_word(std::uint32_t address, const Context& context);
    bool write_word(std::uint32_t address, std::uint32_t value, const Context& context);
    bool clock_running(const Entry& entry, std::uint32_t address);
    void record(const Context& context, std::uint32_t address, unsigned size, bool write,
                std::uint32_t value, bool bit_band, int bit);
    void note_read(std::uint32_t address, const Context& context);

    const SystemControl& system_control_;
    std::array<Entry, 256> window_{};  // 4 KiB pages of 0x40000000-0x400FFFFF
    std::vector<Entry> others_;        // blocks outside the peripheral window
    std::string last_error_;

    bool trace_on_ = false;
    std::function<bool(std::uint32_t)> trace_filter_;
    std::function<void(const RegisterAccess&)> trace_sink_;
    std::vector<RegisterAccess> trace_;

    struct PollState {
        std::uint32_t pc = 0;
        std::uint32_t address = 0;
        std::uint64_t instructions = 0;
        std::uint64_t streak = 0;
    } poll_;
};

}  // namespace sim
