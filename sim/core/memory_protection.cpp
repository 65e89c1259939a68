#include "core/memory_protection.hpp"

#include <fmt/format.h>

namespace sim {

namespace {
constexpr std::uint32_t kXpsrExceptionMask = 0x1FF;
constexpr std::uint32_t kControlUnprivileged = 1u << 0;
constexpr unsigned kExceptionNmi = 2;
constexpr unsigned kExceptionHardFault = 3;
}  // namespace

MemoryProtection::MemoryProtection(Cpu& cpu, Execution& execution, Exceptions& exceptions, MemoryProtectionUnit& mpu)
    : cpu_(cpu), execution_(execution), exceptions_(exceptions), mpu_(mpu)
{
    mpu_.changed.connect([this] { follow_mpu(); });
}

MemoryProtection::~MemoryProtection()
{
    if (hook_) cpu_.remove_hook(*hook_);
}

void MemoryProtection::follow_mpu()
{
    if (mpu_.enabled() && !hook_) {
        hook_ = cpu_.add_memory_hook<MemoryProtection, &MemoryProtection::on_access>(*this);
    } else if (!mpu_.enabled() && hook_) {
        cpu_.remove_hook(*hook_);
        hook_.reset();
    }
}

MemoryProtectionUnit::Request MemoryProtection::access_of(bool store) const
{
    static constexpr Reg kRegs[] = {Reg::XPSR, Reg::CONTROL, Reg::FAULTMASK};
    std::array<std::uint32_t, 3> values{};
    cpu_.read_regs(kRegs, values);
    const unsigned exception = values[0] & kXpsrExceptionMask;
    const bool privileged = exception != 0 || !(values[1] & kControlUnprivileged);
    const bool escalated = exception == kExceptionNmi || exception == kExceptionHardFault || (values[2] & 1);
    return {store ? MemoryProtectionUnit::AccessKind::Write : MemoryProtectionUnit::AccessKind::Read, privileged,
            escalated};
}

void MemoryProtection::on_access(bool store, std::uint32_t address, unsigned size, std::uint32_t)
{
    if (!execution_.engine_running() || execution_.cause() == Execution::Cause::Exception) return;
    const MemoryProtectionUnit::Request access = access_of(store);
    const std::uint32_t last = address + (size == 0 ? 0 : size - 1);
    const bool refused = !mpu_.allows(address, access) || !mpu_.allows(last, access);
    if (!refused) return;
    const std::uint32_t at = mpu_.allows(address, access) ? last : address;
    if (store) {
        Undo undo{address, std::vector<std::uint8_t>(size)};
        if (cpu_.read(address, undo.bytes.data(), size)) undo_ = std::move(undo);
    }
    const std::uint32_t pc = execution_.locate_access(store, address);
    exceptions_.raise_fault({"memory management fault", at, pc,
                             fmt::format("{} of 0x{:08X} refused by the MPU ({})", store ? "write" : "read", at,
                                         access.privileged ? "privileged" : "unprivileged")},
                            Exceptions::FaultStatus{SystemControlSpace::kCfsrDataAccessViolation, 0, at});
}

void MemoryProtection::undo_refused_store()
{
    if (!undo_) return;
    cpu_.write(undo_->address, undo_->bytes.data(), undo_->bytes.size());
    undo_.reset();
}

}  // namespace sim
