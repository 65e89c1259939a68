#include "harness/i2c_controller.hpp"

#include <chrono>

namespace sim {

namespace {

// The board runs in steps this long between looks at the transfer: the
// transfer's end is seen at the next multiple, in either way of counting.
constexpr SimTime kLook = std::chrono::microseconds(100);

}  // namespace

I2cTransferOutcome run_i2c_transfer(Harness& harness, unsigned bus, I2c::Transfer transfer, SimTime within)
{
    Machine& machine = harness.machine();
    I2c& block = machine.board().i2c(bus);
    const SimTime deadline = machine.now() + within;
    block.begin_transfer(std::move(transfer), machine.now());
    I2cTransferOutcome outcome{{}, machine.stop_here(StopReason::TimeLimit)};
    while (!block.transfer_result().done && machine.now() < deadline) {
        outcome.stop = harness.run_until_time(std::min(deadline, machine.now() + kLook));
        if (outcome.stop.reason != StopReason::TimeLimit) break;
    }
    outcome.result = block.transfer_result();
    return outcome;
}

}  // namespace sim
