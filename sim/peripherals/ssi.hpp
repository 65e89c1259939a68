// A synchronous serial interface (QSSI) at register level: control 0 and 1,
// data, status, the clock prescaler, interrupt mask, raw and masked status
// and clear, DMA control, properties, clock configuration and the
// identification words.
//
// Frames: Freescale SPI (clock polarity SPO and phase SPH), TI synchronous
// serial and Microwire, 4 to 16 bits a word (SSICR0.DSS). As master the SSI
// sends each word of its 8-entry transmit FIFO at the bit rate
// SSIClk = clock / (CPSDVSR x (1 + SCR)), the clock being the system clock or
// the 16 MHz internal oscillator (SSICC); busy (SSISR.BSY) holds while a
// frame is on the line or the FIFO holds words. A Freescale or TI word takes
// DSS+1 clocks; a Microwire frame sends the 8-bit control word, turns the
// line round for one clock and takes DSS+1 bits in. Each word received enters
// the 8-entry receive FIFO with the frame's last clock; one that finds it
// full is lost and the overrun interrupt rises.
//
// Bi and quad modes (SSICR1.MODE 1, 2; 3 is the advanced mode on one line):
// 8-bit words on two or four lines, half duplex, the direction SSICR1.DIR
// taken with each word as it is written (the mode of a transmit entry sits
// with it in the FIFO, as on the device). They need Freescale frames with
// SPO = SPH = 0 and DSS = 7; anything else is misuse. A word sent in a
// transmit direction puts nothing into the receive FIFO.
//
// The frame signal SSInFss: low while a frame is on the line. Between words
// sent back to back it goes high after each word with SPH = 0 (Freescale), and
// stays low with SPH = 1 until the FIFO runs dry; TI frames pulse it for a
// clock before each word, Microwire holds it low for the frame. With the
// frame-hold bit (SSICR1.FSSHLDFRM) it stays low from the first word until
// a word written with SSICR1.EOM has left, even while the FIFO is empty.
//
// Chips on the bus (attach) are selected by SSInFss, or by the board (a GPIO
// chip select, select_target). The data lines reach the chips only through
// their pins where the board connects them (connect_line); a frame whose clock
// pin does not carry SSInClk reaches no chip, and the guest log says why. In
// loopback (SSICR1.LBM) the transmit shifter feeds the receive shifter and
// nothing reaches the chips.
//
// Interrupts: transmit (the transmit FIFO half empty or less; with SSICR1.EOT
// only once it is empty and the last bit has left), receive (the receive FIFO
// half full or more), receive time-out (data in the receive FIFO for 32
// SSIClk periods since it last went from empty to not empty; cleared through
// SSIICR), overrun (cleared through SSIICR) and end of transmission. The
// line to the core is high while any raised one is unmasked in SSIIM.
//
// DMA: the transmit and receive requests the µDMA will take
// (dma_request) follow the FIFOs where SSIDMACTL enables them; with no µDMA on
// the board nothing answers them and the DMA-done interrupts never rise.
//
// Slave mode (SSICR1.MS): the SSI shifts only when a controller outside
// clocks it (slave_frame); its frames are that controller's.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/register_table.hpp"
#include "peripherals/spi_target.hpp"

namespace sim {

class Ssi final : public RegisterModel<Ssi> {
public:
    static constexpr std::size_t kFifoDepth = 8;

    // The lines the SSI brings out on pins.
    enum class Line { Clock, Frame, Data0, Data1, Data2, Data3 };
    // A pin a line leaves or enters by: its name ("PA2") and why it does not
    // carry the line now (nullopt: it does).
    struct LinePin {
        std::string name;
        std::function<std::optional<std::string>()> problem;
    };

    // One frame as it went over the bus: its first clock, the clock period, the
    // clocks it took, and per clock the levels each side drove on IO0-IO3
    // (bits 0-3: the controller's, bits 4-7: the chips'); for waveforms.
    struct Transfer {
        SimTime start;
        SimTime period;
        bool clock_idles_high;  // SPO
        bool sample_on_second_edge;  // SPH
        std::vector<std::uint8_t> lines;

        template <class Fields>
        void fields(Fields& f)
        {
            f(start, period, clock_idles_high, sample_on_second_edge, lines);
        }
    };
    // A change of SSInFss, the frame signal (low: asserted).
    struct FrameEdge {
        SimTime at;
        bool level;
    };

    // SSI `index` (SSI0 ... SSI3), fed by a system clock of `system_clock_hz`.
    explicit Ssi(unsigned index, std::uint32_t system_clock_hz = 16'000'000);

    std::string_view name() const override { return name_; }
    void advance(SimTime now) override;
    std::optional<SimTime> next_event(SimTime now) const override;
    bool interrupt_asserted(unsigned output) const override;

    void set_system_clock(std::uint32_t hz) { system_clock_hz_ = hz; }

    // The board wires a line to its pin.
    void connect_line(Line line, LinePin pin);
    // A chip on the bus: selected by SSInFss (`on_frame_signal`) or by the
    // board through select_target. Returns its number for select_target.
    std::size_t attach(SpiTarget& target, bool on_frame_signal);
    // A chip select from outside the SSI (a GPIO) asserted or released at
    // `at`: the bus catches up to it first.
    void select_target(std::size_t target, bool asserted, SimTime at);

