// The peers the simulator is measured against: the same second of the clock
// console's work (its delay loop, for the same instruction count) run on the
// CPU engine alone, with no hook, and on QEMU's mps2-an386 board (a
// Cortex-M4), with and without exact instruction counting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loader/image.hpp"

namespace bench {

struct PeerRun {
    std::optional<double> wall_seconds;  // nullopt: the peer could not run
    std::string why_not;                 // then: why, in a few words
};

// An image's flash bytes as a raw image, with the word at `at` set to `value`.
std::vector<std::uint8_t> flash_bytes(const sim::Image& image, std::uint32_t at, std::uint32_t value);

// Raw code from reset on the engine alone until it arrives at `until`; with
// `block_hook`, one empty block hook on all code.
PeerRun run_code_on_engine(const std::vector<std::uint8_t>& code, std::uint32_t until, bool block_hook);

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
// Raw code on QEMU until it exits through semihosting with status 0, less
// the time of `overhead_code` (the same code doing the least it can).
PeerRun run_code_on_qemu(const Qemu& qemu, const std::vector<std::uint8_t>& code,
                         const std::vector<std::uint8_t>& overhead_code, bool exact_count);

}  // namespace bench
