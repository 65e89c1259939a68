#include "board/board.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "board/memory_map.hpp"

namespace sim {

namespace {

enum class Model { Gpio, Uart, Timer, Hibernation, SystemControl, SystemControlSpace };

// One row per block, in address order. `instance`: the port letter of a GPIO
// port, the number of a UART or timer. `interrupt`: the device's interrupt
// number of the block's line to the interrupt controller (ports P and Q:
// their summary interrupt, which is the one line modelled), and of its
// second line where it has one (a timer's B).
struct BlockRow {
    Model model;
    unsigned instance;
    std::uint32_t base;
    std::optional<PeripheralId> gate;
    std::optional<unsigned> interrupt;
    std::optional<unsigned> second_interrupt = std::nullopt;
};

constexpr std::uint32_t kGpio = SystemControl::kClassGpio;
constexpr std::uint32_t kUart = SystemControl::kClassUart;
constexpr std::uint32_t kHib = SystemControl::kClassHibernation;
constexpr std::uint32_t kTimer = SystemControl::kClassTimer;

constexpr BlockRow kBlocks[] = {
    {Model::Gpio, 'A', 0x40004000, PeripheralId{kGpio, 0}, 0},
    {Model::Gpio, 'B', 0x40005000, PeripheralId{kGpio, 1}, 1},
    {Model::Gpio, 'C', 0x40006000, PeripheralId{kGpio, 2}, 2},
    {Model::Gpio, 'D', 0x40007000, PeripheralId{kGpio, 3}, 3},
    {Model::Uart, 0, 0x4000C000, PeripheralId{kUart, 0}, 5},
    {Model::Uart, 1, 0x4000D000, PeripheralId{kUart, 1}, 6},
    {Model::Uart, 2, 0x4000E000, PeripheralId{kUart, 2}, 33},
    {Model::Uart, 3, 0x4000F000, PeripheralId{kUart, 3}, 56},
    {Model::Uart, 4, 0x40010000, PeripheralId{kUart, 4}, 57},
    {Model::Uart, 5, 0x40011000, PeripheralId{kUart, 5}, 58},
    {Model::Uart, 6, 0x40012000, PeripheralId{kUart, 6}, 59},
    {Model::Uart, 7, 0x40013000, PeripheralId{kUart, 7}, 60},
    {Model::Gpio, 'E', 0x40024000, PeripheralId{kGpio, 4}, 4},
    {Model::Timer, 0, 0x40030000, PeripheralId{kTimer, 0}, 19, 20},
    {Model::Timer, 1, 0x40031000, PeripheralId{kTimer, 1}, 21, 22},
    {Model::Timer, 2, 0x40032000, PeripheralId{kTimer, 2}, 23, 24},
    {Model::Timer, 3, 0x40033000, PeripheralId{kTimer, 3}, 35, 36},
    {Model::Timer, 4, 0x40034000, PeripheralId{kTimer, 4}, 63, 64},
    {Model::Timer, 5, 0x40035000, PeripheralId{kTimer, 5}, 65, 66},
    {Model::Gpio, 'F', 0x40025000, PeripheralId{kGpio, 5}, 30},
    {Model::Gpio, 'G', 0x40026000, PeripheralId{kGpio, 6}, 31},
    {Model::Gpio, 'H', 0x40027000, PeripheralId{kGpio, 7}, 32},
    {Model::Gpio, 'J', 0x4003D000, PeripheralId{kGpio, 8}, 51},
    {Model::Gpio, 'K', 0x40061000, PeripheralId{kGpio, 9}, 52},
    {Model::Gpio, 'L', 0x40062000, PeripheralId{kGpio, 10}, 53},
    {Model::Gpio, 'M', 0x40063000, PeripheralId{kGpio, 11}, 72},
    {Model::Gpio, 'N', 0x40064000, PeripheralId{kGpio, 12}, 73},
    {Model::Gpio, 'P', 0x40065000, PeripheralId{kGpio, 13}, 76},
    {Model::Gpio, 'Q', 0x40066000, PeripheralId{kGpio, 14}, 84},
    {Model::Timer, 6, 0x400E0000, PeripheralId{kTimer, 6}, 98, 99},
    {Model::Timer, 7, 0x400E1000, PeripheralId{kTimer, 7}, 100, 101},
    {Model::Hibernation, 0, 0x400FC000, PeripheralId{kHib, 0}, 41},
    {Model::SystemControl, 0, 0x400FE000, std::nullopt, std::nullopt},
    {Model::SystemControlSpace, 0, architecture::kSystemControlSpaceBase, std::nullopt, std::nullopt},
};

// The UART lines the board brings out: each leaves or enters by one pin of a
// GPIO port, when that pin is muxed to it (`function`, its code in the port's
// GPIO_PORT_CONTROL field). UART0's are the console.
struct LinePinRow {
    unsigned uart;
    char port;
    unsigned pin;
    unsigned function;
};

constexpr LinePinRow kTxPins[] = {
    {0, 'A', 1, 1},  // UART0 TX on PA1
};

constexpr LinePinRow kRxPins[] = {
    {0, 'A', 0, 1},  // UART0 RX on PA0
};

}  // namespace

Board::Board(const BoardConfig& config, GuestLog& log)
    : layout_(memory_map::board_layout()),
      system_control_(config.system_control),
      hibernation_(config.hibernation),
      bus_(layout_.peripherals, system_control_)
{
    build();
    wire_line_pins();
    for (const Block& block : blocks_) block.model->attach_log(log);
    system_control_.clock().attach_log(log);
    ClockControl& clock = system_control_.clock();
    clock.clock_changed.connect([this](std::uint32_t, SimTime at) { publish_system_clock(at); });
    clock.alternate_clock_changed.connect([this](std::uint32_t hz, SimTime at) {
        for (auto& timer : timers_) timer->set_alternate_clock(hz, at);
    });
}

void Board::build()
{
    for (const BlockRow& row : kBlocks) {
        Peripheral* model = nullptr;
        switch (row.model) {
        case Model::Gpio:
            gpios_.push_back(std::make_unique<GpioPort>(static_cast<char>(row.instance)));
            model = gpios_.back().get();
            break;
        case Model::Uart:
            uarts_.push_back(std::make_unique<Uart>(row.instance, system_control_.system_clock_hz()));
            model = uarts_.back().get();
            break;
        case Model::Timer:
            timers_.push_back(std::make_unique<GeneralPurposeTimer>(row.instance, system_control_.system_clock_hz()));
            model = timers_.back().get();
            break;
        case Model::Hibernation: model = &hibernation_; break;
        case Model::SystemControl: model = &system_control_; break;
        case Model::SystemControlSpace: model = &scs_; break;
        }
        bus_.attach(*model, row.base, row.gate);
        blocks_.push_back({model, row.base, row.gate, row.interrupt});
        if (row.interrupt) connect_interrupt(*row.interrupt, {model, 0});
        if (row.second_interrupt) connect_interrupt(*row.second_interrupt, {model, 1});
    }
}

// Blocks that drive the same line share it, as a wired OR.
void Board::connect_interrupt(unsigned interrupt, InterruptSource source)
{
    for (InterruptLine& line : interrupt_lines_) {
        if (line.interrupt == interrupt) {
            line.sources.push_back(source);
            return;
        }
    }
    interrupt_lines_.push_back({interrupt, {source}});
}

// The UART knows its pins only by this question and this notice; it knows
// nothing of the port's registers.
void Board::wire_line_pins()
{
    const auto pin_of = [this](const LinePinRow& row) {
        GpioPort& port = gpio(row.port);
        return Uart::LinePin{fmt::format("P{}{}", row.port, row.pin),
                             [&port, row] { return port.function_problem(row.pin, row.function); }};
    };
    for (const LinePinRow& row : kTxPins) {
        Uart& line = uart(row.uart);
        line.connect_tx_pin(pin_of(row));
        gpio(row.port).routing_changed.connect([&line](SimTime now) { line.tx_pin_changed(now); });
    }
    // A byte coming in is checked against the pin when its start bit comes:
    // the receiver catches up before the routing changes.
    for (const LinePinRow& row : kRxPins) {
        Uart& line = uart(row.uart);
        line.connect_rx_pin(pin_of(row));
        gpio(row.port).routing_changed.connect([&line](SimTime now) { line.advance(now); });
    }
}

void Board::reset()
{
    for (const Block& block : blocks_) block.model->reset();
    publish_system_clock(SimTime{0});
}

void Board::on_system_clock(std::function<void(std::uint32_t)> follower)
{
    clock_followers_.push_back(std::move(follower));
}

// The UARTs and timers take their clock from the system clock; so does the
// core's time base.
void Board::publish_system_clock(SimTime at)
{
    const std::uint32_t hz = system_control_.system_clock_hz();
    for (auto& uart : uarts_) uart->set_system_clock(hz);
    for (auto& timer : timers_) timer->set_system_clock(hz, at);
    for (const auto& follower : clock_followers_) follower(hz);
}

Uart& Board::uart(unsigned index)
{
    if (index >= uarts_.size()) throw std::out_of_range(fmt::format("the board has no UART{}", index));
    return *uarts_[index];
}

GeneralPurposeTimer& Board::timer(unsigned index)
{
    if (index >= timers_.size()) throw std::out_of_range(fmt::format("the board has no TIMER{}", index));
    return *timers_[index];
}

GpioPort& Board::gpio(char letter)
{
    for (auto& port : gpios_) {
        if (port->letter() == letter) return *port;
    }
    throw std::out_of_range(fmt::format("the board has no GPIO port {}", letter));
}

}  // namespace sim
