// The instrumentation trace macrocell at 0xE0000000 (ARMv7-M C1.7): 32
// stimulus ports the program writes bytes, halfwords or words to, which the
// ITM would send out as trace packets; here each enabled port's bytes are
// passed on as they are written (`received`), in the order written, a
// halfword or word least significant byte first.
//
// A write reaches its port when DEMCR.TRCENA, ITM_TCR.ITMENA and the port's
// bit of ITM_TER are set; otherwise it is dropped, as on the core. A read of
// a stimulus port says whether its FIFO can take a write (bit 0): always,
// while the ITM is enabled, as the bytes leave at once. ITM_TER, ITM_TPR and
// ITM_TCR take writes only after the lock access register has been written
// with its key (0xC5ACCE55); a write to them while locked is dropped and
// noted as misuse. ITM_TPR is kept; the timestamps, synchronisation packets
// and the trace port (TSENA, SYNCENA, SWOENA, TXENA) are not modelled.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/register_table.hpp"
#include "core/signal.hpp"

namespace sim {

class InstrumentationTrace final : public RegisterModel<InstrumentationTrace> {
public:
    static constexpr std::uint32_t kBase = 0xE0000000;
    static constexpr unsigned kPorts = 32;
    static constexpr std::uint32_t kStim0 = 0x000;
    static constexpr std::uint32_t kTer = 0xE00;
    static constexpr std::uint32_t kTpr = 0xE40;
    static constexpr std::uint32_t kTcr = 0xE80;
    static constexpr std::uint32_t kLar = 0xFB0;
    static constexpr std::uint32_t kLsr = 0xFB4;
    static constexpr std::uint32_t kTcrEnable = 1u << 0;  // ITMENA
    static constexpr std::uint32_t kLockKey = 0xC5ACCE55;

    InstrumentationTrace();

    std::string_view name() const override { return "ITM"; }
    // The stimulus ports answer unprivileged code (ITM_TPR says whether it may
    // write them); the rest of the unit faults it.
    bool unprivileged_allowed(std::uint32_t offset, bool /*write*/) const override { return offset < kStim0 + 4 * kPorts; }

    // DEMCR.TRCENA, the enable of the trace units.
    void set_trace_enabled(bool on) { trace_enabled_ = on; }
    // What the port has received since power-on.
    const std::string& received(unsigned port) const { return received_.at(port); }
    // Bytes reached an enabled port (one write's, in order).
    Signal<unsigned, std::string_view> bytes_received;

    bool write_lanes(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now) override;

private:
    friend class RegisterModel<InstrumentationTrace>;
    static const Register<InstrumentationTrace> kRegisters[];
    template <class Fields>
    void fields(Fields& f)
    {
        f(trace_enabled_, unlocked_, received_);
    }

    bool port_enabled(unsigned port) const;
    void stimulate(unsigned port, std::uint32_t value, std::uint32_t lanes);
    std::uint32_t read_stimulus(unsigned index, SimTime now);
    std::uint32_t read_lock_status(unsigned index, SimTime now);
    bool write_lock(const RegisterWrite& write, SimTime now);
    static bool locked_register(std::uint32_t offset);
    bool write_control(const RegisterWrite& write, SimTime now);

    std::string element_name(const Register<InstrumentationTrace>& row, unsigned index) const override;
    void on_reset() override;
    GuestEventKind unlisted_kind() const override { return GuestEventKind::Unmodelled; }

    bool trace_enabled_ = false;
    bool unlocked_ = false;
    std::array<std::string, kPorts> received_;
};

}  // namespace sim
