// Which blocks may answer on the bus: the system control block's banks of
// run-mode clock-gating and ready bits. The bus asks before every access to a
// gated block; the system control model answers.
#pragma once

#include <cstdint>
#include <string>

#include "core/sim_time.hpp"

namespace sim {

// A block as the gating banks name it: the offset of its class register
// within each bank, and its bit there (as in the firmware's peripheral
// identifiers).
struct PeripheralId {
    std::uint32_t class_offset;
    unsigned bit;
};

class ClockGates {
public:
    virtual ~ClockGates() = default;
    // Whether the block's run-mode clock is switched on.
    virtual bool clock_gate_on(PeripheralId id) const = 0;
    // Whether it is clocked and ready at `now` (its ready bit reads 1).
    virtual bool ready(PeripheralId id, SimTime now) const = 0;
    // The register that holds its ready bit, e.g. "SYSCTL_PERIPH_READY_18".
    virtual std::string ready_register_name(PeripheralId id) const = 0;
};

}  // namespace sim
