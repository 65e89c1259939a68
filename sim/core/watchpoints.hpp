// Watchpoints, as a debugger's data watchpoints: a run stops after the load
// or store of the program that touches a watched range (SRAM, flash, ROM or a
// register), with the address, the kind of access and, for a store, the old
// and the new value. While any is set, a memory hook sees every access the
// program makes and every instruction is hooked, so that the run stops right
// after the instruction that made it; with none set, neither costs anything.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/execution.hpp"
#include "core/fast_paths.hpp"
#include "core/stop.hpp"

namespace sim {

class Watchpoints {
public:
    Watchpoints(Cpu& cpu, Execution& execution, FastPaths& fast_paths, Bus& bus, std::vector<MemoryRegion> regions);
    ~Watchpoints();
    Watchpoints(const Watchpoints&) = delete;
    Watchpoints& operator=(const Watchpoints&) = delete;

    // Watches [address, address + length) for the accesses of `kind`.
    void add(std::uint32_t address, std::uint32_t length, WatchKind kind);
    // false if no such watchpoint was set.
    bool remove(std::uint32_t address, std::uint32_t length, WatchKind kind);
    bool empty() const { return watches_.empty() && program_watches_.empty(); }

    // The watchpoints the program sets itself (the DWT's comparators), in
    // place of those it set before. A hit calls `hit(comparator)`: true when
    // the program takes it (its DebugMonitor exception), else the run stops
    // as at a debugger's watchpoint.
    struct ProgramWatch {
        unsigned comparator;
        std::uint32_t address;
        std::uint32_t length;
        WatchKind kind;
    };
    void set_program_watches(std::vector<ProgramWatch> watches, std::function<bool(unsigned)> hit);

    // The access that stopped the run, once.
    std::optional<WatchHit> take_hit();

private:
    struct Watch {
        std::uint32_t address;
        std::uint32_t length;
        WatchKind kind;
        bool operator==(const Watch&) const = default;
    };

    void on_access(bool store, std::uint32_t address, unsigned size, std::uint32_t value);
    bool program_watch_stops(bool store, std::uint32_t address, unsigned size);
    void stop_at(bool store, std::uint32_t address, unsigned size, std::uint32_t value);
    std::optional<std::uint32_t> old_value(std::uint32_t address, unsigned size) const;
    void watches_changed();

    Cpu& cpu_;
    Execution& execution_;
    FastPaths& fast_paths_;
    Bus& bus_;
    std::vector<MemoryRegion> regions_;
    std::vector<Watch> watches_;
    std::vector<ProgramWatch> program_watches_;
    std::function<bool(unsigned)> program_hit_;
    std::optional<Cpu::HookId> hook_;
    std::optional<WatchHit> hit_;
};

}  // namespace sim
