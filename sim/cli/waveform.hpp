// The board's pins over time as a Value Change Dump (IEEE 1364 VCD), the
// format gtkwave and sigrok read.
//
// Each wire of the dump is drawn from what a model already keeps: a GPIO pin
// from its port's level-change events, a UART's transmit line from the bytes
// that left it, expanded bit by bit (start bit, data bits least significant
// first, parity, stop bits) from each byte's start and end times.
//
// The dump is written as the run goes: VcdWriter holds only the edges that
// could still be joined by an earlier one, and BoardWaveform hands it the
// models' new records at every look, so memory stays flat however long the
// run. Times are written in steps of a chosen resolution, each edge rounded
// to the nearest step; the default of 1 us keeps every bit of a 115200-baud
// frame (8.68 us) apart and gives sigrok a sample rate it decodes quickly,
// 1 ps puts every edge exactly where the simulation put it.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "machine/machine.hpp"
#include "peripherals/gpio.hpp"
#include "peripherals/uart.hpp"

namespace boardsim {

// A wire took this level at this time.
struct Edge {
    sim::SimTime time;
    bool level;
};

// Where a dump's steps go other than into VCD text: the wires once, then
// for each step that changes anything its number (in steps of the
// resolution) and the new levels, the first step 0 with every wire's level.
class WaveformSink {
public:
    virtual ~WaveformSink() = default;
    virtual void declare(std::span<const std::string> names, std::int64_t resolution_ps) = 0;
    virtual void step(std::int64_t step) = 0;
    virtual void level(std::size_t wire, bool level) = 0;
};

// Writes a dump as its edges come, under scope "board": the header (no date,
// so that equal runs give equal text), the levels at time 0 (after any edges
// of the first step), then every change in time order, wires changing in the
// same step in the order declared. A wire whose level does not change gets
// no entry; of several edges of one wire in one step the last decides.
class VcdWriter {
public:
    struct Wire {
        std::string name;
        bool initial_level;
    };
    // Throws std::invalid_argument, before any text exists, if a name is
    // empty, holds white space or is given twice, or the resolution is not
    // 1, 10 or 100 of s, ms, us, ns or ps.
    // With a `sink`, the steps go there and the text stays empty.
    VcdWriter(std::span<const Wire> wires, sim::SimTime resolution, WaveformSink* sink = nullptr);

    // An edge of wire `wire` (its index). Throws std::invalid_argument if it
    // is earlier than the wire's previous edge or than a time already passed
    // to write_until().
    void add(std::size_t wire, Edge edge);
    // Writes every step that no edge at `time` or later can change. Edges
    // added afterwards must not be earlier than `time`.
    void write_until(sim::SimTime time);
    // Writes every edge, then `end` if it lies after the last change, so
    // that viewers show the last levels up to it.
    void finish(std::optional<sim::SimTime> end);

    // The text written since the last call.
    std::string take_text();

private:
    struct WireState {
        std::string name;
        std::string code;
        bool written;                                  // the level last written
        std::deque<Edge> pending;                      // added, not yet written
        sim::SimTime last{sim::SimTime::min()};        // the time of the latest edge added
    };
    std::int64_t step_of(sim::SimTime time) const;
    std::optional<std::int64_t> earliest_pending() const;
    void write_header();
    void write_initial_levels();
    void write_steps_before(std::int64_t limit);
    bool take_step(WireState& wire, std::int64_t step);
    void write_change(const WireState& wire);
    void write_step(std::int64_t step);