    // A word the controller outside clocks into the SSI as slave, taking the
    // word it sends back (the head of the transmit FIFO, or 0 when empty).
    std::uint16_t slave_frame(std::uint16_t word, SimTime at);

    // The µDMA's requests: a transmit request while the transmit FIFO has
    // room, a receive request while the receive FIFO holds data, each where
    // SSIDMACTL enables it.
    bool dma_request(bool transmit) const;

    // The time one word of the frame format in force occupies the bus;
    // nullopt while there is no bit rate.
    std::optional<SimTime> frame_time() const;
    std::optional<SimTime> bit_time() const;
    // "1 MHz SPI mode 0, 8-bit words from 16 MHz"; for the stop report.
    std::string line_settings() const;

    // What went over the bus, for waveforms: kept only while recording (a
    // waveform asks for it), so that a long run without one does not grow,
    // and then until forgotten.
    void record_transfers(bool on) { recording_ = on; }
    const std::vector<Transfer>& transfers() const { return transfers_; }
    std::uint64_t frames_sent() const { return frames_sent_; }
    const std::vector<FrameEdge>& frame_edges() const { return frame_edges_; }
    // The start of the frame on the line now, whose transfer is recorded only
    // once it ends; nullopt between frames.
    std::optional<SimTime> drawing_from() const
    {
        return shifting_ ? std::optional<SimTime>(shifting_->start) : std::nullopt;
    }
    void forget_transfers()
    {
        transfers_.clear();
        frame_edges_.clear();
    }
    // Words lost to a full receive FIFO, and written to a full transmit FIFO.
    std::uint64_t overrun_words() const { return overrun_words_; }
    std::uint64_t lost_words() const { return lost_words_; }

private:
    friend class RegisterModel<Ssi>;
    static const Register<Ssi> kRegisters[];

    // A word in the transmit FIFO with the mode in force when it was written.
    struct TxEntry {
        std::uint16_t data;
        std::uint8_t mode;     // SSICR1.MODE
        bool receive;          // SSICR1.DIR: a bi or quad word clocked in
        bool end_of_message;   // SSICR1.EOM was set: SSInFss rises after it
    };
    struct Frame {
        SimTime start;
        SimTime end;
        TxEntry entry;
    };
    struct Attached {
        SpiTarget* target;
        bool on_frame_signal;
    };

    template <class Fields>
    void fields(Fields& f)
    {
        f(system_clock_hz_, selected_, tx_fifo_, rx_fifo_, shifting_, frame_low_, overrun_, end_of_transmission_,
          rx_timeout_, rx_timeout_at_, transfers_, frame_edges_, frames_sent_, overrun_words_, lost_words_);
    }

    std::uint32_t read_data(unsigned index, SimTime now);
    std::uint32_t peek_data(unsigned index, SimTime now);
    bool write_data(const RegisterWrite& write, SimTime now);
    bool write_ctrl0(const RegisterWrite& write, SimTime now);
    bool write_ctrl1(const RegisterWrite& write, SimTime now);
    bool write_prescaler(const RegisterWrite& write, SimTime now);
    std::uint32_t read_status(unsigned index, SimTime now);
    std::uint32_t read_raw_interrupts(unsigned index, SimTime now);
    std::uint32_t read_masked_interrupts(unsigned index, SimTime now);
    bool clear_interrupts(const RegisterWrite& write, SimTime now);
    std::uint32_t read_identification(unsigned index, SimTime now);
    std::string element_name(const Register<Ssi>& row, unsigned index) const override;
    void on_reset() override;

    std::uint32_t ctrl0() const;
    std::uint32_t ctrl1() const;
    bool enabled() const;
    bool master() const;
    unsigned data_bits() const;
    unsigned frame_format() const;
    std::uint32_t ssi_clock_hz() const;
    unsigned clocks_of(const TxEntry& entry) const;
    bool busy() const;
    std::uint32_t interrupts() const;
    std::optional<std::string> format_problem(const TxEntry& entry) const;
    std::optional<std::string> line_problem(Line line) const;

    void start_next_frame(SimTime at);
    void frame_ended(SimTime at);
    std::uint16_t exchange(const Frame& frame);
    std::uint16_t exchange_with_targets(const Frame& frame, SimTime period);
    void set_frame_signal(bool low, SimTime at);
    void receive_word(std::uint16_t word, SimTime at);
    bool frame_signal_rises_after(const TxEntry& entry) const;

    std::string name_;
    std::uint32_t system_clock_hz_;
    std::vector<LinePin> pins_;  // by Line; an empty name: not wired
    std::vector<Attached> targets_;
    std::vector<std::uint8_t> selected_;  // beside targets_: its chip select asserted

    std::deque<TxEntry> tx_fifo_;
    std::deque<std::uint16_t> rx_fifo_;
    std::optional<Frame> shifting_;
    bool frame_low_ = false;  // SSInFss asserted
    bool overrun_ = false;
    bool end_of_transmission_ = false;
    bool rx_timeout_ = false;
    std::optional<SimTime> rx_timeout_at_;
    std::vector<Transfer> transfers_;
    std::vector<FrameEdge> frame_edges_;
    bool recording_ = false;
    std::uint64_t frames_sent_ = 0;
    std::uint64_t overrun_words_ = 0;
    std::uint64_t lost_words_ = 0;
};

}  // namespace sim
