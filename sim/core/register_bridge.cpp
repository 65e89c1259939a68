#include "core/register_bridge.hpp"

#include "board/memory_map.hpp"

namespace sim {

RegisterBridge::RegisterBridge(Cpu& cpu, Bus& bus, TimeBase& time, FastPaths& fast_paths, Exceptions& exceptions)
    : cpu_(cpu), bus_(bus), time_(time), fast_paths_(fast_paths), exceptions_(exceptions)
{
}

void RegisterBridge::map()
{
    for (const MemoryRegion& region : kMemoryRegions) {
        if (region.is_memory()) continue;
        spaces_.push_back(std::make_unique<Space>(Space{this, region.base}));
        cpu_.map_registers<Space, &Space::read, &Space::write>(region.base, region.size, *spaces_.back());
    }
}

std::uint32_t RegisterBridge::read(std::uint32_t address, unsigned size)
{
    const std::uint32_t pc = cpu_.reg(Reg::PC);
    fast_paths_.before_read(address, pc);
    const auto value = bus_.read(address, size, {time_.now(), pc});
    if (!value) {
        exceptions_.raise_fault({"bus fault", address, pc, "read: " + bus_.last_error()},
                                SystemControlSpace::kCfsrPreciseBusError);
        return 0;
    }
    fast_paths_.after_read(Bus::register_address(address), pc);
    return *value;
}

// A stop that a store's side effect asks for (a clock switch, a set-up the
// hardware cannot run) is left to the next instruction's hook: stopping the
// engine inside a store would make it issue the store again when it resumes.
void RegisterBridge::write(std::uint32_t address, unsigned size, std::uint32_t value)
{
    fast_paths_.after_write();
    const std::uint32_t pc = cpu_.reg(Reg::PC);
    if (!bus_.write(address, size, value, {time_.now(), pc})) {
        exceptions_.raise_fault({"bus fault", address, pc, "write: " + bus_.last_error()},
                                SystemControlSpace::kCfsrPreciseBusError);
    }
}

}  // namespace sim
