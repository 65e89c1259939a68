// The MPU's checks of the program's loads and stores. While the MPU is off
// nothing is hooked and checking costs nothing; while it is on, a memory
// hook sees every data access and asks the MPU about its first and last
// byte, with the privilege of the code making it (handler mode, or thread
// mode with CONTROL.nPRIV clear). A refused access is a MemManage fault
// (DACCVIOL with MMFAR) at its instruction, which does not complete: a
// store the engine has already let through is undone before the fault is
// taken, and a register access is not passed to its block.
//
// Instruction fetches (IACCVIOL, XN) and the exception frame's stacking and
// unstacking (MSTKERR, MUNSTKERR) are not checked against the regions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/cpu.hpp"
#include "core/exceptions.hpp"
#include "core/execution.hpp"
#include "core/memory_protection_unit.hpp"

namespace sim {

class MemoryProtection {
public:
    MemoryProtection(Cpu& cpu, Execution& execution, Exceptions& exceptions, MemoryProtectionUnit& mpu);
    ~MemoryProtection();
    MemoryProtection(const MemoryProtection&) = delete;
    MemoryProtection& operator=(const MemoryProtection&) = delete;

    // The refused store's bytes back as they were; called before its fault is taken.
    void undo_refused_store();

private:
    void follow_mpu();
    void on_access(bool store, std::uint32_t address, unsigned size, std::uint32_t value);
    MemoryProtectionUnit::Request access_of(bool store) const;

    Cpu& cpu_;
    Execution& execution_;
    Exceptions& exceptions_;
    MemoryProtectionUnit& mpu_;
    std::optional<Cpu::HookId> hook_;
    struct Undo {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<Undo> undo_;
};

}  // namespace sim
