#include "harness/function_call.hpp"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {

constexpr std::uint32_t kThumbBit = 1;
constexpr std::size_t kRegisterArguments = 4;

// Where a call returns to: an address near the end of the ROM region that no
// code of the ROM stand-in uses; the core stops before executing it.
std::uint32_t return_address(const Machine& machine)
{
    const AddressSpan rom = machine.layout().rom;
    return rom.base + rom.size - 0x10;
}

// The arguments past the fourth go on the stack, the first of them at the
// lowest address, the stack pointer 8-byte aligned as the AAPCS asks.
std::uint32_t push_stack_arguments(Machine& machine, const std::vector<std::uint32_t>& args)
{
    std::uint32_t sp = machine.reg(Reg::SP) & ~7u;
    if (args.size() <= kRegisterArguments) return sp;
    sp = (sp - 4 * static_cast<std::uint32_t>(args.size() - kRegisterArguments)) & ~7u;
    for (std::size_t i = kRegisterArguments; i < args.size(); ++i) {
        machine.write32(sp + 4 * static_cast<std::uint32_t>(i - kRegisterArguments), args[i]);
    }
    return sp;
}

}  // namespace

CallResult call_function(Machine& machine, std::uint32_t address, const std::vector<std::uint32_t>& args,
                         std::optional<SimTime> limit)
{
    const Machine::CoreRegisters saved = machine.core_registers();
    const std::uint32_t back = return_address(machine);

    const std::uint32_t sp = push_stack_arguments(machine, args);
    constexpr Reg kArgs[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3};
    for (std::size_t i = 0; i < std::min(std::size(kArgs), args.size()); ++i) machine.set_reg(kArgs[i], args[i]);
    machine.set_reg(Reg::SP, sp);
    machine.set_reg(Reg::LR, back | kThumbBit);
    machine.set_reg(Reg::PC, address & ~kThumbBit);

    const std::uint64_t instructions_before = machine.instructions();
    const std::uint64_t cycles_before = machine.cycles();
    Machine::RunLimits limits;
    limits.until_address = back;
    if (limit) limits.max_time = machine.now() + *limit;
    StopInfo stop = machine.run(limits);
    if (stop.reason == StopReason::ReachedAddress) stop.reason = StopReason::Returned;
    CallResult result{machine.reg(Reg::R0), machine.instructions() - instructions_before,
                      machine.cycles() - cycles_before, std::move(stop)};

    machine.set_core_registers(saved);
    return result;
}

}  // namespace sim
