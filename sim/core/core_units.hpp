// The processor's own units beside the system control space, at the
// addresses the architecture fixes: the debug control registers, the data
// watchpoint and trace unit, the instrumentation trace macrocell, the flash
// patch and breakpoint unit, the FPU's context registers and the memory
// protection unit. Each is a block of registers on the bus like
// any other; the units of the debug domain keep their state across a system
// reset (only a power-on reset clears them), as on the core.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data_watchpoint_trace.hpp"
#include "core/debug_control.hpp"
#include "core/flash_patch.hpp"
#include "core/floating_point_context.hpp"
#include "core/instrumentation_trace.hpp"
#include "core/memory_protection_unit.hpp"
#include "core/peripheral.hpp"

namespace sim {

struct CoreUnits {
    CoreUnits()
    {
        debug.trace_enable_changed.connect([this](bool on) { itm.set_trace_enabled(on); });
    }
    CoreUnits(const CoreUnits&) = delete;
    CoreUnits& operator=(const CoreUnits&) = delete;

    DataWatchpointTrace dwt;
    DebugControl debug{dwt};
    InstrumentationTrace itm;
    FlashPatch fpb;
    FloatingPointContext fp;
    MemoryProtectionUnit mpu;

    struct Placed {
        Peripheral* unit;
        std::uint32_t base;
        bool debug_domain;  // reset by a power-on reset only
    };
    // Every unit with its address; where two ranges nest (the debug
    // registers inside the system control space), the unit comes first.
    std::vector<Placed> placed()
    {
        return {{&debug, DebugControl::kBase, true},
                {&fp, FloatingPointContext::kBase, false},
                {&mpu, MemoryProtectionUnit::kBase, false},
                {&dwt, DataWatchpointTrace::kBase, true},
                {&itm, InstrumentationTrace::kBase, true},
                {&fpb, FlashPatch::kBase, true}};
    }
};

}  // namespace sim
