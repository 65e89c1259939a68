// A controller outside the chip on one of the board's I2C buses, the
// program's I2C slave its target: a transfer is one call, which runs the
// board until the transfer has ended (the program serving each byte as it
// comes) or the time allowed has passed.
#pragma once

#include "harness/harness.hpp"
#include "peripherals/i2c.hpp"

namespace sim {

struct I2cTransferOutcome {
    I2c::TransferResult result;  // done false: it had not ended in time
    StopInfo stop;               // how the last run stopped
};

// Throws std::out_of_range for a bus the board lacks and what
// I2c::begin_transfer throws.
I2cTransferOutcome run_i2c_transfer(Harness& harness, unsigned bus, I2c::Transfer transfer, SimTime within);

}  // namespace sim
