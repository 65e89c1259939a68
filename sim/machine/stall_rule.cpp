#include "machine/stall_rule.hpp"

namespace sim {

bool StallRule::repeats(const Registers& registers, const std::string& waits_for)
{
    if (last_ && last_->registers == registers && last_->waits_for == waits_for) {
        last_.reset();
        return true;
    }
    last_ = Poll{registers, waits_for};
    return false;
}

}  // namespace sim
