// An I2C block (I2C0 ... I2C9) at register level: the master with its
// address, control and status, data, timer period, interrupt mask, status and
// clear, configuration, clock-low time-out, bus monitor and burst length and
// count; the slave with its own addresses, control and status, data and
// interrupts; the 8-byte transmit and receive FIFOs with their control and
// status; the properties words. Register by register see i2c.cpp.
//
// The master works the bus one step at a time in simulated time: a START
// (or repeated START), the address byte, each data byte, a STOP. One bit of
// SCL lasts 2 x (1 + TPR) x (6 + 4) system clocks (I2C_MASTER_PERIOD); a
// START or STOP takes one bit, a byte with its acknowledge nine. BUSY reads
// 1 from the command until the last step has ended. A step ends with the
// target's answer: a target that does not acknowledge its address (nothing
// at the address answers nothing) or a byte gives the address or data NACK,
// the error bit and the NACK interrupt, and the data steps of the command
// are dropped (a STOP asked for still goes out). A burst (I2C_MASTER_CTRL
// bit 6) moves I2C_MASTER_BURST_LENGTH bytes through the FIFOs: a byte to
// send waits while the transmit FIFO is empty, a byte received while the
// receive FIFO is full, the clock held low meanwhile, as on the device.
//
// The lines reach the bus through their pins (connect_line): a command
// while SCL or SDA is not muxed to the block, or SDA is not open-drain,
// reaches nobody (the address is not acknowledged) and is misuse. SCL held
// low from outside stalls the master: with a clock-low time-out
// (I2C_MASTER_CLOCK_LOW_TIMEOUT, 16 SCL periods a count) the command ends
// with the time-out bit, the error bit and the clock time-out interrupt,
// and the bus is let go.
//
// With loopback (I2C_MASTER_CONFIG bit 0) the master's lines go to the
// block's own slave and to nothing else. The slave acknowledges its own
// address (I2C_SLAVE_OWN_ADDR, or the second one while enabled) while the
// slave function and the device are on; a byte received sets the receive
// request and the data interrupt, an address to be read from the transmit
// request; SCL is held low (the master waits) until the program reads or
// writes I2C_SLAVE_DATA.
//
// One interrupt line: the master's and the slave's masked statuses.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/register_table.hpp"
#include "peripherals/i2c_target.hpp"

namespace sim {

class I2c final : public RegisterModel<I2c> {
public:
    static constexpr std::size_t kFifoDepth = 8;

    // A line of the bus on its pin: its name ("PB2"), why it does not carry
    // the line now (nullopt: it does), and whether something outside holds
    // it low.
    struct BusLine {
        std::string name;
        std::function<std::optional<std::string>()> problem;
        std::function<bool()> held_low;
    };

    // One level change of SCL or SDA as the bus carried it.
    struct LineEdge {
        SimTime at;
        bool scl;
        bool sda;
    };

    explicit I2c(unsigned index, std::uint32_t system_clock_hz = 16'000'000);

    std::string_view name() const override { return name_; }
    void advance(SimTime now) override;
    std::optional<SimTime> next_event(SimTime now) const override;
    bool interrupt_asserted(unsigned output) const override;

    void set_system_clock(std::uint32_t hz) { system_clock_hz_ = hz; }
    // SDA (`data`) or SCL on its pin.
    void connect_line(bool data, BusLine line) { (data ? sda_ : scl_) = std::move(line); }
    // A chip on the bus; throws std::invalid_argument when another already
    // answers one of its addresses.
    void attach(I2cTarget& target);
    const std::vector<I2cTarget*>& targets() const { return targets_; }

