// A UART at register level: data, receive status, flags, IrDA low-power
// divisor, baud divisors, line and UART control, interrupt FIFO levels, mask,
// status and clear, DMA and 9-bit control, properties, clock configuration and
// the identification words. The transmitter drains a 16-byte FIFO at the
// configured baud rate in simulated time; what leaves on the transmit pin is
// kept with its times.
//
// The receiver takes bytes that the outside world sends (receive): they come
// back to back, each taking one frame time at the settings in force when its
// start bit arrives, and enter the 16-entry receive FIFO (a one-byte holding
// register with the FIFO off) with their stop bit. A byte that arrives while
// the FIFO is full is lost: UART_RX_STATUS shows the overrun until cleared,
// the overrun interrupt rises, and the next byte that enters the FIFO carries
// the overrun bit in UART_DATA. Reading UART_DATA takes the oldest byte with
// its error bits (11:8: overrun, break, parity, framing); UART_RX_STATUS then
// holds that byte's break, parity and framing bits beside the overrun. A
// byte from outside may come with a fault of the line (receive_fault): a
// framing error (its stop bit low), a parity error (its parity bit wrong;
// a receiver with parity off does not check it and takes the byte clean),
// or a break (the line held low for a frame and one bit more: one 0 byte
// with the break bit). Each raises its interrupt (framing, parity, break)
// as the byte enters the FIFO. A byte whose start bit finds the UART or its receiver off, no baud rate, or
// the receive pin not carrying the line, is refused: counted, and announced
// by input_refused. The receive interrupt follows the FIFO level that
// UART_INT_FIFO_LEVEL selects. The receive timeout interrupt rises when the
// FIFO has held data for 32 bit times since the last byte entered it; it
// falls when the FIFO is read empty or with UART_INT_CLEAR.
//
// In loopback (UART_CTRL bit 7) the transmit line feeds the receiver: each
// frame the transmitter sends enters the receive FIFO with its stop bit, and
// nothing leaves on the transmit pin (it idles high) nor comes in from
// outside (such bytes are refused). A frame takes the mode in force when it
// starts.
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
// The interrupt line to the core is high while any raised interrupt is
// unmasked in UART_INT_MASK.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/signal.hpp"
#include "core/register_table.hpp"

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

    // The pin a line leaves or enters by: its name ("PA1") and why it does
    // not carry the line now (nullopt: it does).
    struct LinePin {
        std::string name;
        std::function<std::optional<std::string>()> problem;
    };

    static constexpr std::size_t kFifoDepth = 16;

    // UART `index` (UART0 ... UART7), fed by a system clock of `system_clock_hz`.
    explicit Uart(unsigned index, std::uint32_t system_clock_hz = 16'000'000);

    std::string_view name() const override { return name_; }
    void advance(SimTime now) override;
    std::optional<SimTime> next_event(SimTime now) const override;
    std::optional<SimTime> sending_until(SimTime now) const override;
    bool interrupt_asserted(unsigned output) const override;

    // Every byte that has completely left on the transmit pin so far, oldest first.
    const std::vector<TxByte>& transmitted() const { return transmitted_; }
    // Lets go of the bytes kept so far (a long run that has shown them).
    void forget_transmitted() { transmitted_.clear(); }
    // Bytes that have left on the transmit pin since reset, kept or let go of.
    std::uint64_t sent_bytes() const { return sent_bytes_; }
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
    // The UART's clock stops (its gate for the core's sleep is off) or runs
    // again at `now`: a byte whose start bit comes meanwhile is not received.
    void hold_clock(bool held, SimTime now);

    // The board wires the transmit line to its pin, and says when the pin's
    // routing may have changed (the line catches up to `now` first).
    void connect_tx_pin(LinePin pin) { tx_pin_ = std::move(pin); }
    void tx_pin_changed(SimTime now);
    // The receive line comes in by this pin; a byte is refused unless the pin
    // carries the line when its start bit comes. The board lets the UART
    // catch up (advance) before the pin's routing changes.
    void connect_rx_pin(LinePin pin) { rx_pin_ = std::move(pin); }

    // ---- Receive side ----
    // Bytes sent to the UART from outside, arriving back to back from `at`
    // on (from the UART's present, if `at` lies before it).
    void receive(std::string_view bytes, SimTime at);
    // A byte from outside with a fault of the line, arriving after the bytes
    // given before it (a break carries no byte: it reads 0).
    enum class LineFault { Framing, Parity, Break };
    void receive_fault(LineFault fault, std::uint8_t byte, SimTime at);
    // Bytes given to receive() whose start bit has not come yet.
    std::size_t receive_waiting() const { return rx_line_.size(); }
    // Bytes received whole, those lost to an overrun among them.
    std::uint64_t received_bytes() const { return rx_received_; }
    std::uint64_t overrun_bytes() const { return rx_overrun_; }
    // Bytes refused: the UART, its receiver, its baud rate or its pin was
    // off when they came.
    std::uint64_t refused_bytes() const { return rx_refused_; }
    // Why input is refused, e.g. "UART0 refuses input at 0.000100000000 s:
    // its receiver is off (UART_CTRL bit 9 is 0)": announced once for each
    // run of refused bytes with one reason.
    Signal<std::string> input_refused;

    // Time one frame (start bit, data bits, parity, stop bits) occupies the
    // line with the settings in force; nullopt while no baud rate is set.
    std::optional<SimTime> frame_time() const;
    // The frame layout the line control selects now.
    FrameFormat frame_format() const;

private:
    friend class RegisterModel<Uart>;
    static const Register<Uart> kRegisters[];
    // The state beyond the registers (config and test holds are not state).
    template <class Fields>
    void fields(Fields& f)
    {
        f(system_clock_hz_, int_baud_div_, frac_baud_div_, tx_fifo_, shifting_, shifting_on_pin_, tx_interrupt_, shifting_looped_, transmitted_, lost_bytes_, frames_off_pin_, sent_bytes_, present_, rx_line_, rx_frame_, rx_line_free_, rx_fifo_, rx_errors_, overrun_pending_, rx_interrupt_, overrun_interrupt_, error_interrupts_, rx_timeout_interrupt_, rx_timeout_at_, rx_received_, rx_overrun_, rx_refused_, refusing_);
    }

    std::uint32_t read_data(unsigned index, SimTime now);
    std::uint32_t peek_data(unsigned index, SimTime now);
    std::uint32_t read_rx_status(unsigned index, SimTime now);
    bool clear_rx_status(const RegisterWrite& write, SimTime now);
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

    std::uint32_t interrupts() const;
    std::size_t rx_interrupt_level() const;
    std::optional<std::string> rx_refusal() const;
    bool start_next_rx_frame(SimTime now);
    void rx_frame_ended();
    void frame_received(std::uint8_t value, std::uint32_t errors, SimTime end);
    bool loopback() const;
    void update_rx_interrupt();
    void raise_rx_timeout_by(SimTime t);

    std::string name_;
    std::uint32_t system_clock_hz_;
    LinePin tx_pin_;
    LinePin rx_pin_;

    // The divisor in force: taken up from the divisor registers at each
    // UART_LINE_CTRL write.
    std::uint32_t int_baud_div_ = 0;
    std::uint32_t frac_baud_div_ = 0;

    std::deque<std::uint8_t> tx_fifo_;
    std::optional<TxByte> shifting_;  // the byte on the line now
    bool shifting_on_pin_ = false;    // whether that frame reaches the pin whole
    bool shifting_looped_ = false;    // whether it goes to the receiver instead (loopback)
    bool tx_interrupt_ = false;
    std::vector<TxByte> transmitted_;
    std::uint64_t lost_bytes_ = 0;
    std::uint64_t frames_off_pin_ = 0;
    std::uint64_t sent_bytes_ = 0;

    // A byte on its way in: sent from outside, its frame not yet begun.
    struct RxWaiting {
        std::uint8_t value;
        SimTime earliest;
        std::uint32_t errors = 0;  // framing, parity or break, as UART_RX_STATUS has them
    };
    struct RxFrame {
        SimTime end;  // of the stop bit: the byte enters the FIFO
        std::uint8_t value;
        std::uint32_t errors;
    };
    SimTime present_{0};                // the latest time the UART has caught up to
    std::deque<RxWaiting> rx_line_;
    std::optional<RxFrame> rx_frame_;   // the byte coming in on the line now
    SimTime rx_line_free_{0};           // when the last frame on the line ended
    std::deque<std::uint16_t> rx_fifo_; // bytes with their error bits 11:8
    std::uint32_t rx_errors_ = 0;       // UART_RX_STATUS
    bool overrun_pending_ = false;      // the next byte in carries the overrun bit
    bool rx_interrupt_ = false;
    bool clock_held_ = false;
    bool overrun_interrupt_ = false;
    std::uint32_t error_interrupts_ = 0;  // framing, parity and break, as UART_RAW_INT_STATUS has them
    bool rx_timeout_interrupt_ = false;
    std::optional<SimTime> rx_timeout_at_;  // 32 bit times after the last byte entered the FIFO
    std::uint64_t rx_received_ = 0;
    std::uint64_t rx_overrun_ = 0;
    std::uint64_t rx_refused_ = 0;
    std::optional<std::string> refusing_;  // the reason of the run of refusals going on
};

}  // namespace sim
