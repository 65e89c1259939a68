#include "harness/input_wait.hpp"

namespace sim {

namespace {

std::optional<unsigned> uart_index_of(Board& board, const Peripheral* block)
{
    for (unsigned index = 0; index < board.uart_count(); ++index) {
        if (&board.uart(index) == block) return index;
    }
    return std::nullopt;
}

// Asleep with nothing on its way that could wake the core, and a UART whose
// interrupt is enabled: only a byte from outside can.
std::optional<unsigned> uart_waking_on_input(Machine& machine)
{
    if (machine.next_interrupt_event_cycle()) return std::nullopt;
    Board& board = machine.board();
    const Nvic& nvic = board.system_control_space().nvic();
    for (const InterruptLine& line : board.interrupt_lines()) {
        if (!nvic.enabled(Nvic::kFirstInterrupt + line.interrupt)) continue;
        for (const InterruptSource& source : line.sources) {
            if (const auto index = uart_index_of(board, source.block)) return index;
        }
    }
    return std::nullopt;
}

// Polling a UART's register with nothing on its way on its lines.
std::optional<unsigned> uart_polled_for_input(Machine& machine)
{
    const auto poll = machine.current_poll_loop();
    if (!poll) return std::nullopt;
    const auto index = uart_index_of(machine.board(), machine.peripheral_at(poll->address));
    if (!index || machine.uart(*index).next_event(machine.now())) return std::nullopt;
    return index;
}

}  // namespace

std::optional<unsigned> uart_awaiting_input(Machine& machine)
{
    return machine.asleep() ? uart_waking_on_input(machine) : uart_polled_for_input(machine);
}

}  // namespace sim
