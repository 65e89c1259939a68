// What every register-level model of an on-chip block offers the board.
//
// Models know nothing of the CPU emulator nor of where they sit in the
// address space: the board routes each access to the model that owns the
// address, as an offset into the block, and passes the simulated time at which
// the access happens. A model answers an access it does not accept with a bus
// error, which the core turns into a fault as the processor would. What the
// program does wrong, and what the model does not model, goes to the guest log
// the board attaches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/guest_log.hpp"
#include "core/model_state.hpp"
#include "core/sim_time.hpp"

namespace sim {

class Peripheral : public SavesState {
public:
    Peripheral() = default;
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    // Short name used in traces and reports, e.g. "UART0".
    virtual std::string_view name() const = 0;
    // For a block on the private peripheral bus: whether an unprivileged
    // access to `offset` is let through (the architecture faults most).
    virtual bool unprivileged_allowed(std::uint32_t /*offset*/, bool /*write*/) const { return false; }
    // Bytes of address space this block decodes (4 KiB for most).
    virtual std::uint32_t size() const { return 0x1000; }

    // 32-bit register access at a word-aligned offset. nullopt / false: bus error.
    virtual std::optional<std::uint32_t> read(std::uint32_t offset, SimTime now) = 0;
    virtual bool write(std::uint32_t offset, std::uint32_t value, SimTime now) = 0;
    // A byte or halfword store: only the byte lanes set in `lanes` (0xFF,
    // 0xFF00, ...) of the word at `offset` are written, with `value` in
    // place in them; the bus makes no read first.
    virtual bool write_lanes(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now) = 0;
    // A debugger's read: what a read returns now, without the side effects
    // a read of the program has (a FIFO popped, a flag cleared).
    virtual std::optional<std::uint32_t> debug_read(std::uint32_t offset, SimTime now) = 0;

    // The register's value as a read would return it, without a read's side
    // effects (for a debugger's look); nullopt where only a read can tell.
    virtual std::optional<std::uint32_t> peek(std::uint32_t /*offset*/) const { return std::nullopt; }

    // Name of the register at offset, e.g. "HIB_CONTROL"; empty if unnamed.
    virtual std::string register_name(std::uint32_t /*offset*/) const { return {}; }

    // Back to the state the block has after a power-on reset. Test and
    // scenario settings (delays, faults held on) are not registers: they stay.
    virtual void reset() = 0;
    // save() and restore(): the block's state (SavesState), for a snapshot;
    // restored into a block built the same way, it answers as the saved one did.

    // Simulated time has moved on to `now`; models that produce output (a
    // transmit line, pin events) catch up to it. Called at least at the end of
    // every run slice and before every access to the model.
    virtual void advance(SimTime /*now*/) {}

    // The earliest future time at which the model changes state on its own
    // (a byte finishes, a flag rises), if any. Lets the core stop or skip to it.
    virtual std::optional<SimTime> next_event(SimTime /*now*/) const { return std::nullopt; }

    // When what the block holds for its output line has all left, at the
    // settings in force (a UART's transmit FIFO and the frame on the line);
    // nullopt when nothing is on its way out by itself.
    virtual std::optional<SimTime> sending_until(SimTime /*now*/) const { return std::nullopt; }

    // The level of the block's interrupt output `output` (0 for a block with
    // one) towards the interrupt controller: its masked interrupt status is
    // not 0. The board says which line of the controller each output drives.
    virtual bool interrupt_asserted(unsigned /*output*/) const { return false; }
    // When the output may next rise by itself, if it may: where the core
    // looks at the interrupt next. By default the block's next event of any
    // kind; a block whose count changes on every tick (a timer) says when
    // its output's next interrupt comes instead.
    virtual std::optional<SimTime> next_interrupt_event(unsigned /*output*/, SimTime now) const
    {
        return next_event(now);
    }
    // The output's name in reports: "TIMER0A" for a timer's output 0; the
    // block's name by default.
    virtual std::string interrupt_output_name(unsigned /*output*/) const { return std::string(name()); }

    // Where misuse and unmodelled behaviour are reported; a model on its own
    // (as in a unit test) keeps a log of its own.
    void attach_log(GuestLog& log) { log_ = &log; }
    GuestLog& log() const { return *log_; }

private:
    GuestLog own_log_;
    GuestLog* log_ = &own_log_;
};

}  // namespace sim
