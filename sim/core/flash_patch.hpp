// The flash patch and breakpoint unit at 0xE0002000 (ARMv7-M C1.11, FPB
// version 1): six instruction comparators and two literal comparators.
//
// FP_CTRL takes a write only with its KEY bit set; NUM_CODE (6) and NUM_LIT
// (2) are read-only. A code comparator that is enabled, with FP_CTRL.ENABLE
// set and REPLACE 01, 10 or 11, is a breakpoint on the lower, the upper or
// both halfwords of the word FP_COMP names (below 0x20000000): the core
// halts before the instruction there as at a debugger's breakpoint (gdb sees
// it as one). Remapping (REPLACE 00, the literal comparators, FP_REMAP) is
// not modelled: FP_REMAP is kept and such a comparator is noted.
#pragma once

#include <cstdint>
#include <set>

#include "core/register_table.hpp"
#include "core/signal.hpp"

namespace sim {

class FlashPatch final : public RegisterModel<FlashPatch> {
public:
    static constexpr std::uint32_t kBase = 0xE0002000;
    static constexpr unsigned kCodeComparators = 6;
    static constexpr unsigned kComparators = 8;
    static constexpr std::uint32_t kCtrl = 0x000;
    static constexpr std::uint32_t kRemap = 0x004;
    static constexpr std::uint32_t kComp0 = 0x008;
    static constexpr std::uint32_t kCtrlEnable = 1u << 0;
    static constexpr std::uint32_t kCtrlKey = 1u << 1;

    FlashPatch();

    std::string_view name() const override { return "FPB"; }

    // The addresses of the instructions the enabled comparators break at.
    std::set<std::uint32_t> breakpoints() const;
    Signal<> breakpoints_changed;

private:
    friend class RegisterModel<FlashPatch>;
    static const Register<FlashPatch> kRegisters[];
    template <class Fields>
    void fields(Fields&)
    {
    }

    bool write_ctrl(const RegisterWrite& write, SimTime now);
    bool write_comparator(const RegisterWrite& write, SimTime now);
    bool write_remap(const RegisterWrite& write, SimTime now);
    bool enabled() const { return (stored(kCtrl) & kCtrlEnable) != 0; }

    std::string element_name(const Register<FlashPatch>& row, unsigned index) const override;
    void on_reset() override;
    GuestEventKind unlisted_kind() const override { return GuestEventKind::Unmodelled; }
};

}  // namespace sim
