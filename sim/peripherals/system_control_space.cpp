#include "peripherals/system_control_space.hpp"

namespace sim {

namespace {
constexpr std::uint32_t kCpuidCortexM4r0p1 = 0x410FC241;
constexpr std::uint32_t kCpacrWritable = 0x00F00000;  // only CP10 and CP11 exist
}  // namespace

void SystemControlSpace::reset()
{
    vtor_ = 0;
    cpacr_ = 0;  // FPU access denied until the start-up grants it
    cfsr_ = 0;
    hfsr_ = 0;
    bfar_ = 0;
}

std::optional<std::uint32_t> SystemControlSpace::read(std::uint32_t offset, SimTime)
{
    switch (offset) {
    case kCpuid: return kCpuidCortexM4r0p1;
    case kVtor: return vtor_;
    case kCfsr: return cfsr_;
    case kHfsr: return hfsr_;
    case kBfar: return bfar_;
    case kCpacr: return cpacr_;
    default: return 0;  // the rest of the space (NVIC, SysTick, debug) is unused here
    }
}

bool SystemControlSpace::write(std::uint32_t offset, std::uint32_t value, SimTime)
{
    switch (offset) {
    case kVtor: vtor_ = value & 0xFFFFFC00; break;
    case kCfsr: cfsr_ &= ~value; break;  // write 1 to clear
    case kHfsr: hfsr_ &= ~value; break;
    case kBfar: bfar_ = value; break;
    case kCpacr: cpacr_ = value & kCpacrWritable; break;
    default: break;
    }
    return true;
}

std::string SystemControlSpace::register_name(std::uint32_t offset) const
{
    switch (offset) {
    case kCpuid: return "CPUID";
    case kVtor: return "VTOR";
    case kCfsr: return "CFSR";
    case kHfsr: return "HFSR";
    case kMmfar: return "MMFAR";
    case kBfar: return "BFAR";
    case kCpacr: return "CPACR";
    default: return {};
    }
}

void SystemControlSpace::record_fault(std::uint32_t cfsr_bits, std::optional<std::uint32_t> bus_address)
{
    cfsr_ |= cfsr_bits;
    hfsr_ |= kHfsrForced;
    if (bus_address) {
        bfar_ = *bus_address;
        cfsr_ |= kCfsrBusFaultAddressValid;
    }
}

}  // namespace sim