    // The levels of SCL and SDA the master drove, in time order, from the
    // first step on (both lines idle high before it).
    // Kept only while recording (off by default).
    void record_line_edges(bool on) { recording_ = on; }
    const std::vector<LineEdge>& line_edges() const { return edges_; }
    void forget_line_edges() { edges_.clear(); }
    // The earliest time of an edge not recorded yet: the start of the step
    // under way (its edges come when it ends); nullopt while none is.
    std::optional<SimTime> drawing_from() const
    {
        return steps_.empty() ? std::nullopt : std::optional<SimTime>(step_free_);
    }
    // ---- A controller outside the chip, the block's slave its target ----
    // One transfer as a controller on the bus makes it: START, the address
    // to write, the bytes to write (if any), then, with bytes to read, a
    // repeated START and the address to read (the first address already is,
    // when nothing is written) and those bytes (the last one not
    // acknowledged), and a STOP; at the controller's own bit rate. It
    // reaches the slave through the block's pins only (not in loopback); the
    // slave holds SCL low until the program has served each byte.
    struct Transfer {
        std::uint8_t address;
        std::vector<std::uint8_t> write;
        std::size_t read = 0;
        std::uint32_t hz = 100'000;

        template <class Fields>
        void fields(Fields& f)
        {
            f(address, write, read, hz);
        }
    };
    struct TransferResult {
        bool done = false;
        bool acked = false;          // the slave acknowledged its address (each time)
        std::size_t written = 0;     // bytes the slave acknowledged
        std::vector<std::uint8_t> read;

        template <class Fields>
        void fields(Fields& f)
        {
            f(done, acked, written, read);
        }
    };
    // From `at` on; throws std::runtime_error while one is under way and
    // std::invalid_argument for an address above 0x7F or no rate.
    void begin_transfer(Transfer transfer, SimTime at);
    const TransferResult& transfer_result() const { return result_; }

    // Bytes the master has moved (address bytes included), for the report.
    std::uint64_t bytes_moved() const { return bytes_moved_; }

private:
    friend class RegisterModel<I2c>;
    static const Register<I2c> kRegisters[];

    enum class Step : std::uint8_t { Start, Address, Write, Read, Stop };

    // The block's own slave, as the master meets it in loopback.
    class OwnSlave final : public I2cTarget {
    public:
        explicit OwnSlave(I2c& block) : block_(block) {}
        std::string_view name() const override { return block_.name(); }
        bool answers(std::uint8_t address) const override { return block_.slave_answers(address); }
        bool start(std::uint8_t address, bool read, SimTime at) override;
        bool write(std::uint8_t byte, SimTime at) override;
        std::uint8_t read(bool acked, SimTime at) override;
        void stop(SimTime at) override;
        bool stretching() const override { return block_.rreq_ || block_.treq_; }
        void power_on() override {}
        void save(StateWriter&) const override {}
        void restore(StateReader&) override {}

    private:
        I2c& block_;
    };

    template <class Fields>
    void fields(Fields& f)
    {
        f(system_clock_hz_, steps_, step_end_, step_free_, stalled_, timing_out_, outgoing_, address_, addressed_, owner_, reading_,
          ack_last_, burst_, burst_left_, status_, master_raw_, slave_raw_, tx_fifo_, rx_fifo_, rreq_, treq_,
          first_byte_, second_address_, scl_level_, sda_level_, edges_, bytes_moved_, transfer_, controller_steps_,
          controller_end_, controller_free_, controller_stalled_, controller_reading_, controller_sent_, result_);
    }

    std::uint32_t read_master_status(unsigned index, SimTime now);
    bool write_master_ctrl(const RegisterWrite& write, SimTime now);
    std::uint32_t read_master_raw(unsigned index, SimTime now);
    std::uint32_t read_master_masked(unsigned index, SimTime now);
    bool clear_master(const RegisterWrite& write, SimTime now);
    std::uint32_t read_bus_monitor(unsigned index, SimTime now);
    std::uint32_t read_burst_count(unsigned index, SimTime now);
    std::uint32_t read_slave_status(unsigned index, SimTime now);
    bool write_slave_ctrl(const RegisterWrite& write, SimTime now);
    std::uint32_t read_slave_data(unsigned index, SimTime now);
    std::uint32_t peek_slave_data(unsigned index, SimTime now);
    bool write_slave_data(const RegisterWrite& write, SimTime now);
    std::uint32_t read_slave_raw(unsigned index, SimTime now);
    std::uint32_t read_slave_masked(unsigned index, SimTime now);
    bool clear_slave(const RegisterWrite& write, SimTime now);
    std::uint32_t read_fifo_data(unsigned index, SimTime now);
    std::uint32_t peek_fifo_data(unsigned index, SimTime now);
    bool write_fifo_data(const RegisterWrite& write, SimTime now);
    bool write_fifo_ctrl(const RegisterWrite& write, SimTime now);
    std::uint32_t read_fifo_status(unsigned index, SimTime now);
    void on_reset() override;

