// A chip on an SPI bus as a controller meets it, one clock at a time: the
// chip-select line, and on each clock the levels of the four data lines IO0
// to IO3 (IO0 the controller's MOSI and IO1 its MISO in single-line
// transfers) that each side drives. The controller passes the simulated time
// of each clock, so a chip keeps its own timing (a flash's program and erase
// times) in simulated time whoever drives the bus.
//
// The chips are outside the microcontroller: a system reset leaves them as
// they are; only a power-on (the board's reset) brings them back.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/guest_log.hpp"
#include "core/model_state.hpp"
#include "core/sim_time.hpp"

namespace sim {

// The data lines IO0-IO3 in bits 0-3: the level of each, and which are driven.
struct SpiLines {
    std::uint8_t level = 0;
    std::uint8_t driven = 0;
};

class SpiTarget : public SavesState {
public:
    SpiTarget() = default;
    virtual ~SpiTarget() = default;
    SpiTarget(const SpiTarget&) = delete;
    SpiTarget& operator=(const SpiTarget&) = delete;

    // Its name on the board ("flash"), for reports.
    virtual std::string_view name() const = 0;
    // The chip-select line asserted (true) or released at `at`.
    virtual void select(bool asserted, SimTime at) = 0;
    // One clock while selected: the controller's lines in, the chip's out.
    // What the chip drives on a clock was decided before it; what it takes
    // in is sampled on it.
    virtual SpiLines clock(SpiLines controller, SimTime at) = 0;
    // Back to the state after power-on (what it keeps in non-volatile memory stays).
    virtual void power_on() = 0;

    // Where misuse of the chip is reported.
    void attach_log(GuestLog& log) { log_ = &log; }
    GuestLog& log() const { return *log_; }

private:
    GuestLog own_log_;
    GuestLog* log_ = &own_log_;
};

}  // namespace sim
