// A chip on an I2C bus as a controller meets it, one byte at a time. Each
// call carries the simulated time of the acknowledge bit that ends the byte
// (or of the STOP condition), so a chip keeps its own timing (an EEPROM's
// write cycle) in simulated time whoever drives the bus.
//
// The chips are outside the microcontroller: a system reset leaves them as
// they are; only a power-on (the board's reset) brings them back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/guest_log.hpp"
#include "core/model_state.hpp"
#include "core/sim_time.hpp"

namespace sim {

class I2cTarget : public SavesState {
public:
    I2cTarget() = default;
    virtual ~I2cTarget() = default;
    I2cTarget(const I2cTarget&) = delete;
    I2cTarget& operator=(const I2cTarget&) = delete;

    // Its name on the board ("eeprom", "sensor"), for reports and input events.
    virtual std::string_view name() const = 0;
    // Whether it answers the 7-bit address (a 24C04 answers two, a 24C16 eight).
    virtual bool answers(std::uint8_t address) const = 0;
    // Addressed after a START or repeated START, to be written to or read
    // from; true: it acknowledges its address.
    virtual bool start(std::uint8_t address, bool read, SimTime at) = 0;
    // A byte the controller wrote; true: acknowledged.
    virtual bool write(std::uint8_t byte, SimTime at) = 0;
    // The byte it sends; `acked`: the controller acknowledged it (wants another).
    virtual std::uint8_t read(bool acked, SimTime at) = 0;
    // Whether it holds SCL low now, the controller's next step waiting until
    // it lets go (a slave the program serves).
    virtual bool stretching() const { return false; }
    // A STOP condition ended the transfer.
    virtual void stop(SimTime at) = 0;
    // Back to the state after power-on (what it keeps in non-volatile memory stays).
    virtual void power_on() = 0;

    // A value the user sets from outside (a sensor's temperature), from `at`
    // on; false when the chip has no value of that name.
    virtual bool set_value(std::string_view /*value*/, double /*number*/, SimTime /*at*/) { return false; }

    // Where misuse of the chip is reported.
    void attach_log(GuestLog& log) { log_ = &log; }
    GuestLog& log() const { return *log_; }

private:
    GuestLog own_log_;
    GuestLog* log_ = &own_log_;
};

}  // namespace sim
