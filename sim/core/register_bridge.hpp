// The bridge between the core's register accesses and the bus: the engine
// hands every load and store in a register space (peripheral window, bit-band
// alias, system control space) to this unit, which lets the fast paths watch
// it, passes it to the bus and turns a bus error into the precise bus fault
// the processor would take.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/exceptions.hpp"
#include "core/execution.hpp"
#include "core/fast_paths.hpp"
#include "core/time_base.hpp"

namespace sim {

class RegisterBridge {
public:
    RegisterBridge(Cpu& cpu, Bus& bus, TimeBase& time, FastPaths& fast_paths, Exceptions& exceptions);
    RegisterBridge(const RegisterBridge&) = delete;
    RegisterBridge& operator=(const RegisterBridge&) = delete;

    // Maps every register space of the memory map on the core.
    void map();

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

    Cpu& cpu_;
    Bus& bus_;
    TimeBase& time_;
    FastPaths& fast_paths_;
    Exceptions& exceptions_;
    std::vector<std::unique_ptr<Space>> spaces_;
};

}  // namespace sim
