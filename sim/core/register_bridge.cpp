#include "core/register_bridge.hpp"

namespace sim {

RegisterBridge::RegisterBridge(Cpu& cpu, Bus& bus, TimeBase& time, Execution& execution, FastPaths& fast_paths,
                               Exceptions& exceptions)
    : cpu_(cpu), bus_(bus), time_(time), execution_(execution), fast_paths_(fast_paths), exceptions_(exceptions)
{
}

void RegisterBridge::map(const std::vector<MemoryRegion>& regions)
{
    for (const MemoryRegion& region : regions) {
        if (region.is_memory()) continue;
        spaces_.push_back(std::make_unique<Space>(Space{this, region.base}));
        cpu_.map_registers<Space, &Space::read, &Space::write>(region.base, region.size, *spaces_.back());
    }
}

// Handler mode always is; thread mode unless CONTROL.nPRIV is set.
bool RegisterBridge::privileged() const
{
    constexpr std::uint32_t kIpsr = 0x1FF;
    constexpr std::uint32_t kControlUnprivileged = 1;
    return (cpu_.reg(Reg::XPSR) & kIpsr) != 0 || (cpu_.reg(Reg::CONTROL) & kControlUnprivileged) == 0;
}

// An access the instruction makes after it faulted (the MPU refused it) is
// not passed on.
std::uint32_t RegisterBridge::read(std::uint32_t address, unsigned size)
{
    if (execution_.cause() == Execution::Cause::Exception) return 0;
    if (const auto replayed = execution_.replayed_access()) return *replayed;
    const std::uint32_t pc = execution_.locate_access(false, address);
    fast_paths_.before_read(address, pc);
    const auto value = bus_.read(address, size, {time_.now(), pc, privileged()});
    if (!value) {
        exceptions_.raise_fault({"bus fault", address, pc, "read: " + bus_.last_error()},
                                SystemControlSpace::kCfsrPreciseBusError);
        return 0;
    }
    fast_paths_.after_read(Bus::register_address(address), pc);
    made(pc, *value);
    return *value;
}

// A stop that a store's side effect asks for (a clock switch, a set-up the
// hardware cannot run) takes effect after the store's instruction: stopping
// the engine inside a store would make it issue the store again when it
// resumes.
void RegisterBridge::write(std::uint32_t address, unsigned size, std::uint32_t value)
{
    if (execution_.cause() == Execution::Cause::Exception) return;
    if (execution_.replayed_access()) return;
    fast_paths_.after_write();
    const std::uint32_t pc = execution_.locate_access(true, address);
    if (!bus_.write(address, size, value, {time_.now(), pc, privileged()})) {
        FaultInfo fault{"bus fault", address, pc, "write: " + bus_.last_error()};
        if (!exceptions_.store_buffered(address)) {
            exceptions_.raise_fault(std::move(fault), SystemControlSpace::kCfsrPreciseBusError);
            return;
        }
        // The store leaves through the write buffer and completes for the core.
        exceptions_.raise_buffered_store_fault(std::move(fault));
    }
    if (follow_writes_) after_write_();
    made(pc, value);
}

// Where no hook follows the instruction (block counting), a stop asked for by
// its access, or a budget a skipped poll loop used up, stops the engine now;
// the instruction is then run to its end again, its accesses answered as made.
// An access made while the engine is not running (a debugger's or a script's
// write between runs, the core's own stacking) is no instruction's: none is
// to be run again for it, least of all the one the pc stopped at.
void RegisterBridge::made(std::uint32_t pc, std::uint32_t value)
{
    if (!execution_.counts_blocks() || !execution_.engine_running()) return;
    if (pc != made_pc_ || execution_.instructions() != made_at_) made_.clear();
    made_pc_ = pc;
    made_at_ = execution_.instructions();
    made_.push_back(value);
    if (execution_.must_stop_after_access()) execution_.stop_after_instruction(pc, made_);
}

}  // namespace sim
