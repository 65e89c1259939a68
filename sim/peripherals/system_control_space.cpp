#include "peripherals/system_control_space.hpp"

namespace sim {

namespace {
constexpr std::uint32_t kCpuidCortexM4r0p1 = 0x410FC241;
constexpr std::uint32_t kCpacrWritable = 0x00F00000;  // only CP10 and CP11 exist
}  // namespace

// FPU access is denied until the start-up grants it.
const Register<SystemControlSpace> SystemControlSpace::kRegisters[] = {
    {.offset = kCpuid, .name = "CPUID", .reset = kCpuidCortexM4r0p1, .access = Access::ReadOnly},
    {.offset = kVtor, .name = "VTOR", .writable = 0xFFFFFC00},
    {.offset = kCfsr, .name = "CFSR", .access = Access::WriteOneToClear},
    {.offset = kHfsr, .name = "HFSR", .access = Access::WriteOneToClear},
    {.offset = kMmfar, .name = "MMFAR", .writable = 0},
    {.offset = kBfar, .name = "BFAR"},
    {.offset = kCpacr, .name = "CPACR", .writable = kCpacrWritable},
};

SystemControlSpace::SystemControlSpace() : RegisterModel(kRegisters) {}

bool SystemControlSpace::fpu_enabled() const
{
    const std::uint32_t cpacr = stored(kCpacr);
    return ((cpacr >> 20) & 0x3) != 0 && ((cpacr >> 22) & 0x3) != 0;
}

void SystemControlSpace::record_fault(std::uint32_t cfsr_bits, std::optional<std::uint32_t> bus_address)
{
    std::uint32_t cfsr = stored(kCfsr) | cfsr_bits;
    store(kHfsr, stored(kHfsr) | kHfsrForced);
    if (bus_address) {
        store(kBfar, *bus_address);
        cfsr |= kCfsrBusFaultAddressValid;
    }
    store(kCfsr, cfsr);
}

}  // namespace sim
