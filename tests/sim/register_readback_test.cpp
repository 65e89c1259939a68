// The core's special registers read back as the Cortex-M4 holds them, one
// row per register: BASEPRI with the device's three priority bits, CONTROL
// without bits the core lacks, FAULTMASK cleared by an exception return; by
// MRS in the program and from outside, in both counting modes.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tiny_image.hpp"

namespace sim {
namespace {

constexpr std::uint32_t kCpacr = 0xE000ED88;

struct ReadBackRow {
    const char* name;
    std::vector<std::uint16_t> code;  // ends in b .; r2 holds what MRS read
    Reg reg;
    std::uint32_t value;
    std::function<void(Machine&)> set_up = nullptr;
};

void PrintTo(const ReadBackRow& row, std::ostream* out) { *out << row.name; }

class RegisterReadBack : public ::testing::TestWithParam<ReadBackRow> {};

TEST_P(RegisterReadBack, ReadsWhatTheCoreHolds)
{
    const ReadBackRow& row = GetParam();
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "counted per block" : "counted per instruction");
        auto m = TinyImage(row.code).machine(MachineConfig{.fast_delay = fast});
        if (row.set_up) row.set_up(*m);
        Machine::RunLimits limits;
        limits.max_time = std::chrono::milliseconds(1);
        const StopInfo stop = m->run(limits);
        ASSERT_EQ(stop.reason, StopReason::Halted) << stop.report();
        EXPECT_EQ(m->reg(Reg::R2), row.value) << "read by MRS";
        EXPECT_EQ(m->reg(row.reg), row.value) << "read from outside";
    }
}

// MRS r2 of BASEPRI, CONTROL and FAULTMASK.
constexpr std::uint16_t kMrs = 0xF3EF, kR2Basepri = 0x8211, kR2Control = 0x8214, kR2Faultmask = 0x8213;

INSTANTIATE_TEST_SUITE_P(
    Core, RegisterReadBack,
    ::testing::Values(
        // movs r1, #0x50; msr basepri, r1; mrs r2, basepri
        ReadBackRow{"BasepriKeepsThreePriorityBits", {0x2150, 0xF381, 0x8811, kMrs, kR2Basepri, kBranchToSelf},
                    Reg::BASEPRI, 0x40},
        // movs r1, #0x50; msr basepri_max, r1; mrs r2, basepri
        ReadBackRow{"BasepriMaxKeepsThreePriorityBits", {0x2150, 0xF381, 0x8812, kMrs, kR2Basepri, kBranchToSelf},
                    Reg::BASEPRI, 0x40},
        // vadd.f32 s0, s0, s0; mrs r2, control: FPCA alone
        ReadBackRow{"ControlAfterFloatingPointIsFpcaAlone", {0xEE30, 0x0A00, kMrs, kR2Control, kBranchToSelf},
                    Reg::CONTROL, 0x4, [](Machine& m) { ASSERT_TRUE(m.bus_write(kCpacr, 0x00F00000)); }},
        // svc 0; mrs r2, faultmask; b . - the handler at 0x48: cpsid f; bx lr
        ReadBackRow{"FaultmaskIsClearedByTheReturn", {0xDF00, kMrs, kR2Faultmask, kBranchToSelf, 0xB671, 0x4770},
                    Reg::FAULTMASK, 0, [](Machine& m) { m.write32(4 * 11, (TinyImage::kCode + 8) | 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim
