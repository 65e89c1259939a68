#include "board/i2c_devices.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "peripherals/i2c_eeprom.hpp"
#include "peripherals/lm75.hpp"

namespace sim {

namespace {

std::unique_ptr<I2cTarget> make_chip(const BoardDescription& board, const BusDeviceDescription& device)
{
    const auto address = static_cast<std::uint8_t>(device.address);
    if (const I2cEeprom::Part* part = I2cEeprom::part_named(device.compatible)) {
        std::optional<std::filesystem::path> file;
        if (device.file) file = device.file->is_absolute() ? *device.file : board.folder / *device.file;
        return std::make_unique<I2cEeprom>(device.name, address, *part, file);
    }
    if (device.compatible == "national,lm75") {
        if (device.file) throw std::invalid_argument("an LM75 keeps no data: boardsim,file does not apply");
        return std::make_unique<Lm75>(device.name, address);
    }
    throw std::invalid_argument(fmt::format("no model of \"{}\" (I2C chips: atmel,24c01 ... atmel,24c512, "
                                            "national,lm75)",
                                            device.compatible));
}

}  // namespace

void I2cDevices::add(const BoardDescription& board, const BusDeviceDescription& device, I2c& bus, GuestLog& log)
{
    try {
        auto chip = make_chip(board, device);
        chip->attach_log(log);
        bus.attach(*chip);
        chips_.push_back(std::move(chip));
    } catch (const std::exception& error) {
        throw BoardError(fmt::format("{}: {}: {}", board.origin, device.path, error.what()));
    }
}

I2cTarget* I2cDevices::find(std::string_view name) const
{
    for (const auto& chip : chips_) {
        if (chip->name() == name) return chip.get();
    }
    return nullptr;
}

void I2cDevices::set_value(std::string_view target, double value, SimTime at) const
{
    const std::size_t dot = target.find('.');
    const std::string_view name = target.substr(0, dot);
    I2cTarget* chip = find(name);
    if (!chip) {
        std::string names;
        for (const auto& each : chips_) names += fmt::format("{}{}", names.empty() ? "" : ", ", each->name());
        throw std::invalid_argument(fmt::format("the board has no chip named {} (its chips: {})", name,
                                                names.empty() ? "none" : names));
    }
    const std::string_view what = dot == std::string_view::npos ? std::string_view() : target.substr(dot + 1);
    if (!chip->set_value(what, value, at))
        throw std::invalid_argument(fmt::format("{} has no value named '{}'", name, what));
}

void I2cDevices::power_on()
{
    for (const auto& chip : chips_) chip->power_on();
}

I2c::BusLine i2c_bus_line(const GpioPort& port, const BusPinDescription& row)
{
    const bool data = row.line == "sda";
    const PinDescription pin = row.pin;
    const unsigned function = row.function;
    return {pin.name(),
            [&port, pin, function, data]() -> std::optional<std::string> {
                if (auto problem = port.function_problem(pin.pin, function)) return problem;
                if (data && !port.open_drain(pin.pin))
                    return fmt::format("{} is not open-drain (bit {} of GPIO_OPEN_DRAIN is 0)", pin.name(), pin.pin);
                return std::nullopt;
            },
            [&port, pin] { return port.outside_level(pin.pin) == false; }};
}

}  // namespace sim
