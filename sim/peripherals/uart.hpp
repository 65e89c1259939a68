// A UART at register level: data, receive status, flags, IrDA low-power
// divisor, baud divisors, line and UART control, interrupt FIFO levels, mask,
// status and clear, DMA and 9-bit control, properties, clock configuration and
// the identification words. The transmitter drains a 16-byte FIFO at the
// configured baud rate in simulated time; what leaves on the transmit pin is
// kept with its times. There is no receive line: the receive FIFO is always
// empty and nothing is ever received.
//
// As on the device, a new baud divisor (UART_INT_BAUD_DIV, UART_FRAC_BAUD_DIV)
// takes effect with the next UART_LINE_CTRL write: until then the line runs at
// the divisor in force, and a byte written meanwhile is noted as misuse.
//
// The transmit line reaches the outside through a pin of a GPIO port that the
// board connects (connect_tx_pin): a frame goes out on the pin only while the
// pin carries the line; otherwise the pin idles, the frame is not kept as
// transmitted and the guest log says why. A frame on the line when the pin
// stops carrying it is cut. A UART the board connects to no pin keeps what it
// sends as if it left on a pin.
//
// The transmit interrupt (UART_RAW_INT_STATUS bit 5) rises when the transmit
// FIFO drains through the level UART_INT_FIFO_LEVEL selects (with the FIFO
// off: when the holding register empties), or, with end-of-transmission mode
// (UART_CTRL bit 4), when the last stop bit has left; it falls with
// UART_INT_CLEAR or when bytes written fill the FIFO past the level again.
// Nothing reaches the core (the board has no interrupt controller).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peripherals/register_table.hpp"

namespace sim {

class Uart final : public RegisterModel<Uart> {
public:
    // A byte as it left the transmit pin: start bit to end of the stop bit(s).
    struct TxByte {
        SimTime start;
        SimTime end;
        std::uint8_t value;
    };

    // Parity bit: none, odd or even over the data bits, or stuck at 1 (Mark) or 0 (Space).
    enum class Parity { None, Odd, Even, Mark, Space };

    // How a frame is laid out on the line: a start bit (low), the data bits
    // least significant first, the parity bit if any and the stop bits (high).
    struct FrameFormat {
        unsigned data_bits;  // 5 to 8
        Parity parity;
        unsigned stop_bits;  // 1 or 2

        unsigned bits() const
        {
            return 1 + data_bits + (parity == Parity::None ? 0 : 1) + stop_bits;
        }
    };

    // The pin the transmit line leaves by: its name ("PA1") and why it does
    // not carry the line now (nullopt: it does).
    struct TxPin {
        std::string name;
        std::function<std::optional<std::string>()> problem;
    };

    static constexpr std::size_t kFifoDepth = 16;

    // UART `index` (UART0 ... UART7), fed by a system clock of `system_clock_hz`.
    explicit Uart(unsigned index, std::uint32_t system_clock_hz = 16'000'000);

    std::string_view name() const override { return name_; }
    void advance(SimTime now) override;
    std::optional<SimTime> next_event(SimTime now) const override;

    // Every byte that has completely left on the transmit pin so far, oldest first.
    const std::vector<TxByte>& transmitted() const { return transmitted_; }
    // Lets go of the bytes kept so far (a long run that has shown them).
    void forget_transmitted() { transmitted_.clear(); }
    // Bytes written to the data register while the transmit FIFO was full.
    std::uint64_t lost_bytes() const { return lost_bytes_; }
    // Frames the UART sent while its pin did not carry the line (or cut).
    std::uint64_t frames_off_pin() const { return frames_off_pin_; }
    // Baud rate and frame format derived from the divisors in force, the line
    // control and the UART clock, e.g. "115200 baud (115191 actual, -0.01%),
    // 8N1 from 120 MHz"; then what keeps the line from its pin, if anything.
    std::string line_settings() const;

    // The system clock, which feeds the UART unless its clock configuration
    // selects the internal oscillator; the board keeps it up to date.
    void set_system_clock(std::uint32_t hz) { system_clock_hz_ = hz; }

    // The board wires the transmit line to its pin, and says when the pin's
    // routing may have changed (the line catches up to `now` first).
    void connect_tx_pin(TxPin pin) { tx_pin_ = std::move(pin); }
    void tx_pin_changed(SimTime now);

    // Time one frame (start bit, data bits, parity, stop bits) occupies the
    // line with the settings in force; nullopt while no baud rate is set.
    std::optional<SimTime> frame_time() const;
    // The frame layout the line control selects now.
    FrameFormat frame_format() const;

private:
    friend class RegisterModel<Uart>;
    static const Register<Uart> kRegisters[];

    std::uint32_t read_data(unsigned index, SimTime now);
    std::uint32_t read_flags(unsigned index, SimTime now);
    std::uint32_t read_raw_interrupts(unsigned index, SimTime now);
    std::uint32_t read_masked_interrupts(unsigned index, SimTime now);
    std::uint32_t read_identification(unsigned index, SimTime now);
    bool write_data(const RegisterWrite& write, SimTime now);
    bool write_line_ctrl(const RegisterWrite& write, SimTime now);
    bool write_ctrl(const RegisterWrite& write, SimTime now);
    bool clear_interrupts(const RegisterWrite& write, SimTime now);
    std::string element_name(const Register<Uart>& row, unsigned index) const override;
    void on_reset() override;

    std::uint32_t line_ctrl() const;
    std::uint32_t ctrl() const;

    bool transmitter_on() const;
    std::size_t fifo_depth() const;
    std::size_t tx_interrupt_level() const;
    std::uint32_t uart_clock_hz() const;
    unsigned data_bits() const;
    std::uint32_t flags() const;
    std::optional<std::string> tx_pin_problem() const;
    std::optional<std::string> unlatched_divisor() const;
    void start_next_byte(SimTime at);
    void byte_left(SimTime at);

    std::string name_;
    std::uint32_t system_clock_hz_;
    TxPin tx_pin_;

    // The divisor in force: taken up from the divisor registers at each
    // UART_LINE_CTRL write.
    std::uint32_t int_baud_div_ = 0;
    std::uint32_t frac_baud_div_ = 0;

    std::deque<std::uint8_t> tx_fifo_;
    std::optional<TxByte> shifting_;  // the byte on the line now
    bool shifting_on_pin_ = false;    // whether that frame reaches the pin whole
    bool tx_interrupt_ = false;
    std::vector<TxByte> transmitted_;
    std::uint64_t lost_bytes_ = 0;
    std::uint64_t frames_off_pin_ = 0;
};

}  // namespace sim
