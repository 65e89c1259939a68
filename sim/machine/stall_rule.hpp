// Stalls, one rule for every block: a poll of a ready bit that cannot rise
// (a block the board lacks) can never end once it reads the bit a second
// time with every register of the core as at the first - the loop's state
// repeats and nothing it reads can change. (A loop that counts its tries
// differs in its count, and is let run.) Both counting modes make these
// reads, so the rule stops the run at the same instruction in both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class StallRule {
public:
    // The core's registers r0-r12, sp, lr, pc (the reading instruction's)
    // and xPSR.
    using Registers = std::array<std::uint32_t, 17>;

    // A read of the ready bit `waits_for` names; true when it repeats the
    // read before it (the poll can never end), which it then forgets.
    bool repeats(const Registers& registers, const std::string& waits_for);
    // A reset: the program starts again.
    void forget() { last_.reset(); }

private:
    struct Poll {
        Registers registers;
        std::string waits_for;
    };
    std::optional<Poll> last_;
};

}  // namespace sim