    WaveformSink* sink_;
    std::vector<WireState> wires_;
    std::int64_t resolution_ps_;
    std::string text_;
    bool initial_written_ = false;
    std::int64_t last_step_ = 0;  // of the last change written
    sim::SimTime passed_{0};      // the latest time given to write_until()
};

// ---- Wires over records that are complete ---------------------------------------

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

// The console's wire: its UART's transmit line on the pin it leaves by (a
// VCD name holds no spaces), e.g. "PA1_UART0_TX".
std::string console_wire(const sim::Board& board);

// The board's LEDs, each by its label with its pin's level, and the console:
// D1, D2 and PA1_UART0_TX on the clock console's board. A BoardWaveform
// adds the lines of each I2C block the board brings out on pins
// (PB2_I2C0_SCL, PB3_I2C0_SDA), as its master drove them, and of each SSI
// block with its clock and XDAT0-1 on pins (PA2_SSI0_CLK, PA4_SSI0_DAT0,
// PA5_SSI0_DAT1, and PA3_SSI0_CS0 or its SSInFss pin, ..._SSI0_FSS).
std::vector<Wire> default_wires(sim::Machine& machine);

// The dump of `wires` in one go, as VcdWriter writes it (1 ps steps unless
// told). Throws std::invalid_argument as VcdWriter does.
void write_vcd(std::ostream& out, std::span<const Wire> wires, std::optional<sim::SimTime> end = std::nullopt,
               sim::SimTime resolution = sim::SimTime{1});

// ---- The board as it runs ---------------------------------------------------------

// The board's LEDs and console line of a running machine. collect() takes the models'
// records since the last look; a caller that lets go of them afterwards says
// so with records_forgotten(). A reset of the board (gdb's "monitor reset")
// starts its models' records and its clock afresh: the dump goes on from the
// time of the reset, with the levels the reset gave.
class BoardWaveform {
public:
    // `sink`: where the steps go instead of the VCD text (an FST file).
    BoardWaveform(sim::Machine& machine, sim::SimTime resolution, WaveformSink* sink = nullptr);

    void collect();
    void records_forgotten();
    // Everything up to the machine's present time.
    void finish();
    std::string take_text() { return writer_.take_text(); }
    // A line to warn with, once, when the resolution is too coarse for the
    // console's bits (under two steps a bit): sigrok cannot decode its line.
    std::optional<std::string> take_warning() { return std::exchange(warning_, std::nullopt); }

private:
    void notice_reset();
    void add_reset_levels();
    void collect_pins();
    void collect_line();
    void collect_buses();
    void collect_spis();
    // The earliest time an edge not yet seen can have.
    sim::SimTime settled_until() const;

    sim::Machine& machine_;
    VcdWriter writer_;
    std::uint64_t resets_;         // the machine's resets when last looked at
    sim::SimTime offset_{0};       // dump time of the models' time 0
    sim::SimTime last_now_{0};     // the machine's time at the last look
    sim::SimTime line_free_{0};    // end of the last byte on the line (dump time)
    bool line_level_ = true;       // the transmit line's level after the last byte
    // The LEDs' wires come first, then the console's line.
    struct LedWire {
        const sim::GpioPort* port;
        unsigned pin;
        std::size_t events_seen;  // of the port's events
    };
    std::vector<LedWire> leds_;
    std::size_t line_wire_ = 0;
    std::string line_name_;
    std::size_t bytes_seen_ = 0;   // of the UART's transmitted bytes
    // Each I2C block's SCL and SDA on their pins, after the console's line.
    struct BusWires {
        sim::I2c* bus;
        std::size_t scl_wire;
        std::optional<sim::SimTime> last_edge;   // none before the first
    };
    std::vector<BusWires> buses_;
    // Each SSI block's clock, XDAT0, XDAT1 and chip select on their pins,
    // after the I2C lines. The chip select is SSInFss, or the board's GPIO
    // chip select followed through its port's changes.
    struct SpiWires {
        sim::Ssi* ssi;
        std::size_t clock_wire;
        const sim::GpioPort* select_port;  // nullptr: SSInFss
        unsigned select_pin;
        std::size_t events_seen;           // of the select port's events
        bool clock_level = false;          // as last drawn
        std::array<bool, 2> data_levels{};
    };
    std::vector<SpiWires> spis_;
    void draw_transfer(SpiWires& wires, const sim::Ssi::Transfer& transfer);
    void collect_chip_select(SpiWires& wires);
    void check_spi_resolution(const SpiWires& wires, const sim::Ssi::Transfer& transfer);
    sim::SimTime resolution_;
    bool warned_ = false;
    std::optional<std::string> warning_;
    void check_resolution(const sim::Uart::TxByte& byte, const sim::Uart::FrameFormat& format);
    void check_bus_resolution(BusWires& wires, sim::SimTime edge);
};

}  // namespace boardsim
