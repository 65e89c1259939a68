// The Cortex-M4's system control space at 0xE000E000, as far as this board
// needs it: CPUID, the vector table offset, the coprocessor access control
// register (CPACR) that gates the FPU, and the fault status and address
// registers that the core fills when it takes a fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "peripherals/peripheral.hpp"

namespace sim {

class SystemControlSpace final : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xE000E000;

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

    std::string_view name() const override { return "SCS"; }
    std::uint32_t base() const override { return kBase; }
    std::optional<std::uint32_t> read(std::uint32_t offset, SimTime now) override;
    bool write(std::uint32_t offset, std::uint32_t value, SimTime now) override;
    std::string register_name(std::uint32_t offset) const override;

    void reset();
    std::uint32_t vector_table() const { return vtor_; }
    // Full or privileged access to both CP10 and CP11 (the FPU).
    bool fpu_enabled() const { return ((cpacr_ >> 20) & 0x3) != 0 && ((cpacr_ >> 22) & 0x3) != 0; }
    // A fault escalated to HardFault, with the status bits of its cause.
    void record_fault(std::uint32_t cfsr_bits, std::optional<std::uint32_t> bus_address);

private:
    std::uint32_t vtor_ = 0;
    std::uint32_t cpacr_ = 0;
    std::uint32_t cfsr_ = 0;
    std::uint32_t hfsr_ = 0;
    std::uint32_t bfar_ = 0;
};

}  // namespace sim
