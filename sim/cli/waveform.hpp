// The board's pins over time as a Value Change Dump (IEEE 1364 VCD), the
// format gtkwave and sigrok read.
//
// Each wire of the dump is drawn from what a model already keeps: a GPIO pin
// from its port's level-change events, a UART's transmit line from the bytes
// that left it, expanded bit by bit (start bit, data bits least significant
// first, parity, stop bits) from each byte's start and end times. The wires
// are merged in time order while the text is written, so a long run costs no
// second copy of its events.
//
// Times are written in picoseconds, the simulator's own unit: a bit at
// 115200 baud from 120 MHz lasts 8681.25 ns and a CPU cycle 8.333 ns, so a
// coarser unit would move edges; in picoseconds every edge lies where the
// simulation put it.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/machine.hpp"
#include "peripherals/gpio.hpp"
#include "peripherals/uart.hpp"

namespace boardsim {

// A wire that follows one pin of a GPIO port.
struct PinWire {
    std::string name;                                 // e.g. "PN0"
    std::span<const sim::GpioPort::PinEvent> events;  // the port's changes, all pins, in time order
    unsigned pin;
    bool initial_level;  // before the first event of the pin
};

// A wire that follows a UART's transmit line: high while idle, each byte drawn
// in `format` over the span from its start to its end time.
struct UartTxWire {
    std::string name;                          // e.g. "UART0_TX"
    std::span<const sim::Uart::TxByte> bytes;  // in the order they were sent
    sim::Uart::FrameFormat format;
};

using Wire = std::variant<PinWire, UartTxWire>;

// Wires over a model's records, named "P<letter><pin>" and "<uart>_TX". They
// refer to the model's records and stay valid until the model runs on.
// pin_wire throws std::out_of_range for a pin above 7.
PinWire pin_wire(const sim::GpioPort& port, unsigned pin);
// The frame format is the one the UART is set to now: the line settings of
// the last bytes are taken for all of them.
UartTxWire uart_tx_wire(const sim::Uart& uart);

// The board's LEDs and console: PN0, PN1 and PA1(UART0_TX).
std::vector<Wire> default_wires(sim::Machine& machine);

// Writes the dump of `wires` under scope "board": the header (no date, so that
// equal runs give equal files), the levels at time 0, then every change in
// time order, wires changing at the same time in the order given. A wire
// whose level does not change gets no entry. With `end` later than the last
// change, the dump closes with that time so that viewers show the last levels
// up to it.
// Throws std::invalid_argument, before writing anything, if a name is empty,
// holds white space or is given twice, and while writing if a wire's records
// go back in time.
void write_vcd(std::ostream& out, std::span<const Wire> wires,
               std::optional<sim::SimTime> end = std::nullopt);

// The default wires of `machine` up to its present time, to a file. Throws
// std::runtime_error naming the file if it cannot be written.
void write_vcd_file(const std::filesystem::path& path, sim::Machine& machine);

}  // namespace boardsim
