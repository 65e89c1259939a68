// A block of the chip that boardsim has no model of, in one of two guises:
// - not modelled: each access is named in the guest log as not modelled
//   ("CAN0 at 0x40040000 is not modelled"), reads 0 and takes no write; a
//   strict board fails the access, so the first access faults;
// - a stub the board file asks for (QEMU's unimplemented device, Renode's
//   tags): reads 0, writes ignored, each access noted, never a fault, so that
//   start-up code that only touches the block gets past it.
#pragma once

#include <cstdint>
#include <string>

#include "core/peripheral.hpp"

namespace sim {

class UnmodelledBlock final : public Peripheral {
public:
    enum class Guise { NotModelled, Stub };

    UnmodelledBlock(std::string name, std::uint32_t base, std::uint32_t size, Guise guise);

    std::string_view name() const override { return name_; }
    std::uint32_t size() const override { return size_; }
    std::optional<std::uint32_t> read(std::uint32_t offset, SimTime now) override;
    bool write(std::uint32_t offset, std::uint32_t value, SimTime now) override;
    bool write_lanes(std::uint32_t offset, std::uint32_t value, std::uint32_t, SimTime now) override
    {
        return write(offset, value, now);
    }
    std::optional<std::uint32_t> debug_read(std::uint32_t, SimTime) override { return 0; }
    std::optional<std::uint32_t> peek(std::uint32_t) const override { return 0; }
    void reset() override {}
    // No state: it reads 0 and keeps nothing.
    void save(StateWriter&) const override {}
    void restore(StateReader&) override {}

    // "CAN0 at 0x40040000 is not modelled".
    std::string not_modelled() const;

private:
    bool note(std::string_view access, std::uint32_t offset);

    std::string name_;
    std::uint32_t base_;
    std::uint32_t size_;
    Guise guise_;
};

}  // namespace sim
