// Exceptions: faults and the exceptions an instruction raises, taken as the
// Cortex-M4 takes them (the eight-word frame, 8-byte alignment, EXC_RETURN,
// the vector fetch), the return from a handler, and the lockup of a fault
// that cannot be taken. On this board the configurable fault handlers stay
// disabled, so every fault escalates to HardFault.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/cpu.hpp"
#include "core/execution.hpp"
#include "core/stop.hpp"
#include "core/time_base.hpp"
#include "peripherals/system_control_space.hpp"

namespace sim {

class Exceptions {
public:
    Exceptions(Cpu& cpu, TimeBase& time, Execution& execution, SystemControlSpace& scs);

    // A fault with the fault status bits of its cause; the first fault of a
    // slice wins. The engine stops and the fault is taken between slices.
    void raise_fault(FaultInfo fault, std::uint32_t cfsr_bits);
    // An exception that is not a fault (an SVC), returning to `return_address`.
    void raise_exception(unsigned number, std::uint32_t return_address, FaultInfo why);
    // The engine found a return from a handler (a branch to EXC_RETURN).
    void raise_exception_return();
    // An access the core could not make, and a trap an instruction raised:
    // each becomes the fault or exception the processor takes for it.
    void raise_memory_fault(const MemoryFault& fault);
    void raise_trap(CpuTrap trap, std::uint32_t number);
    // The FPU is open to the program (CPACR); else a usage fault is raised
    // for the floating-point instruction at `address`.
    bool floating_point_allowed(std::uint32_t address);
    bool fpu_enabled() const { return scs_.fpu_enabled(); }

    // Takes the exception or return raised in the slice that just ended;
    // false (with the reason in `lockup`) when the core locks up instead.
    bool take_pending(std::string& lockup);

    const std::optional<FaultInfo>& last_fault() const { return last_fault_; }
    void reset();

private:
    struct PendingException {
        unsigned number = 0;
        std::array<std::uint32_t, 8> frame{};  // r0-r3, r12, lr, return address, xpsr
        FaultInfo fault;
        std::uint32_t cfsr_bits = 0;
    };

    void snapshot_frame(std::uint32_t return_address);
    bool enter(std::string& lockup);
    bool return_from_handler(std::string& lockup);

    Cpu& cpu_;
    TimeBase& time_;
    Execution& execution_;
    SystemControlSpace& scs_;
    PendingException pending_;
    bool exception_return_ = false;
    std::optional<FaultInfo> last_fault_;
};

}  // namespace sim
