// The peripheral bus: routes register accesses to the model that owns the
// address, resolves the bit-band alias, refuses accesses to blocks whose clock
// is gated off or that are not ready yet, and records the register trace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock_gates.hpp"
#include "core/memory_layout.hpp"
#include "core/peripheral.hpp"
#include "core/signal.hpp"
#include "core/trace.hpp"

namespace sim {

class Bus {
public:
    // What the core knows about the access being made.
    struct Context {
        SimTime now;
        std::uint32_t pc;
        bool privileged = true;  // the core's privilege (a debugger's access always is)
    };

    // `window`: the peripheral window, looked up by 4 KiB page; blocks
    // elsewhere (the system control space) are found by a search. `gates`
    // says which gated blocks are clocked and ready.
    Bus(AddressSpan window, const ClockGates& gates);

    // The block answers at [base, base + size()); with a gate, only while its
    // run-mode clock is on and the block reports ready (the same bit of the
    // ready bank).
    void attach(Peripheral& peripheral, std::uint32_t base, std::optional<PeripheralId> gate = std::nullopt);

    // Accesses of 1, 2 or 4 bytes at any mapped register address (peripheral
    // window, bit-band alias, system control space). nullopt/false: bus error,
    // with the reason in last_error().
    std::optional<std::uint32_t> read(std::uint32_t address, unsigned size, const Context& context);
    bool write(std::uint32_t address, unsigned size, std::uint32_t value, const Context& context);
    const std::string& last_error() const { return last_error_; }
    // The instruction that makes the read in progress (for a model's
    // followers, which see the core only through the machine).
    std::uint32_t access_pc() const { return access_pc_; }
    // The instruction whose access (read or write) the bus answers now, if
    // one is: where the engine's pc may still be that of the block's start.
    std::optional<std::uint32_t> pc_in_access() const { return pc_in_access_; }
    // A debugger's look at the register at `address` (a word, or a bit-band
    // alias word): what the block answers, as a read from the debug port
    // does, but neither traced nor noted in the guest log. nullopt where the
    // bus refuses it (no block there, a block not clocked or not ready).
    std::optional<std::uint32_t> debug_read(std::uint32_t address, SimTime now);
    // What a read of `size` bytes at `address` would return, without a read's
    // side effects, where the model can tell.
    std::optional<std::uint32_t> peek(std::uint32_t address, unsigned size) const;

    // The register an access reaches: the aliased register for a bit-band
    // address, the aligned word otherwise.
    static std::uint32_t register_address(std::uint32_t address);
    Peripheral* owner(std::uint32_t address) const;
    std::optional<std::uint32_t> base_of(const Peripheral& peripheral) const;
    // "UART0.UART_FLAGS", or "UART0.+0x044" for an unnamed offset.
    std::string register_name(std::uint32_t address) const;
    // "UART_FLAGS": the block's own name for the register, else the full name.
    std::string register_name_in_block(std::uint32_t address) const;
    void advance_all(SimTime now);
    const std::vector<Peripheral*>& peripherals() const { return peripherals_; }

    // Register trace.
    void set_trace(bool on) { trace_on_ = on; }
    void set_trace_filter(std::function<bool(std::uint32_t)> filter) { trace_filter_ = std::move(filter); }
    void set_trace_sink(std::function<void(const RegisterAccess&)> sink) { trace_sink_ = std::move(sink); }
    const std::vector<RegisterAccess>& trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }

    // Watches: each is called for every access the program makes, whether
    // the trace is on or not, e.g. to follow what a program does about a
    // fault. The id removes it again.
    using Watches = Followers<void, RegisterAccess>;
    Watches::Id add_watch(Watches::Slot watch) { return watches_.add(std::move(watch)); }
    void remove_watch(Watches::Id id) { watches_.remove(id); }

private:
    struct Entry {
        Peripheral* peripheral = nullptr;
        std::uint32_t base = 0;
        std::optional<PeripheralId> gate;
    };

    const Entry* find(std::uint32_t address) const;
    std::optional<std::uint32_t> read_word(std::uint32_t address, const Context& context);
    void name_hole_behind_alias(std::uint32_t alias, std::uint32_t reg);
    bool write_word(std::uint32_t address, std::uint32_t value, std::uint32_t lanes, const Context& context);
    bool block_ready(const Entry& entry, std::uint32_t address, SimTime now);
    bool privilege_allows(const Entry& entry, std::uint32_t address, bool write, const Context& context);
    std::string refusal(const Entry& entry, std::uint64_t reports_before, std::string_view what,
                        std::uint32_t address) const;
    void record(const Context& context, std::uint32_t address, unsigned size, bool write,
                std::uint32_t value, bool bit_band, int bit);

    AddressSpan window_range_;
    const ClockGates& gates_;
    std::vector<Entry> window_;        // 4 KiB pages of the peripheral window
    std::vector<Entry> others_;        // blocks outside the peripheral window
    std::vector<Entry> entries_;       // every block, in the order attached
    std::vector<Peripheral*> peripherals_;
    std::string last_error_;
    std::uint32_t access_pc_ = 0;
    std::optional<std::uint32_t> pc_in_access_;
    // Holds pc_in_access_ for the length of one access.
    class AccessInProgress {
    public:
        AccessInProgress(Bus& bus, std::uint32_t pc) : bus_(bus) { bus_.pc_in_access_ = pc; }
        ~AccessInProgress() { bus_.pc_in_access_.reset(); }
        AccessInProgress(const AccessInProgress&) = delete;
        AccessInProgress& operator=(const AccessInProgress&) = delete;

    private:
        Bus& bus_;
    };

    bool trace_on_ = false;
    std::function<bool(std::uint32_t)> trace_filter_;
    std::function<void(const RegisterAccess&)> trace_sink_;
    std::vector<RegisterAccess> trace_;
    Watches watches_;
};

}  // namespace sim
