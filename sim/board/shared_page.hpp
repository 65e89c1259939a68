// A 4 KiB page of the peripheral window that two blocks share: its owner
// answers at every offset but the ranges another block's description claims
// inside it (the flash controller's boot configuration and protection
// registers in system control's page). The bus sees one block; each access,
// name and look goes on to the one that holds the offset.
#pragma once

#include <cstdint>
#include <vector>

#include "core/peripheral.hpp"

namespace sim {

class SharedPage final : public Peripheral {
public:
    explicit SharedPage(Peripheral& owner) : owner_(owner) {}

    // `guest` answers at [offset, offset + size) of the page, at the page's
    // own offsets.
    void lend(std::uint32_t offset, std::uint32_t size, Peripheral& guest);

    std::string_view name() const override { return owner_.name(); }
    std::uint32_t size() const override { return owner_.size(); }
    std::optional<std::uint32_t> read(std::uint32_t offset, SimTime now) override;
    bool write(std::uint32_t offset, std::uint32_t value, SimTime now) override;
    bool write_lanes(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now) override;
    std::optional<std::uint32_t> debug_read(std::uint32_t offset, SimTime now) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    std::string register_name(std::uint32_t offset) const override;
    void advance(SimTime now) override;
    std::optional<SimTime> next_event(SimTime now) const override;
    bool interrupt_asserted(unsigned output) const override { return owner_.interrupt_asserted(output); }
    // The page stands for its owner; the guest resets, saves and restores
    // as part of its own block.
    void reset() override { owner_.reset(); }
    void save(StateWriter& out) const override { owner_.save(out); }
    void restore(StateReader& in) override { owner_.restore(in); }

private:
    struct Lent {
        std::uint32_t offset;
        std::uint32_t size;
        Peripheral* guest;
    };
    Peripheral& at(std::uint32_t offset) const;

    Peripheral& owner_;
    std::vector<Lent> lent_;
};

}  // namespace sim
