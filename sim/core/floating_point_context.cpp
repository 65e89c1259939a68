#include "core/floating_point_context.hpp"

namespace sim {

namespace {
using Fp = FloatingPointContext;
constexpr std::uint32_t kFpccrReset = Fp::kFpccrAutomaticEnable | Fp::kFpccrLazyEnable;
constexpr std::uint32_t kFpccrWritable = 0xC000017B;
constexpr std::uint32_t kFpcarWritable = 0xFFFFFFF8;
constexpr std::uint32_t kFpdscrWritable = 0x07C00000;  // AHP, DN, FZ, RMode
// Single precision, square root, divide, FPSCR traps none; short vectors none.
constexpr std::uint32_t kMvfr0CortexM4F = 0x10110021;
constexpr std::uint32_t kMvfr1CortexM4F = 0x11000011;
constexpr std::uint32_t kFrameBits = Fp::kFpccrLazyActive | Fp::kFpccrUser | Fp::kFpccrThread |
                                     Fp::kFpccrHardFaultReady | Fp::kFpccrMemManageReady |
                                     Fp::kFpccrBusFaultReady | Fp::kFpccrMonitorReady;
}  // namespace

const Register<Fp> Fp::kRegisters[] = {
    {.offset = kFpccr, .name = "FPCCR", .reset = kFpccrReset, .writable = kFpccrWritable,
     .on_write = &Fp::write_fpccr},
    {.offset = kFpcar, .name = "FPCAR", .writable = kFpcarWritable},
    {.offset = kFpdscr, .name = "FPDSCR", .writable = kFpdscrWritable, .on_write = &Fp::write_fpdscr},
    {.offset = kMvfr0, .name = "MVFR0", .reset = kMvfr0CortexM4F, .access = Access::ReadOnly},
    {.offset = kMvfr1, .name = "MVFR1", .reset = kMvfr1CortexM4F, .access = Access::ReadOnly},
};

Fp::FloatingPointContext() : RegisterModel(kRegisters, 0x14) {}

bool Fp::write_fpccr(const RegisterWrite& write, SimTime)
{
    if (!(write.value & kFpccrAutomaticEnable)) {
        log().unmodelled(name(), "FPCCR.ASPEN cleared: CONTROL.FPCA is still set by the first FP instruction");
    }
    return true;
}

bool Fp::write_fpdscr(const RegisterWrite& write, SimTime)
{
    if (write.value != 0) log().unmodelled(name(), "FPDSCR: a new FP context starts with FPSCR 0 all the same");
    return true;
}

void Fp::begin_lazy_frame(std::uint32_t frame, std::uint32_t ready)
{
    store(kFpcar, frame & kFpcarWritable);
    store(kFpccr, (stored(kFpccr) & ~kFrameBits) | (ready & kFrameBits) | kFpccrLazyActive);
}

std::optional<std::uint32_t> Fp::lazy_frame() const
{
    if (!(stored(kFpccr) & kFpccrLazyActive)) return std::nullopt;
    return stored(kFpcar);
}

void Fp::end_lazy_frame() { store(kFpccr, stored(kFpccr) & ~kFpccrLazyActive); }

}  // namespace sim
