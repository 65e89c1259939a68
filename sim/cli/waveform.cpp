#include "cli/waveform.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <limits>
#include <set>
#include <utility>
#include <stdexcept>

#include <fmt/format.h>

namespace boardsim {

using sim::SimTime;

namespace {

// The level of bit `bit` of a frame carrying `value`.
bool frame_bit_level(const sim::Uart::FrameFormat& format, std::uint8_t value, unsigned bit)
{
    using Parity = sim::Uart::Parity;
    if (bit == 0) return false;  // start bit
    // Data bits leave least significant first: 0x41 gives 1 for bit 1, 0 for bits 2 to 6, 1 for
    // bit 7 and 0 for bit 8.
    if (bit <= format.data_bits) return (value >> (bit - 1)) & 1;
    if (bit == format.data_bits + 1 && format.parity != Parity::None) {
        // Even parity makes the count of ones even with the parity bit included: 0x41 has two
        // ones, so Even sends 0 and Odd sends 1.
        const bool odd_ones = std::popcount(value) % 2 == 1;
        switch (format.parity) {
        case Parity::Odd: return !odd_ones;
        case Parity::Even: return odd_ones;
        case Parity::Mark: return true;
        case Parity::Space: return false;
        case Parity::None: break;
        }
    }
    return true;  // stop bits
}

// The edges one byte puts on a transmit line that is at `line` before it.
// Bit k begins k/n of the way from the byte's start to its end (n bits a
// frame), rounded to the picosecond, so that rounding never adds up over the
// bits of a frame.
template <typename Sink>
void byte_edges(const sim::Uart::FrameFormat& format, const sim::Uart::TxByte& byte, bool& line, Sink&& sink)
{
    const std::int64_t frame = (byte.end - byte.start).count();
    const unsigned bits = format.bits();
    for (unsigned bit = 0; bit < bits; ++bit) {
        const bool level = frame_bit_level(format, byte.value, bit);
        // A bit that repeats the level before it makes no edge: 0x00 with eight data bits and no
        // parity falls at the start bit and rises at the first stop bit. As `line` is the
        // caller's, this also holds from one byte to the next.
        if (level == line) continue;
        line = level;
        // Adding bits / 2 before dividing rounds to the nearest picosecond: in a 10-bit frame of
        // 86805 ps, bit 1 begins at 8681 and bit 3 at 26042, where three rounded bit lengths would
        // give 26043.
        sink(Edge{byte.start + SimTime{(frame * bit + bits / 2) / bits}, level});
    }
}

// The short code a VCD names a wire by: printable characters '!' to '~',
// counting like digits of base 94.
std::string identifier_code(std::size_t index)
{
    constexpr char kFirst = '!';
    constexpr std::size_t kDigits = '~' - '!' + 1;
    std::string code;
    do {
        code.push_back(static_cast<char>(kFirst + index % kDigits));
        // The decrement leaves no gap between one-character and longer codes: 93 gives "~", 94
        // gives "!!" and 95 gives "\"!", so no two indexes share a code. On the last pass index
        // wraps round, but it is not read again.
        index /= kDigits;
    } while (index-- > 0);
    return code;
}

void check_names(std::span<const VcdWriter::Wire> wires)
{
    // The set holds views into the callers' names, which is enough because it does not outlive
    // this call.
    std::set<std::string_view> seen;
    for (const auto& wire : wires) {
        const std::string& name = wire.name;
        if (name.empty()) throw std::invalid_argument("waveform: a wire has no name");
        if (std::ranges::any_of(name, [](unsigned char c) { return c <= ' ' || c > '~'; }))
            throw std::invalid_argument(
                fmt::format("waveform: wire name \"{}\" may hold only printable characters without spaces", name));
        if (!seen.insert(name).second)
            throw std::invalid_argument(fmt::format("waveform: wire \"{}\" is given twice", name));
    }
}

// "1 us" for 1'000'000 ps; nullopt for a step a VCD header cannot state.
std::optional<std::string> timescale_text(std::int64_t picoseconds)
{
    constexpr std::array<std::string_view, 5> kUnits{"ps", "ns", "us", "ms", "s"};
    std::int64_t unit = 1;
    for (const std::string_view name : kUnits) {
        for (const int factor : {1, 10, 100}) {
            // Zero and negative steps match no unit and end in nullopt, so a resolution that
            // passes this test can be divided by.
            if (picoseconds == unit * factor) return fmt::format("{} {}", factor, name);
        }
        unit *= 1000;
    }
    return std::nullopt;
}

void append_number(std::string& text, std::int64_t value)
{
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    text.append(digits.data(), end);
}

}  // namespace

// ---- VcdWriter ----------------------------------------------------------------

VcdWriter::VcdWriter(std::span<const Wire> wires, SimTime resolution, WaveformSink* sink)
    : sink_(sink), resolution_ps_(resolution.count())
{
    check_names(wires);
    if (!timescale_text(resolution_ps_)) {
        throw std::invalid_argument(
            fmt::format("waveform: a step of {} ps is not 1, 10 or 100 of s, ms, us, ns or ps", resolution_ps_));
    }
    for (std::size_t i = 0; i < wires.size(); ++i)
        wires_.push_back({wires[i].name, identifier_code(i), wires[i].initial_level, {}});
    write_header();
}

// Rounds to the nearest step, halves upwards: with 1 us steps 499'999 ps is step 0 and 500'000 ps
// is step 1. A later time never gets a smaller step, which write_until() depends on.
std::int64_t VcdWriter::step_of(SimTime time) const { return (time.count() + resolution_ps_ / 2) / resolution_ps_; }

void VcdWriter::add(std::size_t wire, Edge edge)
{
    WireState& state = wires_.at(wire);
    // Keeps each queue in time order, so that its front is its earliest edge. Equal times are let
    // through, and the edge added later then decides the level.
    if (edge.time < state.last)
        throw std::invalid_argument(fmt::format("waveform: the records of wire \"{}\" go back in time at {} ps",
                                                state.name, edge.time.count()));
    if (edge.time < passed_)
        throw std::invalid_argument(fmt::format("waveform: an edge of wire \"{}\" at {} ps comes after the dump "
                                                "has passed {} ps",
                                                state.name, edge.time.count(), passed_.count()));
    state.last = edge.time;
    state.pending.push_back(edge);
}

void VcdWriter::write_until(SimTime time)
{
    // The time given may be earlier than one already passed: BoardWaveform passes the end of the
    // last byte while another is on the line, even if it had passed a later, idle time before. The
    // limit must not move back, since those steps are already written.
    passed_ = std::max(passed_, time);
    // The step that holds `time` itself stays open, as a later edge may still round into it. With
    // 1 us steps, 2.6 us is step 3, so steps up to 2 are written.
    write_steps_before(step_of(passed_));
}

void VcdWriter::finish(std::optional<SimTime> end)
{
    if (!initial_written_) write_initial_levels();
    write_steps_before(std::numeric_limits<std::int64_t>::max());
    if (end && step_of(*end) > last_step_) write_step(step_of(*end));
}

std::string VcdWriter::take_text() { return std::exchange(text_, {}); }

void VcdWriter::write_step(std::int64_t step)
{
    if (sink_) return sink_->step(step);
    text_ += '#';
    append_number(text_, step);
    text_ += '\n';
}

void VcdWriter::write_header()
{
    if (sink_) {
        std::vector<std::string> names;
        for (const auto& wire : wires_) names.push_back(wire.name);
        return sink_->declare(names, resolution_ps_);
    }
    text_ += "$version boardsim $end\n$timescale " + *timescale_text(resolution_ps_) +
             " $end\n$scope module board $end\n";
    for (const auto& wire : wires_) text_ += "$var wire 1 " + wire.code + ' ' + wire.name + " $end\n";
    text_ += "$upscope $end\n$enddefinitions $end\n";
}

// The levels at time 0, after any edges of step 0 itself.
void VcdWriter::write_initial_levels()
{
    if (sink_) sink_->step(0);
    else text_ += "#0\n$dumpvars\n";
    for (auto& wire : wires_) {
        take_step(wire, 0);
        write_change(wire);
    }
    if (!sink_) text_ += "$end\n";
    initial_written_ = true;
}

std::optional<std::int64_t> VcdWriter::earliest_pending() const
{
    std::optional<std::int64_t> earliest;
    for (const auto& wire : wires_)
        if (!wire.pending.empty()) {
            // Looking at the front is enough, as add() keeps the queue in time order.
            const std::int64_t step = step_of(wire.pending.front().time);
            if (!earliest || step < *earliest) earliest = step;
        }
    return earliest;
}

// Every step before `limit` that changes some wire's level.
void VcdWriter::write_steps_before(std::int64_t limit)
{
    if (limit < 1) return;  // edges of step 0 may still come
    if (!initial_written_) write_initial_levels();
    while (const auto step = earliest_pending()) {
        if (*step >= limit) break;
        bool step_written = false;
        for (auto& wire : wires_) {
            if (!take_step(wire, *step)) continue;
            if (!step_written) {
                write_step(*step);
                last_step_ = *step;
            }
            step_written = true;
            write_change(wire);
        }
    }
}

// Takes the wire's edges of `step` and earlier; the last one decides the
// level. Returns whether that level differs from the one written.
bool VcdWriter::take_step(WireState& wire, std::int64_t step)
{
    bool level = wire.written;
    while (!wire.pending.empty() && step_of(wire.pending.front().time) <= step) {
        level = wire.pending.front().level;
        wire.pending.pop_front();
    }
    const bool changed = level != wire.written;
    wire.written = level;
    return changed;
}

void VcdWriter::write_change(const WireState& wire)
{
    if (sink_) return sink_->level(static_cast<std::size_t>(&wire - wires_.data()), wire.written);
    text_ += wire.written ? '1' : '0';
    text_ += wire.code;
    text_ += '\n';
}

// ---- Wires over complete records ------------------------------------------------

PinWire pin_wire(const sim::GpioPort& port, unsigned pin)
{
    const auto& events = port.events();
    const auto first = std::ranges::find(events, pin, &sim::GpioPort::PinEvent::pin);
    // An event carries the level after the change, so the level before the first one is its
    // opposite. A pin without events has kept its present level.
    const bool initial = first != events.end() ? !first->level : port.pin_level(pin);
    return {fmt::format("P{}{}", port.letter(), pin), events, pin, initial};
}

UartTxWire uart_tx_wire(const sim::Uart& uart)
{
    return {fmt::format("{}_TX", uart.name()), uart.transmitted(), uart.frame_format()};
}

std::string console_wire(const sim::Board& board)
{
    const unsigned uart = board.console_uart().value_or(0);
    for (const sim::LinePinDescription& line : board.description().line_pins) {
        if (line.uart == uart && line.transmit) return fmt::format("{}_UART{}_TX", line.pin.name(), uart);
    }
    return fmt::format("UART{}_TX", uart);
}

std::vector<Wire> default_wires(sim::Machine& machine)
{
    std::vector<Wire> wires;
    for (const sim::BoardLight& led : machine.board().description().leds) {
        PinWire wire = pin_wire(machine.gpio(led.pin.port), led.pin.pin);
        wire.name = led.label;
        wires.push_back(wire);
    }
    UartTxWire console = uart_tx_wire(machine.uart(machine.board().console_uart().value_or(0)));
    console.name = console_wire(machine.board());
    wires.push_back(console);
    return wires;
}

void write_vcd(std::ostream& out, std::span<const Wire> wires, std::optional<SimTime> end, SimTime resolution)
{
    std::vector<VcdWriter::Wire> declared;
    for (const Wire& wire : wires) {
        std::visit(
            [&](const auto& w) {
                if constexpr (std::is_same_v<std::decay_t<decltype(w)>, PinWire>) declared.push_back({w.name, w.initial_level});
                else declared.push_back({w.name, true});  // an idle line is high
            },
            wire);
    }
    // Wires are declared in the order of `wires`, so the index i below names the same wire in
    // both.
    VcdWriter writer(declared, resolution);
    for (std::size_t i = 0; i < wires.size(); ++i) {
        if (const auto* pin = std::get_if<PinWire>(&wires[i])) {
            // One wire's edges may all be added before the next wire's: the writer asks for time
            // order within a wire, and nothing is written before finish().
            for (const auto& event : pin->events)
                if (event.pin == pin->pin) writer.add(i, {event.time, event.level});
        } else {
            const auto& line = std::get<UartTxWire>(wires[i]);
            bool level = true;
            for (const auto& byte : line.bytes) byte_edges(line.format, byte, level, [&](Edge e) { writer.add(i, e); });
        }
    }
    writer.finish(end);
    out << writer.take_text();
}

// ---- BoardWaveform --------------------------------------------------------------

namespace {

// The I2C blocks with both lines on pins, and the names of their wires.
std::vector<std::pair<unsigned, std::array<std::string, 2>>> bus_wire_names(const sim::Board& board)
{
    std::vector<std::pair<unsigned, std::array<std::string, 2>>> buses;
    for (const sim::BusPinDescription& scl : board.description().bus_pins) {
        if (scl.line != "scl") continue;
        for (const sim::BusPinDescription& sda : board.description().bus_pins) {
            if (sda.line != "sda" || sda.block != scl.block) continue;
            buses.push_back({static_cast<unsigned>(std::stoul(scl.block.substr(3))),
                             {scl.pin.name() + "_" + scl.block + "_SCL", sda.pin.name() + "_" + sda.block + "_SDA"}});
        }
    }
    return buses;
}

// An SSI block whose clock and XDAT0-1 are on pins, with a chip select:
// the names of its wires (clock, XDAT0, XDAT1, chip select) and the GPIO pin
// of its chip select (none: SSInFss on its pin).
struct SpiWireNames {
    unsigned index;
    std::array<std::string, 4> names;
    std::optional<sim::PinDescription> select_gpio;
};

std::vector<SpiWireNames> spi_wire_names(const sim::Board& board)
{
    const auto& pins = board.description().bus_pins;
    const auto line_of = [&pins](const std::string& block, std::string_view line) -> const sim::BusPinDescription* {
        const auto found = std::ranges::find_if(pins, [&](const auto& p) { return p.block == block && p.line == line; });
        return found == pins.end() ? nullptr : &*found;
    };
    const auto name = [](const sim::BusPinDescription& line, std::string_view what) {
        return fmt::format("{}_{}_{}", line.pin.name(), line.block, what);
    };
    std::vector<SpiWireNames> spis;
    for (const sim::BusPinDescription& clock : pins) {
        if (clock.line != "clk") continue;
        const auto* dat0 = line_of(clock.block, "dat0");
        const auto* dat1 = line_of(clock.block, "dat1");
        const auto* fss = line_of(clock.block, "fss");
        const auto* select = fss ? fss : line_of(clock.block, "cs0");
        if (!dat0 || !dat1 || !select) continue;
        spis.push_back({static_cast<unsigned>(std::stoul(clock.block.substr(3))),
                        {name(clock, "CLK"), name(*dat0, "DAT0"), name(*dat1, "DAT1"), name(*select, fss ? "FSS" : "CS0")},
                        fss ? std::nullopt : std::optional<sim::PinDescription>(select->pin)});
    }
    return spis;
}

std::vector<VcdWriter::Wire> board_wires(sim::Machine& machine)
{
    std::vector<VcdWriter::Wire> wires;
    for (const sim::BoardLight& led : machine.board().description().leds)
        wires.push_back({led.label, machine.gpio(led.pin.port).pin_level(led.pin.pin)});
    wires.push_back({console_wire(machine.board()), true});
    for (const auto& [bus, names] : bus_wire_names(machine.board())) {
        for (const std::string& name : names) wires.push_back({name, true});
    }
    // The clock idles low (SPO clear) and the data lines low from reset.
    for (const SpiWireNames& spi : spi_wire_names(machine.board())) {
        for (std::size_t line = 0; line < 3; ++line) wires.push_back({spi.names[line], false});
        const bool select_level =
            !spi.select_gpio || machine.gpio(spi.select_gpio->port).pin_level(spi.select_gpio->pin);
        wires.push_back({spi.names[3], select_level});
    }
    return wires;
}

}  // namespace

BoardWaveform::BoardWaveform(sim::Machine& machine, SimTime resolution, WaveformSink* sink)
    : machine_(machine), writer_(board_wires(machine), resolution, sink), resets_(machine.resets()),
      last_now_(machine.now()), resolution_(resolution)
{
    for (const sim::BoardLight& led : machine.board().description().leds)
        leds_.push_back({&machine.gpio(led.pin.port), led.pin.pin, 0});
    line_wire_ = leds_.size();
    line_name_ = console_wire(machine.board());
    std::size_t wire = line_wire_ + 1;
    for (const auto& [index, names] : bus_wire_names(machine.board())) {
        sim::I2c& bus = machine.board().i2c(index);
        bus.record_line_edges(true);
        buses_.push_back({&bus, wire});
        wire += names.size();
    }
    for (const SpiWireNames& spi : spi_wire_names(machine.board())) {
        const sim::GpioPort* port = spi.select_gpio ? &machine.gpio(spi.select_gpio->port) : nullptr;
        spis_.push_back({&machine.board().ssi(spi.index), wire, port, spi.select_gpio ? spi.select_gpio->pin : 0, 0});
        spis_.back().ssi->forget_transfers();  // only what comes from here on is drawn
        spis_.back().ssi->record_transfers(true);
        wire += spi.names.size();
    }
}

void BoardWaveform::collect()
{
    notice_reset();
    collect_pins();
    collect_line();
    collect_buses();
    collect_spis();
    last_now_ = machine_.now();
    writer_.write_until(settled_until());
}

void BoardWaveform::records_forgotten()
{
    for (LedWire& led : leds_) led.events_seen = 0;
    bytes_seen_ = 0;
    // A chip select's port need not be one whose records were let go of.
    for (SpiWires& spi : spis_) {
        if (spi.select_port && spi.select_port->events().empty()) spi.events_seen = 0;
    }
}

void BoardWaveform::finish()
{
    collect();
    writer_.finish(offset_ + machine_.now());
}

// A reset clears the models' records and starts the clock at 0 again.
void BoardWaveform::notice_reset()
{
    if (machine_.resets() == resets_) return;
    resets_ = machine_.resets();
    offset_ += last_now_;
    line_free_ = std::max(line_free_, offset_);
    for (LedWire& led : leds_) led.events_seen = 0;
    bytes_seen_ = 0;
    for (SpiWires& spi : spis_) spi.events_seen = 0;
    add_reset_levels();
}

// The levels the reset gave, before anything the models have recorded since.
void BoardWaveform::add_reset_levels()
{
    for (std::size_t wire = 0; wire < leds_.size(); ++wire) {
        const auto& events = leds_[wire].port->events();
        const unsigned pin = leds_[wire].pin;
        const auto first = std::ranges::find(events, pin, &sim::GpioPort::PinEvent::pin);
        writer_.add(wire, {offset_, first != events.end() ? !first->level : leds_[wire].port->pin_level(pin)});
    }
    line_level_ = true;
    writer_.add(line_wire_, {offset_, true});
    for (const BusWires& bus : buses_) {
        writer_.add(bus.scl_wire, {offset_, true});
        writer_.add(bus.scl_wire + 1, {offset_, true});
    }
    for (SpiWires& spi : spis_) {
        spi.clock_level = false;
        spi.data_levels = {};
        for (std::size_t line = 0; line < 3; ++line) writer_.add(spi.clock_wire + line, {offset_, false});
        const bool select_level = !spi.select_port || spi.select_port->pin_level(spi.select_pin);
        writer_.add(spi.clock_wire + 3, {offset_, select_level});
    }
}

// The SSI keeps its frames only for the waveform, which lets go of them once
// drawn. Its chip select is drawn up to the present, its frames as they end.
void BoardWaveform::collect_spis()
{
    for (SpiWires& wires : spis_) {
        collect_chip_select(wires);
        for (const sim::Ssi::Transfer& transfer : wires.ssi->transfers()) {
            draw_transfer(wires, transfer);
            check_spi_resolution(wires, transfer);
        }
        wires.ssi->forget_transfers();
    }
}

void BoardWaveform::collect_chip_select(SpiWires& wires)
{
    const std::size_t wire = wires.clock_wire + 3;
    if (!wires.select_port) {
        for (const sim::Ssi::FrameEdge& edge : wires.ssi->frame_edges()) writer_.add(wire, {offset_ + edge.at, edge.level});
        return;
    }
    const auto& events = wires.select_port->events();
    for (; wires.events_seen < events.size(); ++wires.events_seen) {
        const auto& event = events[wires.events_seen];
        if (event.pin == wires.select_pin) writer_.add(wire, {offset_ + event.time, event.level});
    }
}

// Clock k of a frame spans [start + k period, start + (k + 1) period): the
// bits on XDAT0 and XDAT1 change as it begins; the clock leaves its idle level
// (SPO) at its start with SPH set, half a period in with SPH clear, and comes
// back half a period later, so that the sampling edge falls mid-bit. Between
// frames the data lines are low.
void BoardWaveform::draw_transfer(SpiWires& wires, const sim::Ssi::Transfer& transfer)
{
    const std::size_t clock = wires.clock_wire;
    const auto set = [this](std::size_t wire, bool& drawn, bool level, SimTime at) {
        if (drawn == level) return;
        drawn = level;
        writer_.add(wire, {at, level});
    };
    const SimTime start = offset_ + transfer.start;
    const SimTime half = transfer.period / 2;
    const bool idle = transfer.clock_idles_high;
    set(clock, wires.clock_level, idle, start);
    for (std::size_t k = 0; k < transfer.lines.size(); ++k) {
        const SimTime begins = start + transfer.period * static_cast<std::int64_t>(k);
        const std::uint8_t lines = transfer.lines[k];
        // Whichever side drove the line: the controller (bits 0-3) or a chip (bits 4-7).
        set(clock + 1, wires.data_levels[0], (lines & 0x11) != 0, begins);
        set(clock + 2, wires.data_levels[1], (lines & 0x22) != 0, begins);
        const SimTime leading = transfer.sample_on_second_edge ? begins : begins + half;
        set(clock, wires.clock_level, !idle, leading);
        set(clock, wires.clock_level, idle, leading + half);
    }
    const SimTime end = start + transfer.period * static_cast<std::int64_t>(transfer.lines.size());
    set(clock + 1, wires.data_levels[0], false, end);
    set(clock + 2, wires.data_levels[1], false, end);
}

// Half a clock period under a step merges the clock's edges: the bus will not decode.
void BoardWaveform::check_spi_resolution(const SpiWires& wires, const sim::Ssi::Transfer& transfer)
{
    if (warned_ || transfer.period >= resolution_ * 2) return;
    warned_ = true;
    warning_ = fmt::format("the waveform's step of {} is too coarse for the clock of {} ({:.3f} us a period): its "
                           "edges merge and the bus will not decode; a step of half a period or finer keeps them",
                           timescale_text(resolution_.count()).value_or("?"), wires.ssi->name(),
                           transfer.period.count() / 1e6);
}

// The bus keeps its edges only for the waveform, which lets go of them once drawn.
void BoardWaveform::collect_buses()
{
    for (BusWires& wires : buses_) {
        for (const sim::I2c::LineEdge& edge : wires.bus->line_edges()) {
            const SimTime at = offset_ + edge.at;
            writer_.add(wires.scl_wire, {at, edge.scl});
            writer_.add(wires.scl_wire + 1, {at, edge.sda});
            check_bus_resolution(wires, at);
        }
        wires.bus->forget_line_edges();
    }
}

// Edges closer than a step merge: the bus's bits will not decode.
void BoardWaveform::check_bus_resolution(BusWires& wires, SimTime edge)
{
    const std::optional<SimTime> last = std::exchange(wires.last_edge, edge);
    if (!last) return;
    const SimTime gap = edge - *last;
    if (warned_ || gap >= resolution_ || gap <= SimTime{0}) return;
    warned_ = true;
    warning_ = fmt::format("the waveform's step of {} is too coarse for the edges of {}'s SCL and SDA ({:.3f} us "
                           "apart): they merge and the bus will not decode; a finer step keeps them",
                           timescale_text(resolution_.count()).value_or("?"), wires.bus->name(), gap.count() / 1e6);
}

void BoardWaveform::collect_pins()
{
    for (std::size_t wire = 0; wire < leds_.size(); ++wire) {
        LedWire& led = leds_[wire];
        const auto& events = led.port->events();
        for (; led.events_seen < events.size(); ++led.events_seen) {
            const auto& event = events[led.events_seen];
            if (event.pin == led.pin) writer_.add(wire, {offset_ + event.time, event.level});
        }
    }
}

// Each byte in the frame format the UART has at the look after it left.
void BoardWaveform::collect_line()
{
    const sim::Uart& uart = machine_.uart(machine_.board().console_uart().value_or(0));
    const auto& bytes = uart.transmitted();
    const auto format = uart.frame_format();
    for (; bytes_seen_ < bytes.size(); ++bytes_seen_) {
        sim::Uart::TxByte byte = bytes[bytes_seen_];
        byte.start += offset_;
        byte.end += offset_;
        byte_edges(format, byte, line_level_, [&](Edge edge) { writer_.add(line_wire_, edge); });
        line_free_ = byte.end;
        check_resolution(byte, format);
    }
}

void BoardWaveform::check_resolution(const sim::Uart::TxByte& byte, const sim::Uart::FrameFormat& format)
{
    const SimTime bit = (byte.end - byte.start) / format.bits();
    if (warned_ || resolution_ * 2 <= bit) return;
    warned_ = true;
    warning_ = fmt::format("the waveform's step of {} is too coarse for the bits of {} ({:.2f} us each): they "
                           "merge and the line will not decode; a step of {} or finer keeps them",
                           timescale_text(resolution_.count()).value_or("?"), line_name_, bit.count() / 1e6,
                           bit >= std::chrono::microseconds(2) ? "1us" : "100ns");
}

// A byte still on the line is recorded only once it has left; it began no
// earlier than the end of the byte before it. Pins are recorded as they
// change.
SimTime BoardWaveform::settled_until() const
{
    const SimTime now = offset_ + machine_.now();
    const bool byte_on_line =
        machine_.uart(machine_.board().console_uart().value_or(0)).next_event(machine_.now()).has_value();
    SimTime settled = byte_on_line ? std::min(now, line_free_) : now;
    for (const BusWires& wires : buses_) {
        if (const auto drawing = wires.bus->drawing_from()) settled = std::min(settled, offset_ + *drawing);
    }
    for (const SpiWires& wires : spis_) {
        if (const auto drawing = wires.ssi->drawing_from()) settled = std::min(settled, offset_ + *drawing);
    }
    return settled;
}

}  // namespace boardsim
