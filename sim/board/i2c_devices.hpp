// The chips on the board's I2C buses, as the board file declares them
// (children of an I2C block, `reg` their 7-bit address): a 24-series EEPROM
// ("atmel,24c01" ... "atmel,24c512", backed by `boardsim,file` if given) and
// an LM75 temperature sensor ("national,lm75"). Each is attached to its
// block's bus; and the bus lines reach their pins through the GPIO mux,
// SDA open-drain.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "board/description.hpp"
#include "core/guest_log.hpp"
#include "peripherals/gpio.hpp"
#include "peripherals/i2c.hpp"

namespace sim {

class I2cDevices {
public:
    I2cDevices() = default;
    I2cDevices(const I2cDevices&) = delete;
    I2cDevices& operator=(const I2cDevices&) = delete;

    // Builds every chip the description declares and attaches it to
    // `bus_of(name)`. Throws BoardError (an unknown chip, a clash of
    // addresses, a file that cannot be used).
    template <class BusOf>
    void build(const BoardDescription& board, BusOf bus_of, GuestLog& log)
    {
        for (const BusDeviceDescription& device : board.bus_devices) {
            const BlockDescription* block = board.block(device.bus);
            if (block && block->compatible == "boardsim,tm4c129-i2c") add(board, device, bus_of(device.bus), log);
        }
    }
    // The chip of that name, or nullptr.
    I2cTarget* find(std::string_view name) const;
    const std::vector<std::unique_ptr<I2cTarget>>& chips() const { return chips_; }
    // A chip's value from `at` on, as the input events name it
    // ("sensor.celsius"). Throws std::invalid_argument with one line: no such
    // chip, no such value of it, a value out of its range.
    void set_value(std::string_view target, double value, SimTime at) const;
    // A power-on of the board: every chip back to its power-on state.
    void power_on();

private:
    void add(const BoardDescription& board, const BusDeviceDescription& device, I2c& bus, GuestLog& log);

    std::vector<std::unique_ptr<I2cTarget>> chips_;
};

// The bus line of a pin as the block sees it: carried while the pin is
// muxed to it (and, for SDA, open-drain), held low while driven low from outside.
I2c::BusLine i2c_bus_line(const GpioPort& port, const BusPinDescription& row);

}  // namespace sim
