// The memory protection unit at 0xE000ED90 (ARMv7-M B3.5): eight regions,
// each a base (RBAR) and attributes (RASR: size, sub-region disable,
// access permissions, execute-never, memory attributes), the region number
// register and the three aliases of RBAR and RASR, and MPU_CTRL (ENABLE,
// HFNMIENA, PRIVDEFENA).
//
// A region spans 2^(SIZE+1) bytes (32 at the least) aligned to its size;
// a region of 256 bytes or more has eight sub-regions, each left out by its
// SRD bit. Where regions overlap the highest-numbered one decides. An access
// no enabled region holds is allowed to privileged code with PRIVDEFENA (the
// default memory map) and refused otherwise; the system space from
// 0xE0000000 always follows the default map. While the MPU is off, and in
// HardFault and NMI handlers and with FAULTMASK set unless HFNMIENA is set,
// the default map applies. The memory attributes (TEX, C, B, S) are kept and
// change nothing: boardsim has no caches or buffers they would steer.
#pragma once

#include <cstdint>
#include <optional>

#include "core/register_table.hpp"
#include "core/signal.hpp"

namespace sim {

class MemoryProtectionUnit final : public RegisterModel<MemoryProtectionUnit> {
public:
    static constexpr std::uint32_t kBase = 0xE000ED90;
    static constexpr unsigned kRegions = 8;
    static constexpr std::uint32_t kType = 0x00;
    static constexpr std::uint32_t kCtrl = 0x04;
    static constexpr std::uint32_t kRnr = 0x08;
    static constexpr std::uint32_t kRbar = 0x0C;
    static constexpr std::uint32_t kRasr = 0x10;
    static constexpr std::uint32_t kCtrlEnable = 1u << 0;
    static constexpr std::uint32_t kCtrlHardFaultNmiEnable = 1u << 1;  // HFNMIENA
    static constexpr std::uint32_t kCtrlPrivilegedDefault = 1u << 2;   // PRIVDEFENA

    enum class AccessKind { Read, Write, Fetch };
    // What the core knows of an access: its kind and the privilege and
    // state it is made in.
    struct Request {
        AccessKind kind;
        bool privileged;
        bool escalated;  // in HardFault or NMI, or with FAULTMASK set
    };

    MemoryProtectionUnit();

    std::string_view name() const override { return "MPU"; }
    std::uint32_t size() const override { return 0x2C; }

    bool enabled() const { return (stored(kCtrl) & kCtrlEnable) != 0; }
    // Whether the access to the byte at `address` is allowed.
    bool allows(std::uint32_t address, const Request& access) const;
    // MPU_CTRL or a region changed.
    Signal<> changed;

private:
    friend class RegisterModel<MemoryProtectionUnit>;
    static const Register<MemoryProtectionUnit> kRegisters[];
    template <class Fields>
    void fields(Fields& f)
    {
        f(bases_, attributes_);
    }

    struct Region {
        std::uint32_t base;
        std::uint32_t attributes;
    };
    // The highest-numbered enabled region holding the byte, if any.
    std::optional<Region> region_at(std::uint32_t address) const;
    static bool permits(std::uint32_t attributes, const Request& access);

    std::uint32_t read_rbar(unsigned index, SimTime now);
    bool write_rbar(const RegisterWrite& write, SimTime now);
    std::uint32_t read_rasr(unsigned index, SimTime now);
    bool write_rasr(const RegisterWrite& write, SimTime now);
    bool write_rnr(const RegisterWrite& write, SimTime now);
    bool write_ctrl(const RegisterWrite& write, SimTime now);
    unsigned selected() const { return stored(kRnr) % kRegions; }

    void on_reset() override;

    std::uint32_t bases_[kRegions] = {};
    std::uint32_t attributes_[kRegions] = {};
};

}  // namespace sim