    // The master's command engine.
    std::optional<std::string> command_problem(std::uint32_t command) const;
    std::optional<std::string> line_problem() const;
    void queue_command(std::uint32_t command, SimTime now);
    bool begin_step(SimTime from);
    void finish_step(Step step, SimTime at);
    void finish_timeout(SimTime at);
    void drop_data_steps();
    void resume(SimTime now);
    I2cTarget* find_target(std::uint8_t address);
    I2cTarget* target() { return addressed_ ? find_target(address_) : nullptr; }
    SimTime bits_from(SimTime from, std::uint64_t bits) const;
    std::uint64_t bit_clocks() const;
    bool scl_held_low() const;
    bool master_fifo_assigned(bool transmit) const;
    std::uint32_t fifo_levels() const;
    std::uint32_t master_interrupts() const;
    void draw_step(Step step, SimTime from, SimTime to, std::uint8_t byte, bool ack);
    void draw(SimTime at, bool scl, bool sda);

    // The slave side.
    bool slave_answers(std::uint8_t address) const;
    // The outside controller's engine.
    void advance_controller(SimTime now);
    bool begin_controller_step(SimTime from);
    void finish_controller_step(Step step, SimTime at);

    std::string name_;
    std::uint32_t system_clock_hz_;
    BusLine scl_;
    BusLine sda_;
    std::vector<I2cTarget*> targets_;
    OwnSlave own_slave_{*this};

    std::deque<Step> steps_;            // of the command under way, the current first
    std::optional<SimTime> step_end_;   // the current step's end, once begun
    SimTime step_free_{0};              // when the bus is free for the next step
    bool stalled_ = false;              // the next step waits for the program
    bool timing_out_ = false;           // the current step is SCL held low until the time-out
    std::uint8_t outgoing_ = 0;         // the byte of the current write step
    std::uint8_t address_ = 0;          // of the transfer under way
    bool addressed_ = false;            // a target acknowledged it
    bool owner_ = false;                // the master holds the bus (START sent, no STOP yet)
    bool reading_ = false;              // the direction of the address sent last
    bool ack_last_ = false;             // acknowledge the command's last byte received
    bool burst_ = false;
    std::uint32_t burst_left_ = 0;      // I2C_MASTER_BURST_COUNT
    std::uint32_t status_ = 0;          // the error bits of the last command
    std::uint32_t master_raw_ = 0;      // latched master interrupts
    std::uint32_t slave_raw_ = 0;       // latched slave interrupts
    std::deque<std::uint8_t> tx_fifo_;
    std::deque<std::uint8_t> rx_fifo_;
    bool rreq_ = false;                 // the slave holds a received byte for the program
    bool treq_ = false;                 // the slave waits for the program's byte to send
    bool first_byte_ = false;           // the byte held is the first since the address
    bool second_address_ = false;       // the slave was addressed by its second address
    // The outside controller: its transfer, steps and result.
    Transfer transfer_{};
    std::deque<Step> controller_steps_;
    std::optional<SimTime> controller_end_;
    SimTime controller_free_{0};
    bool controller_stalled_ = false;
    bool controller_reading_ = false;
    std::size_t controller_sent_ = 0;
    TransferResult result_{};
    bool recording_ = false;
    bool scl_level_ = true;             // the lines as last drawn
    bool sda_level_ = true;
    std::vector<LineEdge> edges_;
    std::uint64_t bytes_moved_ = 0;
};

}  // namespace sim
