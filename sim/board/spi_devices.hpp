// The chips on the board's SSI buses, as the board file declares them
// (children of an SSI block, `reg` their chip select): a serial NOR flash
// ("jedec,spi-nor" with its `size` in bytes, backed by `boardsim,file` if
// given). A chip is selected by the SSI's frame signal SSInFss (chip select
// 0 of a bus without cs-gpios), or by the GPIO pin cs-gpios gives for its
// chip select, honouring GPIO_ACTIVE_LOW. The SSI's lines (clk, fss,
// dat0-dat3) reach their pins through the GPIO mux.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "board/description.hpp"
#include "core/guest_log.hpp"
#include "peripherals/gpio.hpp"
#include "peripherals/spi_target.hpp"
#include "peripherals/ssi.hpp"

namespace sim {

// Whether the block named `name` is an SSI.
bool is_ssi(const BoardDescription& board, std::string_view name);

class SpiDevices {
public:
    SpiDevices() = default;
    SpiDevices(const SpiDevices&) = delete;
    SpiDevices& operator=(const SpiDevices&) = delete;

    using SsiOf = std::function<Ssi&(std::string_view name)>;
    using PortOf = std::function<GpioPort&(char letter)>;
    // Wires every SSI's lines to their pins and builds every chip on them.
    // Throws BoardError (an unknown chip, a chip select no line serves, a
    // file that cannot be used).
    void build(const BoardDescription& board, const SsiOf& ssi_of, const PortOf& port_of, GuestLog& log);
    // The chip of that name, or nullptr.
    SpiTarget* find(std::string_view name) const;
    const std::vector<std::unique_ptr<SpiTarget>>& chips() const { return chips_; }
    // A power-on of the board: every chip back to its power-on state, and
    // each GPIO chip select as its pin stands.
    void power_on();
    // After a reset of the GPIO ports: each GPIO chip select as its pin stands at `at`.
    void follow_chip_selects(SimTime at);

private:
    struct GpioSelect {
        Ssi* ssi;
        std::size_t target;
        GpioPort* port;
        PinDescription pin;
    };
    void wire_lines(const BoardDescription& board, const SsiOf& ssi_of, const PortOf& port_of);
    void add(const BoardDescription& board, const BusDeviceDescription& device, const SsiOf& ssi_of,
             const PortOf& port_of, GuestLog& log);

    std::vector<std::unique_ptr<SpiTarget>> chips_;
    std::vector<GpioSelect> selects_;
};

}  // namespace sim
