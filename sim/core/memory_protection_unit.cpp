#include "core/memory_protection_unit.hpp"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {
using Mpu = MemoryProtectionUnit;
constexpr std::uint32_t kTypeEightRegions = Mpu::kRegions << 8;  // DREGION 8, unified
constexpr std::uint32_t kCtrlWritable = 0x7;
constexpr std::uint32_t kRbarAddress = 0xFFFFFFE0;
constexpr std::uint32_t kRbarValid = 1u << 4;
constexpr std::uint32_t kRbarRegion = 0xF;
// XN, AP, TEX, S, C, B, SRD, SIZE, ENABLE.
constexpr std::uint32_t kRasrWritable = 0x173FFF3F;
constexpr std::uint32_t kRasrEnable = 1u << 0;
constexpr unsigned kRasrSizeShift = 1;
constexpr unsigned kRasrSubregionShift = 8;
constexpr unsigned kRasrPermissionShift = 24;
constexpr std::uint32_t kRasrExecuteNever = 1u << 28;
constexpr unsigned kSmallestSizeField = 4;   // 32 bytes
constexpr unsigned kSubregionSizeField = 7;  // 256 bytes: sub-regions from here
constexpr std::uint32_t kSystemSpace = 0xE0000000;

std::uint64_t bytes_of(std::uint32_t attributes) { return std::uint64_t{2} << ((attributes >> kRasrSizeShift) & 0x1F); }
}  // namespace

const Register<Mpu> Mpu::kRegisters[] = {
    {.offset = kType, .name = "MPU_TYPE", .reset = kTypeEightRegions, .access = Access::ReadOnly},
    {.offset = kCtrl, .name = "MPU_CTRL", .writable = kCtrlWritable, .on_write = &Mpu::write_ctrl},
    {.offset = kRnr, .name = "MPU_RNR", .writable = 0xFF, .on_write = &Mpu::write_rnr},
    {.offset = kRbar, .name = "MPU_RBAR", .on_read = &Mpu::read_rbar, .on_write = &Mpu::write_rbar},
    {.offset = kRasr, .name = "MPU_RASR", .on_read = &Mpu::read_rasr, .on_write = &Mpu::write_rasr},
    {.offset = 0x14, .name = "MPU_RBAR_A1", .on_read = &Mpu::read_rbar, .on_write = &Mpu::write_rbar},
    {.offset = 0x18, .name = "MPU_RASR_A1", .on_read = &Mpu::read_rasr, .on_write = &Mpu::write_rasr},
    {.offset = 0x1C, .name = "MPU_RBAR_A2", .on_read = &Mpu::read_rbar, .on_write = &Mpu::write_rbar},
    {.offset = 0x20, .name = "MPU_RASR_A2", .on_read = &Mpu::read_rasr, .on_write = &Mpu::write_rasr},
    {.offset = 0x24, .name = "MPU_RBAR_A3", .on_read = &Mpu::read_rbar, .on_write = &Mpu::write_rbar},
    {.offset = 0x28, .name = "MPU_RASR_A3", .on_read = &Mpu::read_rasr, .on_write = &Mpu::write_rasr},
};

Mpu::MemoryProtectionUnit() : RegisterModel(kRegisters, 0x2C) {}

void Mpu::on_reset()
{
    std::fill(std::begin(bases_), std::end(bases_), 0);
    std::fill(std::begin(attributes_), std::end(attributes_), 0);
    changed.emit();
}

bool Mpu::write_ctrl(const RegisterWrite& write, SimTime)
{
    if ((write.value & kCtrlEnable) == 0 && (write.value & kCtrlHardFaultNmiEnable)) {
        log().misuse(name(), "MPU_CTRL: HFNMIENA set with the MPU disabled (unpredictable)");
    }
    changed.emit();
    return true;
}

bool Mpu::write_rnr(const RegisterWrite& write, SimTime)
{
    if (write.value >= kRegions) log().misuse(name(), fmt::format("MPU_RNR: region {} of 8", write.value));
    return true;
}

std::uint32_t Mpu::read_rbar(unsigned, SimTime) { return bases_[selected()] | selected(); }

// With VALID the region number in the write selects the region (and is
// written to RNR); the address bits below the region's size read 0 once
// the region is used.
bool Mpu::write_rbar(const RegisterWrite& write, SimTime)
{
    if (write.written & kRbarValid) store(kRnr, write.written & kRbarRegion);
    if ((write.written & kRbarValid) && (write.written & kRbarRegion) >= kRegions) {
        log().misuse(name(), "MPU_RBAR: VALID with a region number of 8 or more");
    }
    bases_[selected()] = write.written & kRbarAddress;
    changed.emit();
    return true;
}

std::uint32_t Mpu::read_rasr(unsigned, SimTime) { return attributes_[selected()]; }

bool Mpu::write_rasr(const RegisterWrite& write, SimTime)
{
    const std::uint32_t attributes = write.written & kRasrWritable;
    const unsigned size = (attributes >> kRasrSizeShift) & 0x1F;
    if ((attributes & kRasrEnable) && size < kSmallestSizeField) {
        log().misuse(name(), fmt::format("MPU_RASR: region {} enabled with SIZE {} (below 32 bytes: unpredictable)",
                                         selected(), size));
    }
    if (((attributes >> kRasrPermissionShift) & 7) == 4) {
        log().misuse(name(), fmt::format("MPU_RASR: region {} with the reserved AP 100", selected()));
    }
    attributes_[selected()] = attributes;
    changed.emit();
    return true;
}

std::optional<Mpu::Region> Mpu::region_at(std::uint32_t address) const
{
    for (unsigned n = kRegions; n-- > 0;) {
        const std::uint32_t attributes = attributes_[n];
        if (!(attributes & kRasrEnable)) continue;
        const std::uint64_t bytes = bytes_of(attributes);
        const std::uint64_t base = bases_[n] & ~(bytes - 1);
        if (address < base || address - base >= bytes) continue;
        if (((attributes >> kRasrSizeShift) & 0x1F) >= kSubregionSizeField) {
            const unsigned subregion = static_cast<unsigned>((address - base) / (bytes / 8));
            if ((attributes >> (kRasrSubregionShift + subregion)) & 1u) continue;
        }
        return Region{static_cast<std::uint32_t>(base), attributes};
    }
    return std::nullopt;
}

// AP: 000 none; 001 privileged read-write; 010 and unprivileged read; 011
// read-write for both; 101 privileged read; 110 and 111 read for both.
bool Mpu::permits(std::uint32_t attributes, const Request& access)
{
    if (access.kind == AccessKind::Fetch && (attributes & kRasrExecuteNever)) return false;
    const bool write = access.kind == AccessKind::Write;
    switch ((attributes >> kRasrPermissionShift) & 7) {
    case 1: return access.privileged;
    case 2: return access.privileged || !write;
    case 3: return true;
    case 5: return access.privileged && !write;
    case 6:
    case 7: return !write;
    default: return false;
    }
}

bool Mpu::allows(std::uint32_t address, const Request& access) const
{
    if (!enabled() || address >= kSystemSpace) return true;
    if (access.escalated && !(stored(kCtrl) & kCtrlHardFaultNmiEnable)) return true;
    const auto region = region_at(address);
    if (!region) return access.privileged && (stored(kCtrl) & kCtrlPrivilegedDefault);
    return permits(region->attributes, access);
}

}  // namespace sim
