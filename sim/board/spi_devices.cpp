#include "board/spi_devices.hpp"

#include <array>
#include <stdexcept>

#include <fmt/format.h>

#include "peripherals/spi_nor_flash.hpp"

namespace sim {

namespace {

constexpr std::string_view kSsiCompatible = "boardsim,tm4c129-ssi";

// The board file's names of the SSI's lines, in Ssi::Line order.
constexpr std::array<std::string_view, 6> kLineNames = {"clk", "fss", "dat0", "dat1", "dat2", "dat3"};

std::optional<Ssi::Line> line_named(std::string_view name)
{
    for (std::size_t i = 0; i < kLineNames.size(); ++i) {
        if (kLineNames[i] == name) return static_cast<Ssi::Line>(i);
    }
    return std::nullopt;
}

std::unique_ptr<SpiTarget> make_chip(const BoardDescription& board, const BusDeviceDescription& device)
{
    if (device.compatible == "jedec,spi-nor") {
        if (!device.size) throw std::invalid_argument("a serial NOR flash needs its size in bytes (size = <0x100000>)");
        std::optional<std::filesystem::path> file;
        if (device.file) file = device.file->is_absolute() ? *device.file : board.folder / *device.file;
        return std::make_unique<SpiNorFlash>(device.name, *device.size, file);
    }
    throw std::invalid_argument(fmt::format("no model of \"{}\" (SPI chips: jedec,spi-nor)", device.compatible));
}

// The cs-gpios entry of the bus for chip select `number`, if it has one.
const BusPinDescription* chip_select_pin(const BoardDescription& board, const std::string& bus, std::uint32_t number)
{
    const std::string line = fmt::format("cs{}", number);
    for (const BusPinDescription& row : board.bus_pins) {
        if (row.block == bus && row.line == line) return &row;
    }
    return nullptr;
}

}  // namespace

bool is_ssi(const BoardDescription& board, std::string_view name)
{
    const BlockDescription* block = board.block(name);
    return block && block->compatible == kSsiCompatible;
}

void SpiDevices::build(const BoardDescription& board, const SsiOf& ssi_of, const PortOf& port_of, GuestLog& log)
{
    wire_lines(board, ssi_of, port_of);
    for (const BusDeviceDescription& device : board.bus_devices) {
        if (is_ssi(board, device.bus)) add(board, device, ssi_of, port_of, log);
    }
}

// The SSI knows its pins only by this question; it knows nothing of the
// port's registers.
void SpiDevices::wire_lines(const BoardDescription& board, const SsiOf& ssi_of, const PortOf& port_of)
{
    for (const BusPinDescription& row : board.bus_pins) {
        const auto line = line_named(row.line);
        if (!line || !is_ssi(board, row.block)) continue;
        const GpioPort& port = port_of(row.pin.port);
        ssi_of(row.block).connect_line(*line, {row.pin.name(), [&port, row] {
                                                   return port.function_problem(row.pin.pin, row.function);
                                               }});
    }
}

void SpiDevices::add(const BoardDescription& board, const BusDeviceDescription& device, const SsiOf& ssi_of,
                     const PortOf& port_of, GuestLog& log)
{
    try {
        const BusPinDescription* select = chip_select_pin(board, device.bus, device.address);
        if (!select && device.address != 0)
            throw std::invalid_argument(fmt::format("chip select {} has no cs-gpios entry ({} has one frame signal, "
                                                    "for chip select 0)",
                                                    device.address, device.bus));
        auto chip = make_chip(board, device);
        chip->attach_log(log);
        Ssi& ssi = ssi_of(device.bus);
        const std::size_t target = ssi.attach(*chip, select == nullptr);
        if (select) {
            GpioPort& port = port_of(select->pin.port);
            const PinDescription pin = select->pin;
            port.levels_changed.connect([&ssi, target, &port, pin](std::uint8_t changed, SimTime at) {
                if ((changed >> pin.pin) & 1u) ssi.select_target(target, port.pin_level(pin.pin) != pin.active_low, at);
            });
            selects_.push_back({&ssi, target, &port, pin});
        }
        chips_.push_back(std::move(chip));
    } catch (const std::exception& error) {
        throw BoardError(fmt::format("{}: {}: {}", board.origin, device.path, error.what()));
    }
}

SpiTarget* SpiDevices::find(std::string_view name) const
{
    for (const auto& chip : chips_) {
        if (chip->name() == name) return chip.get();
    }
    return nullptr;
}

void SpiDevices::power_on()
{
    for (const auto& chip : chips_) chip->power_on();
    follow_chip_selects(SimTime{0});
}

void SpiDevices::follow_chip_selects(SimTime at)
{
    for (const GpioSelect& select : selects_)
        select.ssi->select_target(select.target, select.port->pin_level(select.pin.pin) != select.pin.active_low, at);
}

}  // namespace sim
