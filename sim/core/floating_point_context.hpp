// The floating-point unit's context registers at 0xE000EF34 (ARMv7-M B3.2.20
// on, the FP extension): FPCCR, FPCAR, FPDSCR and the media and FP feature
// registers MVFR0 and MVFR1 of the Cortex-M4F.
//
// With FPCCR.LSPEN set (as at reset) an exception entered with an FP context
// (CONTROL.FPCA) reserves the extended frame's space but stacks only the
// basic frame: FPCAR takes the address of the space for s0-s15 and FPSCR,
// LSPACT is set, and the registers are stacked there when the handler first
// executes an FP instruction (the core's exceptions do that through
// begin_lazy_frame, lazy_frame and take_lazy_frame). ASPEN at reset sets
// CONTROL.FPCA at the first FP instruction; the core's emulator does that
// itself, so ASPEN cleared, and an FPDSCR other than 0, are noted as not
// modelled.
#pragma once

#include <cstdint>
#include <optional>

#include "core/register_table.hpp"

namespace sim {

class FloatingPointContext final : public RegisterModel<FloatingPointContext> {
public:
    static constexpr std::uint32_t kBase = 0xE000EF34;
    static constexpr std::uint32_t kFpccr = 0x00;
    static constexpr std::uint32_t kFpcar = 0x04;
    static constexpr std::uint32_t kFpdscr = 0x08;
    static constexpr std::uint32_t kMvfr0 = 0x0C;
    static constexpr std::uint32_t kMvfr1 = 0x10;
    static constexpr std::uint32_t kFpccrLazyActive = 1u << 0;  // LSPACT
    static constexpr std::uint32_t kFpccrUser = 1u << 1;
    static constexpr std::uint32_t kFpccrThread = 1u << 3;
    static constexpr std::uint32_t kFpccrHardFaultReady = 1u << 4;   // HFRDY
    static constexpr std::uint32_t kFpccrMemManageReady = 1u << 5;   // MMRDY
    static constexpr std::uint32_t kFpccrBusFaultReady = 1u << 6;    // BFRDY
    static constexpr std::uint32_t kFpccrMonitorReady = 1u << 8;     // MONRDY
    static constexpr std::uint32_t kFpccrLazyEnable = 1u << 30;      // LSPEN
    static constexpr std::uint32_t kFpccrAutomaticEnable = 1u << 31; // ASPEN

    FloatingPointContext();

    std::string_view name() const override { return "FPU"; }
    std::uint32_t size() const override { return 0x14; }

    bool lazy_stacking() const { return (stored(kFpccr) & kFpccrLazyEnable) != 0; }
    // An extended frame was reserved at `frame` with its FP registers left to
    // stack; `ready` the FPCCR ready and mode bits the entry found.
    void begin_lazy_frame(std::uint32_t frame, std::uint32_t ready);
    // Where the registers of the lazy frame still to be stacked go, if one is.
    std::optional<std::uint32_t> lazy_frame() const;
    // The registers were stacked, or the frame's exception returned: no lazy
    // frame is left.
    void end_lazy_frame();

private:
    friend class RegisterModel<FloatingPointContext>;
    static const Register<FloatingPointContext> kRegisters[];
    template <class Fields>
    void fields(Fields&)
    {
    }

    bool write_fpccr(const RegisterWrite& write, SimTime now);
    bool write_fpdscr(const RegisterWrite& write, SimTime now);
};

}  // namespace sim
