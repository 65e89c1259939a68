// The interrupt lines of the board's blocks and the core's view of them:
// each block's line level sets its interrupt pending in the controller
// (while the interrupt is not active: a level still high when its handler
// returns pends it again), and the core learns when to look next, the
// earliest time at which a source that can interrupt may change (the tick
// timer's next count to 0, the next event of a block whose interrupt is
// enabled). The core looks at those times, after every register write while
// any source can interrupt, and between slices.
#pragma once

#include <cstdint>
#include <optional>

#include <string>
#include <vector>

#include "core/interrupt_line.hpp"
#include "core/system_control_space.hpp"
#include "core/time_base.hpp"

namespace sim {

class Interrupts {
public:
    // `lines`: the board's interrupt lines, as it wired them.
    Interrupts(SystemControlSpace& scs, const std::vector<InterruptLine>& lines, TimeBase& time);

    // Each line that is high pends its interrupt, if that is enabled and not active.
    void sample_lines();
    // Whether anything can interrupt by itself: the tick timer with its
    // exception enabled, or a block's line whose interrupt is enabled.
    // Kept up to date by changed().
    bool armed() const { return armed_; }
    void changed();
    // The cycle at which an armed source may next change, if any.
    std::optional<std::uint64_t> next_event_cycle() const;
    // The highest priority among the armed sources.
    std::optional<int> best_armed_priority() const;
    // "interrupt 5 (UART0)", "SysTick", "HardFault" for an exception number.
    std::string describe(unsigned exception) const;

private:
    SystemControlSpace& scs_;
    const std::vector<InterruptLine>& lines_;
    TimeBase& time_;
    bool armed_ = false;
    // The lines whose interrupt is enabled, as changed() last found them: the
    // only ones looked at (the core looks at every entry, return and wake).
    std::vector<const InterruptLine*> enabled_lines_;
};

}  // namespace sim
