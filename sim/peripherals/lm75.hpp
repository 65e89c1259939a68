// An LM75 temperature sensor on an I2C bus. A write's first byte sets the
// pointer (0 temperature, 1 configuration, 2 hysteresis, 3 over-temperature
// threshold); further bytes write the register it points at (the
// configuration one byte, the thresholds two, most significant first). A
// read sends the register the pointer selects, the 16-bit ones most
// significant byte first, over and over for as long as the controller
// acknowledges. Temperatures are 9-bit two's complement in bits 15:7, in
// steps of 0.5 degC (the thresholds reset to 75 and 80 degC).
//
// The sensor converts every 100 ms from power-on: the temperature register
// holds the reading at the start of the last conversion. In shutdown
// (configuration bit 0) it converts no more and keeps its last reading. The
// user sets the temperature ("celsius", -55 to 125 degC) from a time on;
// 25 degC until then. The OS output is not wired.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "peripherals/i2c_target.hpp"

namespace sim {

class Lm75 final : public I2cTarget {
public:
    static constexpr SimTime kConversion = std::chrono::milliseconds(100);
    static constexpr double kLowest = -55;
    static constexpr double kHighest = 125;

    Lm75(std::string name, std::uint8_t address);

    std::string_view name() const override { return name_; }
    bool answers(std::uint8_t address) const override { return address == address_; }
    bool start(std::uint8_t address, bool read, SimTime at) override;
    bool write(std::uint8_t byte, SimTime at) override;
    std::uint8_t read(bool acked, SimTime at) override;
    void stop(SimTime) override {}
    void power_on() override;
    // "celsius"; throws std::invalid_argument for a temperature out of range.
    bool set_value(std::string_view value, double number, SimTime at) override;

    void save(StateWriter& out) const override;
    void restore(StateReader& in) override;

    // The temperature register as a read at `at` finds it.
    std::uint16_t temperature_register(SimTime at) const;

private:
    struct SetPoint {
        SimTime at;
        double celsius;
    };
    template <class Fields>
    void fields(Fields& f)
    {
        f(pointer_, config_, hysteresis_, threshold_, bytes_, shutdown_reading_, set_points_);
    }
    double celsius_at(SimTime at) const;
    std::uint16_t register_value(SimTime at) const;

    std::string name_;
    std::uint8_t address_;
    std::uint8_t pointer_ = 0;
    std::uint8_t config_ = 0;
    std::uint16_t hysteresis_ = 0;
    std::uint16_t threshold_ = 0;
    unsigned bytes_ = 0;                 // of the transfer so far (the pointer byte first in a write)
    std::uint16_t shutdown_reading_ = 0; // the reading kept in shutdown
    std::vector<SetPoint> set_points_;   // in time order
};

}  // namespace sim
