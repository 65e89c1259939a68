// The board as data: its blocks (which model, at which base address, behind
// which clock-gating and ready bit) and the wiring between them. The board
// builds the models from its table, attaches them to the bus, gives them the
// one guest log, connects each UART line it brings out to its GPIO pin, and
// passes a change of the system clock on to the blocks that follow it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bus.hpp"
#include "core/guest_log.hpp"
#include "core/interrupt_line.hpp"
#include "core/memory_layout.hpp"
#include "core/system_control_space.hpp"
#include "peripherals/general_purpose_timer.hpp"
#include "peripherals/gpio.hpp"
#include "peripherals/hibernation.hpp"
#include "peripherals/system_control.hpp"
#include "peripherals/uart.hpp"

namespace sim {

struct BoardConfig {
    SystemControl::Config system_control{};
    Hibernation::Config hibernation{};
};

class Board {
public:
    // One block of the board: its model, where it answers and which bit of
    // the system-control banks clocks it (and says it is ready).
    struct Block {
        Peripheral* model;
        std::uint32_t base;
        std::optional<PeripheralId> gate;
        std::optional<unsigned> interrupt;
    };
    Board(const BoardConfig& config, GuestLog& log);
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Every block back to its power-on state, and the system clock passed on.
    void reset();

    Bus& bus() { return bus_; }
    const Bus& bus() const { return bus_; }
    const std::vector<Block>& blocks() const { return blocks_; }
    // The interrupt controller's lines that blocks drive, each with its sources.
    const std::vector<InterruptLine>& interrupt_lines() const { return interrupt_lines_; }
    // Where the board's memories and peripheral window lie.
    const MemoryLayout& memory_layout() const { return layout_; }

    SystemControl& system_control() { return system_control_; }
    Hibernation& hibernation() { return hibernation_; }
    SystemControlSpace& system_control_space() { return scs_; }
    Uart& uart(unsigned index);
    unsigned uart_count() const { return static_cast<unsigned>(uarts_.size()); }
    GpioPort& gpio(char letter);
    GeneralPurposeTimer& timer(unsigned index);

    // The system clock as the clock tree sets it; followers are called on
    // every change (and at reset).
    void on_system_clock(std::function<void(std::uint32_t hz)> follower);

private:
    void build();
    void connect_interrupt(unsigned interrupt, InterruptSource source);
    void wire_line_pins();
    void publish_system_clock(SimTime at);

    MemoryLayout layout_;
    SystemControl system_control_;
    Hibernation hibernation_;
    SystemControlSpace scs_;
    std::vector<std::unique_ptr<GpioPort>> gpios_;
    std::vector<std::unique_ptr<Uart>> uarts_;
    std::vector<std::unique_ptr<GeneralPurposeTimer>> timers_;
    Bus bus_;
    std::vector<Block> blocks_;
    std::vector<InterruptLine> interrupt_lines_;
    std::vector<std::function<void(std::uint32_t)>> clock_followers_;
};

}  // namespace sim
