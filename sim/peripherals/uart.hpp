// A UART at register level: data, flags, baud divisors, line and UART
// control, clock configuration. The
// transmitter drains a 16-byte FIFO at the configured baud rate in simulated
// time; what leaves the transmit line is kept with its times. There is no
// receive line: the receive FIFO is always empty.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peripherals/register_table.hpp"

namespace sim {

class Uart final : public RegisterModel<Uart> {
public:
    // A byte as it left the transmit line: start bit to end of the stop bit(s).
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

    static constexpr std::size_t kFifoDepth = 16;

    // UART `index` (UART0 ... UART7), fed by a system clock of `system_clock_hz`.
    explicit Uart(unsigned index, std::uint32_t system_clock_hz = 16'000'000);

    std::string_view name() const override { return name_; }
    std::optional<std::uint32_t> read(std::uint32_t offset, SimTime now) override;
    bool write(std::uint32_t offset, std::uint32_t value, SimTime now) override;
    void advance(SimTime now) override;
    std::optional<SimTime> next_event(SimTime now) const override;

    // Every byte that has completely left the line so far, oldest first.
    const std::vector<TxByte>& transmitted() const { return transmitted_; }
    // Lets go of the bytes kept so far (a long run that has shown them).
    void forget_transmitted() { transmitted_.clear(); }
    // Bytes written to the data register while the transmit FIFO was full.
    std::uint64_t lost_bytes() const { return lost_bytes_; }
    // Baud rate and frame format derived from the divisors, the line control and
    // the UART clock, e.g. "115200 baud (115191 actual, -0.01%), 8N1 from 120 MHz".
    std::string line_settings() const;

    // The system clock, which feeds the UART unless its clock configuration
    // selects the internal oscillator; the board keeps it up to date.
    void set_system_clock(std::uint32_t hz) { system_clock_hz_ = hz; }

    // Time one frame (start bit, data bits, parity, stop bits) occupies the
    // line with the current settings; nullopt while no baud rate is set.
    std::optional<SimTime> frame_time() const;
    // The frame layout the line control selects now.
    FrameFormat frame_format() const;

private:
    friend class RegisterModel<Uart>;
    static const Register<Uart> kRegisters[];

    std::uint32_t read_data(unsigned index, SimTime now);
    std::uint32_t read_flags(unsigned index, SimTime now);
    bool write_data(const RegisterWrite& write, SimTime now);
    bool write_ctrl(const RegisterWrite& write, SimTime now);
    void on_reset() override;

    std::uint32_t int_baud_div() const;
    std::uint32_t frac_baud_div() const;
    std::uint32_t line_ctrl() const;
    std::uint32_t ctrl() const;

    bool transmitter_on() const;
    std::size_t fifo_depth() const;
    std::uint32_t uart_clock_hz() const;
    unsigned data_bits() const;
    std::uint32_t flags() const;
    void start_next_byte(SimTime at);

    std::string name_;
    std::uint32_t system_clock_hz_;

    std::deque<std::uint8_t> tx_fifo_;
    std::optional<TxByte> shifting_;  // the byte on the line now
    std::vector<TxByte> transmitted_;
    std::uint64_t lost_bytes_ = 0;
};

}  // namespace sim
