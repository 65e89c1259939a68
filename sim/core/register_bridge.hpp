// The bridge between the core's register accesses and the bus: the engine
// hands every load and store in a register space (peripheral window, bit-band
// alias, system control space) to this unit, which places it at its
// instruction, lets the fast paths watch it, passes it to the bus and turns a
// bus error into the precise bus fault the processor would take.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/exceptions.hpp"
#include "core/execution.hpp"
#include "core/fast_paths.hpp"
#include "core/memory_layout.hpp"
#include "core/time_base.hpp"

namespace sim {

class RegisterBridge {
public:
    RegisterBridge(Cpu& cpu, Bus& bus, TimeBase& time, Execution& execution, FastPaths& fast_paths,
                   Exceptions& exceptions);
    RegisterBridge(const RegisterBridge&) = delete;
    RegisterBridge& operator=(const RegisterBridge&) = delete;

    // Maps every register space among `regions` on the core.
    void map(const std::vector<MemoryRegion>& regions);
    // Called after every register write the program makes while on (a
    // block's interrupt line may have changed with it).
    void after_write(std::function<void()> follower) { after_write_ = std::move(follower); }
    void follow_writes(bool on) { follow_writes_ = on; }

private:
    // One register space, as the engine reports offsets into it.
    struct Space {
        RegisterBridge* bridge;
        std::uint32_t base;
        std::uint32_t read(std::uint32_t offset, unsigned size) { return bridge->read(base + offset, size); }
        void write(std::uint32_t offset, unsigned size, std::uint32_t value)
        {
            bridge->write(base + offset, size, value);
        }
    };

    std::uint32_t read(std::uint32_t address, unsigned size);
    void write(std::uint32_t address, unsigned size, std::uint32_t value);
    void made(std::uint32_t pc, std::uint32_t value);
    bool privileged() const;

    Cpu& cpu_;
    Bus& bus_;
    TimeBase& time_;
    Execution& execution_;
    FastPaths& fast_paths_;
    Exceptions& exceptions_;
    std::vector<std::unique_ptr<Space>> spaces_;
    // The accesses the instruction at made_pc_ has made in its current run
    // (made_at_: the instruction count then), in case it must be run again.
    std::uint32_t made_pc_ = 0;
    std::uint64_t made_at_ = 0;
    std::vector<std::uint32_t> made_;
    std::function<void()> after_write_;
    bool follow_writes_ = false;
};

}  // namespace sim
