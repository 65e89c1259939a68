// The Cortex-M4's system control space at 0xE000E000, as far as this board
// needs it: CPUID, the vector table offset, the coprocessor access control
// register (CPACR) that gates the FPU, and the fault status and address
// registers that the core fills when it takes a fault. The rest of the space
// (NVIC, SysTick, debug) reads 0 and ignores writes, noted as not modelled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "peripherals/register_table.hpp"

namespace sim {

class SystemControlSpace final : public RegisterModel<SystemControlSpace> {
public:
    // Offsets within the space.
    static constexpr std::uint32_t kCpuid = 0xD00;
    static constexpr std::uint32_t kVtor = 0xD08;
    static constexpr std::uint32_t kCfsr = 0xD28;  // configurable fault status
    static constexpr std::uint32_t kHfsr = 0xD2C;  // hard fault status
    static constexpr std::uint32_t kMmfar = 0xD34;
    static constexpr std::uint32_t kBfar = 0xD38;
    static constexpr std::uint32_t kCpacr = 0xD88;

    // Fault status bits the core sets.
    static constexpr std::uint32_t kCfsrPreciseBusError = 1u << 9;
    static constexpr std::uint32_t kCfsrBusFaultAddressValid = 1u << 15;
    static constexpr std::uint32_t kCfsrUndefinedInstruction = 1u << 16;
    static constexpr std::uint32_t kCfsrInvalidState = 1u << 17;
    static constexpr std::uint32_t kCfsrNoCoprocessor = 1u << 19;
    static constexpr std::uint32_t kHfsrForced = 1u << 30;

    SystemControlSpace();

    std::string_view name() const override { return "SCS"; }

    std::uint32_t vector_table() const { return stored(kVtor); }
    // Full or privileged access to both CP10 and CP11 (the FPU).
    bool fpu_enabled() const;
    // A fault escalated to HardFault, with the status bits of its cause.
    void record_fault(std::uint32_t cfsr_bits, std::optional<std::uint32_t> bus_address);

private:
    friend class RegisterModel<SystemControlSpace>;
    static const Register<SystemControlSpace> kRegisters[];

    GuestEventKind unlisted_kind() const override { return GuestEventKind::Unmodelled; }
};

}  // namespace sim
