// What every register-level model of an on-chip block offers the bus.
//
// Models know nothing of the CPU emulator: the core routes each access to the
// model that owns the address, as an offset from the block's base, and passes
// the simulated time at which the access happens. A model answers an access it
// does not accept (an unimplemented offset, a block without clock) with a bus
// error, which the core turns into a fault as the processor would.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Simulated time since reset, in picoseconds (2^63 ps is about 106 days).
using SimTime = std::chrono::duration<std::int64_t, std::pico>;

// The system clock as the system-control block derives it from its registers.
class SystemClock {
public:
    virtual ~SystemClock() = default;
    virtual std::uint32_t system_clock_hz() const = 0;
};

class Peripheral {
public:
    virtual ~Peripheral() = default;

    // Short name used in traces and reports, e.g. "UART0".
    virtual std::string_view name() const = 0;
    virtual std::uint32_t base() const = 0;
    // Bytes of address space from base() that this block decodes (4 KiB for most).
    virtual std::uint32_t size() const { return 0x1000; }

    // 32-bit register access at a word-aligned offset. nullopt / false: bus error.
    virtual std::optional<std::uint32_t> read(std::uint32_t offset, SimTime now) = 0;
    virtual bool write(std::uint32_t offset, std::uint32_t value, SimTime now) = 0;

    // Name of the register at offset, e.g. "HIB_CONTROL"; empty if unnamed.
    virtual std::string register_name(std::uint32_t /*offset*/) const { return {}; }

    // Simulated time has moved on to `now`; models that produce output (a
    // transmit line, pin events) catch up to it. Called at least at the end of
    // every run slice and before every access to the model.
    virtual void advance(SimTime /*now*/) {}

    // The earliest future time at which the model changes state on its own
    // (a byte finishes, a flag rises), if any. Lets the core stop or skip to it.
    virtual std::optional<SimTime> next_event(SimTime /*now*/) const { return std::nullopt; }
};

}  // namespace sim
