// The peers the simulator is measured against: the same second of the clock
// console's work (its delay loop, for the same instruction count) run on the
// CPU engine alone, with no hook, and on QEMU's mps2-an386 board (a
// Cortex-M4), with and without exact instruction counting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bench {

struct PeerRun {
    std::optional<double> wall_seconds;  // nullopt: the peer could not run
    std::string why_not;                 // then: why, in a few words
};

// The delay loop run `iterations` times on the engine the simulator is built
// on, with nothing of the simulator around it.
PeerRun run_on_engine(std::uint32_t iterations);

// QEMU's program and version, if it is installed.
struct Qemu {
    std::string program;  // empty: not found on PATH
    std::string version;  // e.g. "QEMU 7.2.22"
};
Qemu find_qemu();

// The same on QEMU: `exact_count` adds -icount shift=0 (one instruction per
// nanosecond of virtual time). The time of QEMU's own start and exit, taken
// from a run of one iteration, is not counted.
PeerRun run_on_qemu(const Qemu& qemu, std::uint32_t iterations, bool exact_count);

}  // namespace bench
