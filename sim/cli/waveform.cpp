#include "cli/waveform.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

namespace boardsim {

using sim::SimTime;

namespace {

// A wire took this level at this time.
struct Edge {
    SimTime time;
    bool level;
};

// A wire's edges in time order, one at a time, so that nothing is expanded
// ahead of the writer.
class EdgeSource {
public:
    virtual ~EdgeSource() = default;
    virtual bool initial_level() const = 0;
    virtual std::optional<Edge> next() = 0;
};

// The events of one pin among those of its port.
class PinEdges final : public EdgeSource {
public:
    explicit PinEdges(const PinWire& wire) : wire_(wire) {}

    bool initial_level() const override { return wire_.initial_level; }

    std::optional<Edge> next() override
    {
        while (next_ < wire_.events.size()) {
            const auto& event = wire_.events[next_++];
            if (event.pin == wire_.pin) return Edge{event.time, event.level};
        }
        return std::nullopt;
    }

private:
    const PinWire& wire_;
    std::size_t next_ = 0;
};

// The level of bit `bit` of a frame carrying `value`.
bool frame_bit_level(const sim::Uart::FrameFormat& format, std::uint8_t value, unsigned bit)
{
    using Parity = sim::Uart::Parity;
    if (bit == 0) return false;  // start bit
    if (bit <= format.data_bits) return (value >> (bit - 1)) & 1;
    if (bit == format.data_bits + 1 && format.parity != Parity::None) {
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

// The transmit line bit by bit. Bit k of a byte begins k/n of the way from
// the byte's start to its end (n bits a frame), rounded to the picosecond, so
// that rounding never adds up over the bits of a frame.
class UartTxEdges final : public EdgeSource {
public:
    explicit UartTxEdges(const UartTxWire& wire) : wire_(wire), frame_bits_(wire.format.bits()) {}

    bool initial_level() const override { return true; }  // an idle line is high

    std::optional<Edge> next() override
    {
        while (byte_ < wire_.bytes.size()) {
            const auto& byte = wire_.bytes[byte_];
            const unsigned bit = bit_++;
            if (bit_ == frame_bits_) {
                bit_ = 0;
                ++byte_;
            }
            const bool level = frame_bit_level(wire_.format, byte.value, bit);
            if (level == line_) continue;
            line_ = level;
            return Edge{byte.start + bit_offset(byte, bit), level};
        }
        return std::nullopt;
    }

private:
    SimTime bit_offset(const sim::Uart::TxByte& byte, unsigned bit) const
    {
        const std::int64_t frame = (byte.end - byte.start).count();
        return SimTime{(frame * bit + frame_bits_ / 2) / frame_bits_};
    }

    const UartTxWire& wire_;
    const unsigned frame_bits_;
    std::size_t byte_ = 0;
    unsigned bit_ = 0;
    bool line_ = true;
};

// A wire while it is written: its source, the edge it has ready and the last
// level written for it.
struct WireState {
    std::string name;
    std::string code;
    std::unique_ptr<EdgeSource> source;
    std::optional<Edge> pending;
    bool written;
};

const std::string& wire_name(const Wire& wire)
{
    return std::visit([](const auto& w) -> const std::string& { return w.name; }, wire);
}

std::unique_ptr<EdgeSource> edge_source(const Wire& wire)
{
    if (const auto* pin = std::get_if<PinWire>(&wire)) return std::make_unique<PinEdges>(*pin);
    return std::make_unique<UartTxEdges>(std::get<UartTxWire>(wire));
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
        index /= kDigits;
    } while (index-- > 0);
    return code;
}

void check_names(std::span<const Wire> wires)
{
    std::set<std::string_view> seen;
    for (const auto& wire : wires) {
        const std::string& name = wire_name(wire);
        if (name.empty()) throw std::invalid_argument("waveform: a wire has no name");
        if (std::ranges::any_of(name, [](unsigned char c) { return c <= ' ' || c > '~'; }))
            throw std::invalid_argument(
                fmt::format("waveform: wire name \"{}\" may hold only printable characters "
                            "without spaces",
                            name));
        if (!seen.insert(name).second)
            throw std::invalid_argument(fmt::format("waveform: wire \"{}\" is given twice", name));
    }
}

void write_header(std::ostream& out, std::span<const WireState> states)
{
    out << "$version boardsim $end\n"
           "$timescale 1 ps $end\n"
           "$scope module board $end\n";
    for (const auto& state : states)
        out << "$var wire 1 " << state.code << ' ' << state.name << " $end\n";
    out << "$upscope $end\n"
           "$enddefinitions $end\n";
}

void write_change(std::ostream& out, const WireState& state)
{
    out << (state.written ? '1' : '0') << state.code << '\n';
}

// Takes every edge of `state` at `time` or earlier; the last one decides the
// level. Returns whether that level differs from the one written.
bool take_edges_until(WireState& state, SimTime time)
{
    bool level = state.written;
    while (state.pending && state.pending->time <= time) {
        level = state.pending->level;
        const SimTime previous = state.pending->time;
        state.pending = state.source->next();
        if (state.pending && state.pending->time < previous)
            throw std::invalid_argument(fmt::format(
                "waveform: the records of wire \"{}\" go back in time at {} ps", state.name,
                state.pending->time.count()));
    }
    const bool changed = level != state.written;
    state.written = level;
    return changed;
}

std::optional<SimTime> earliest_pending(std::span<const WireState> states)
{
    std::optional<SimTime> earliest;
    for (const auto& state : states)
        if (state.pending && (!earliest || state.pending->time < *earliest))
            earliest = state.pending->time;
    return earliest;
}

// The levels at time 0, after any edges at time 0 itself.
void write_initial_levels(std::ostream& out, std::span<WireState> states)
{
    out << "#0\n$dumpvars\n";
    for (auto& state : states) {
        take_edges_until(state, SimTime{0});
        write_change(out, state);
    }
    out << "$end\n";
}

// Every later change, merged across the wires; a time is written only when
// some wire's level changes at it.
SimTime write_changes(std::ostream& out, std::span<WireState> states)
{
    SimTime last{0};
    while (const auto time = earliest_pending(states)) {
        bool time_written = false;
        for (auto& state : states) {
            if (!take_edges_until(state, *time)) continue;
            if (!time_written) out << '#' << time->count() << '\n';
            time_written = true;
            write_change(out, state);
        }
        if (time_written) last = *time;
    }
    return last;
}

}  // namespace

PinWire pin_wire(const sim::GpioPort& port, unsigned pin)
{
    const auto& events = port.events();
    const auto first = std::ranges::find(events, pin, &sim::GpioPort::PinEvent::pin);
    const bool initial = first != events.end() ? !first->level : port.pin_level(pin);
    return {fmt::format("P{}{}", port.letter(), pin), events, pin, initial};
}

UartTxWire uart_tx_wire(const sim::Uart& uart)
{
    return {fmt::format("{}_TX", uart.name()), uart.transmitted(), uart.frame_format()};
}

std::vector<Wire> default_wires(sim::Machine& machine)
{
    const auto& leds = machine.gpio('N');
    UartTxWire console = uart_tx_wire(machine.uart(0));
    console.name = "PA1(UART0_TX)";  // the pin the line leaves by; a VCD name holds no spaces
    return {pin_wire(leds, 0), pin_wire(leds, 1), console};
}

void write_vcd(std::ostream& out, std::span<const Wire> wires, std::optional<SimTime> end)
{
    check_names(wires);
    std::vector<WireState> states;
    states.reserve(wires.size());
    for (std::size_t i = 0; i < wires.size(); ++i) {
        auto source = edge_source(wires[i]);
        const bool initial = source->initial_level();
        auto first = source->next();
        states.push_back(
            {wire_name(wires[i]), identifier_code(i), std::move(source), first, initial});
    }

    write_header(out, states);
    write_initial_levels(out, states);
    const SimTime last = write_changes(out, states);
    if (end && *end > last) out << '#' << end->count() << '\n';
}

void write_vcd_file(const std::filesystem::path& path, sim::Machine& machine)
{
    std::ofstream file(path);
    if (!file)
        throw std::runtime_error(fmt::format("cannot write the waveform to {}: {}",
                                             path.string(), std::strerror(errno)));
    const auto wires = default_wires(machine);
    write_vcd(file, wires, machine.now());
    file.flush();
    if (!file)
        throw std::runtime_error(fmt::format("writing the waveform to {} failed", path.string()));
}

}  // namespace boardsim
