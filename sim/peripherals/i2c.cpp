// Registers of an I2C block (offsets into the block):
//
//   0x000 I2C_MASTER_ADDR        bits 7:1 the target's address, bit 0 1: receive
//   0x004 I2C_MASTER_CTRL        write: bit 0 RUN, 1 START, 2 STOP, 3 ACK (acknowledge
//                                the last byte received), 4 HS, 5 QCMD (the address
//                                alone), 6 BURST; read: bit 0 BUSY, 1 ERROR, 2 the
//                                address not acknowledged, 3 the data not acknowledged,
//                                4 arbitration lost, 5 IDLE, 6 bus busy, 7 clock-low time-out
//   0x008 I2C_MASTER_DATA        the byte to send, or the byte received
//   0x00C I2C_MASTER_PERIOD      bits 6:0 TPR: SCL lasts 20 x (1 + TPR) system clocks (reset 1)
//   0x010 I2C_MASTER_INT_MASK    the master's interrupts, as the raw status
//   0x014 I2C_MASTER_RAW_INT     bit 0 the command ended, 1 clock-low time-out, 4 NACK,
//                                5 START, 6 STOP, 7 arbitration lost, 8-11 the FIFO
//                                levels while the FIFOs are the master's (transmit at or
//                                below its trigger, receive above its trigger, transmit
//                                empty, receive full: levels, not latched)
//   0x018 I2C_MASTER_MASKED_INT  the raw status and the mask
//   0x01C I2C_MASTER_INT_CLEAR   writing 1 clears a latched bit
//   0x020 I2C_MASTER_CONFIG      bit 0 loopback, 4 master function, 5 slave function,
//                                6 glitch filter
//   0x024 I2C_MASTER_CLOCK_LOW_TIMEOUT  bits 7:0, the upper 8 bits of a 12-bit count of
//                                SCL periods; below 2 no time-out
//   0x02C I2C_MASTER_BUS_MONITOR bit 0 SCL, bit 1 SDA as the pins see them (read only)
//   0x030 I2C_MASTER_BURST_LENGTH  the bytes of a burst
//   0x034 I2C_MASTER_BURST_COUNT the bytes of the burst under way still to move
//   0x038 I2C_MASTER_CONFIG2     glitch filter pulse width (kept)
//   0x800 I2C_SLAVE_OWN_ADDR     bits 6:0 the slave's address
//   0x804 I2C_SLAVE_CTRL_STATUS  write: bit 0 device active, 1-2 the FIFOs for the slave
//                                (not modelled); read: bit 0 a byte received waits, 1 a
//                                byte to send is asked for, 2 it is the first byte since
//                                the address, 3 the second address matched
//   0x808 I2C_SLAVE_DATA         the byte received (a read lets SCL go), or to send
//   0x80C I2C_SLAVE_INT_MASK     the slave's interrupts, as the raw status
//   0x810 I2C_SLAVE_RAW_INT      bit 0 data, 1 START, 2 STOP (addressed)
//   0x814 I2C_SLAVE_MASKED_INT
//   0x818 I2C_SLAVE_INT_CLEAR
//   0x81C I2C_SLAVE_OWN_ADDR2    bits 6:0 a second address, bit 7 it is enabled
//   0x820 I2C_SLAVE_ACK_CTRL     software acknowledge (not modelled: the slave acknowledges)
//   0xF00 I2C_FIFO_DATA          write: into the transmit FIFO; read: out of the receive FIFO
//   0xF04 I2C_FIFO_CTRL          bits 2:0 transmit trigger, 14 flush, 15 the transmit FIFO
//                                is the slave's; bits 18:16 receive trigger, 30 flush,
//                                31 the receive FIFO is the slave's (reset 0x00040004)
//   0xF08 I2C_FIFO_STATUS        bit 0 transmit empty, 1 full, 2 at or below the trigger;
//                                16 receive empty, 17 full, 18 above the trigger
//   0xFC0 I2C_PERIPH_PROPERTIES  bit 0 high speed is offered
//   0xFC4 I2C_PERIPH_CONFIG      bit 0 high speed enabled
//
// Any other offset is reserved: it reads 0 and takes no write, noted as misuse.
#include "peripherals/i2c.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr std::uint32_t kMasterAddr = 0x000;
constexpr std::uint32_t kMasterCtrl = 0x004;
constexpr std::uint32_t kMasterData = 0x008;
constexpr std::uint32_t kMasterPeriod = 0x00C;
constexpr std::uint32_t kMasterIntMask = 0x010;
constexpr std::uint32_t kMasterConfig = 0x020;
constexpr std::uint32_t kClockLowTimeout = 0x024;
constexpr std::uint32_t kBurstLength = 0x030;
constexpr std::uint32_t kSlaveOwnAddr = 0x800;
constexpr std::uint32_t kSlaveCtrl = 0x804;
constexpr std::uint32_t kSlaveData = 0x808;
constexpr std::uint32_t kSlaveIntMask = 0x80C;
constexpr std::uint32_t kSlaveOwnAddr2 = 0x81C;
constexpr std::uint32_t kSlaveAckCtrl = 0x820;
constexpr std::uint32_t kFifoCtrl = 0xF04;

// I2C_MASTER_CTRL as written.
constexpr std::uint32_t kRun = 1u << 0;
constexpr std::uint32_t kStart = 1u << 1;
constexpr std::uint32_t kStop = 1u << 2;
constexpr std::uint32_t kAck = 1u << 3;
constexpr std::uint32_t kHighSpeed = 1u << 4;
constexpr std::uint32_t kQuickCommand = 1u << 5;
constexpr std::uint32_t kBurst = 1u << 6;
// I2C_MASTER_CTRL as read.
constexpr std::uint32_t kBusy = 1u << 0;
constexpr std::uint32_t kError = 1u << 1;
constexpr std::uint32_t kAddressNack = 1u << 2;
constexpr std::uint32_t kDataNack = 1u << 3;
constexpr std::uint32_t kIdle = 1u << 5;
constexpr std::uint32_t kBusBusy = 1u << 6;
constexpr std::uint32_t kClockTimeout = 1u << 7;

// I2C_MASTER_RAW_INT.
constexpr std::uint32_t kMasterDone = 1u << 0;
constexpr std::uint32_t kMasterClockTimeout = 1u << 1;
constexpr std::uint32_t kMasterNack = 1u << 4;
constexpr std::uint32_t kMasterStart = 1u << 5;
constexpr std::uint32_t kMasterStop = 1u << 6;
constexpr std::uint32_t kMasterTxLevel = 1u << 8;
constexpr std::uint32_t kMasterRxLevel = 1u << 9;
constexpr std::uint32_t kMasterTxEmpty = 1u << 10;
constexpr std::uint32_t kMasterRxFull = 1u << 11;
constexpr std::uint32_t kMasterInterrupts = 0xFFF;

// I2C_MASTER_CONFIG.
constexpr std::uint32_t kLoopback = 1u << 0;
constexpr std::uint32_t kMasterFunction = 1u << 4;
constexpr std::uint32_t kSlaveFunction = 1u << 5;

// I2C_SLAVE_CTRL_STATUS.
constexpr std::uint32_t kDeviceActive = 1u << 0;
constexpr std::uint32_t kSlaveFifos = 0x6;
constexpr std::uint32_t kReceiveRequest = 1u << 0;
constexpr std::uint32_t kTransmitRequest = 1u << 1;
constexpr std::uint32_t kFirstByte = 1u << 2;
constexpr std::uint32_t kSecondAddress = 1u << 3;
// I2C_SLAVE_RAW_INT.
constexpr std::uint32_t kSlaveDataInt = 1u << 0;
constexpr std::uint32_t kSlaveStartInt = 1u << 1;
constexpr std::uint32_t kSlaveStopInt = 1u << 2;
constexpr std::uint32_t kSlaveInterrupts = 0x1FF;
constexpr std::uint32_t kSecondAddressEnable = 1u << 7;

// I2C_FIFO_CTRL and I2C_FIFO_STATUS.
constexpr std::uint32_t kTxFlush = 1u << 14;
constexpr std::uint32_t kTxToSlave = 1u << 15;
constexpr std::uint32_t kRxFlush = 1u << 30;
constexpr std::uint32_t kRxToSlave = 1u << 31;
constexpr unsigned kRxTriggerShift = 16;
constexpr std::uint32_t kFifoCtrlReset = 0x00040004;
constexpr std::uint32_t kTxEmpty = 1u << 0;
constexpr std::uint32_t kTxFull = 1u << 1;
constexpr std::uint32_t kTxBelowTrigger = 1u << 2;
constexpr std::uint32_t kRxEmpty = 1u << 16;
constexpr std::uint32_t kRxFull = 1u << 17;
constexpr std::uint32_t kRxAboveTrigger = 1u << 18;

// SCL: 6 low and 4 high periods of the timer, each 2 x (1 + TPR) system clocks.
constexpr std::uint64_t kClocksPerTprStep = 20;
constexpr std::uint32_t kTprBits = 0x7F;
constexpr unsigned kByteBits = 9;             // eight data bits and the acknowledge
constexpr unsigned kTimeoutPeriodsPerCount = 16;  // the count's lower four bits are 0

}  // namespace

const Register<I2c> I2c::kRegisters[] = {
    {.offset = kMasterAddr, .name = "I2C_MASTER_ADDR", .writable = 0xFF},
    {.offset = kMasterCtrl, .name = "I2C_MASTER_CTRL", .writable = 0x7F, .on_read = &I2c::read_master_status,
     .on_write = &I2c::write_master_ctrl},
    {.offset = kMasterData, .name = "I2C_MASTER_DATA", .writable = 0xFF},
    {.offset = kMasterPeriod, .name = "I2C_MASTER_PERIOD", .reset = 0x1, .writable = 0x000700FF},
    {.offset = kMasterIntMask, .name = "I2C_MASTER_INT_MASK", .writable = kMasterInterrupts},
    {.offset = 0x014, .name = "I2C_MASTER_RAW_INT", .access = Access::ReadOnly, .on_read = &I2c::read_master_raw},
    {.offset = 0x018, .name = "I2C_MASTER_MASKED_INT", .access = Access::ReadOnly,
     .on_read = &I2c::read_master_masked},
    {.offset = 0x01C, .name = "I2C_MASTER_INT_CLEAR", .writable = kMasterInterrupts, .access = Access::WriteOnly,
     .on_write = &I2c::clear_master},
    {.offset = kMasterConfig, .name = "I2C_MASTER_CONFIG", .writable = 0x71},
    {.offset = kClockLowTimeout, .name = "I2C_MASTER_CLOCK_LOW_TIMEOUT", .writable = 0xFF},
    {.offset = 0x02C, .name = "I2C_MASTER_BUS_MONITOR", .access = Access::ReadOnly,
     .on_read = &I2c::read_bus_monitor},
    {.offset = kBurstLength, .name = "I2C_MASTER_BURST_LENGTH", .writable = 0xFF},
    {.offset = 0x034, .name = "I2C_MASTER_BURST_COUNT", .access = Access::ReadOnly,
     .on_read = &I2c::read_burst_count},
    {.offset = 0x038, .name = "I2C_MASTER_CONFIG2", .writable = 0x70},
    {.offset = kSlaveOwnAddr, .name = "I2C_SLAVE_OWN_ADDR", .writable = 0x7F},
    {.offset = kSlaveCtrl, .name = "I2C_SLAVE_CTRL_STATUS", .writable = kDeviceActive | kSlaveFifos,
     .on_read = &I2c::read_slave_status, .on_write = &I2c::write_slave_ctrl},
    {.offset = kSlaveData, .name = "I2C_SLAVE_DATA", .writable = 0xFF, .on_read = &I2c::read_slave_data,
     .on_write = &I2c::write_slave_data, .on_debug_read = &I2c::peek_slave_data},
    {.offset = kSlaveIntMask, .name = "I2C_SLAVE_INT_MASK", .writable = kSlaveInterrupts},
    {.offset = 0x810, .name = "I2C_SLAVE_RAW_INT", .access = Access::ReadOnly, .on_read = &I2c::read_slave_raw},
    {.offset = 0x814, .name = "I2C_SLAVE_MASKED_INT", .access = Access::ReadOnly,
     .on_read = &I2c::read_slave_masked},
    {.offset = 0x818, .name = "I2C_SLAVE_INT_CLEAR", .writable = kSlaveInterrupts, .access = Access::WriteOnly,
     .on_write = &I2c::clear_slave},
    {.offset = kSlaveOwnAddr2, .name = "I2C_SLAVE_OWN_ADDR2", .writable = 0xFF},
    {.offset = kSlaveAckCtrl, .name = "I2C_SLAVE_ACK_CTRL", .writable = 0x3},
    {.offset = 0xF00, .name = "I2C_FIFO_DATA", .writable = 0xFF, .on_read = &I2c::read_fifo_data,
     .on_write = &I2c::write_fifo_data, .on_debug_read = &I2c::peek_fifo_data},
    {.offset = kFifoCtrl, .name = "I2C_FIFO_CTRL", .reset = kFifoCtrlReset, .writable = 0xC007C007,
     .on_write = &I2c::write_fifo_ctrl},
    {.offset = 0xF08, .name = "I2C_FIFO_STATUS", .access = Access::ReadOnly, .on_read = &I2c::read_fifo_status},
    {.offset = 0xFC0, .name = "I2C_PERIPH_PROPERTIES", .reset = 0x1, .access = Access::ReadOnly},
    {.offset = 0xFC4, .name = "I2C_PERIPH_CONFIG", .writable = 0x1},
};

I2c::I2c(unsigned index, std::uint32_t system_clock_hz)
    : RegisterModel(kRegisters), name_(fmt::format("I2C{}", index)), system_clock_hz_(system_clock_hz)
{
    on_reset();
}

void I2c::on_reset()
{
    steps_.clear();
    step_end_.reset();
    step_free_ = SimTime{0};
    stalled_ = timing_out_ = false;
    outgoing_ = address_ = 0;
    addressed_ = owner_ = reading_ = ack_last_ = burst_ = false;
    burst_left_ = status_ = master_raw_ = slave_raw_ = 0;
    tx_fifo_.clear();
    rx_fifo_.clear();
    rreq_ = treq_ = first_byte_ = second_address_ = false;
    scl_level_ = sda_level_ = true;
    edges_.clear();
    bytes_moved_ = 0;
    controller_steps_.clear();
    controller_end_.reset();
    controller_stalled_ = false;
    result_ = TransferResult{};
}

void I2c::attach(I2cTarget& target)
{
    for (unsigned address = 0; address < 0x80; ++address) {
        const auto clash = std::find_if(targets_.begin(), targets_.end(), [&](const I2cTarget* other) {
            return other->answers(static_cast<std::uint8_t>(address));
        });
        if (target.answers(static_cast<std::uint8_t>(address)) && clash != targets_.end())
            throw std::invalid_argument(fmt::format("{}: {} and {} both answer address 0x{:02x}", name_,
                                                    (*clash)->name(), target.name(), address));
    }
    targets_.push_back(&target);
}

// ---- The master's commands -------------------------------------------------------------

std::uint32_t I2c::read_master_status(unsigned, SimTime)
{
    const bool busy = !steps_.empty();
    return status_ | (busy ? kBusy : 0) | (!busy && !owner_ ? kIdle : 0) | (owner_ ? kBusBusy : 0);
}

bool I2c::master_fifo_assigned(bool transmit) const
{
    return (stored(kFifoCtrl) & (transmit ? kTxToSlave : kRxToSlave)) == 0;
}

// Why the command cannot run as written, if it cannot.
std::optional<std::string> I2c::command_problem(std::uint32_t command) const
{
    if (!steps_.empty()) return "I2C_MASTER_CTRL written while the master is busy: the command is ignored";
    if (!(stored(kMasterConfig) & kMasterFunction))
        return "a command while the master function is off (I2C_MASTER_CONFIG bit 4 is 0): it is ignored";
    if ((command & kStart) && !(command & kRun)) return "START without RUN in I2C_MASTER_CTRL: nothing is sent";
    if (!(command & kStart) && !owner_)
        return "RUN or STOP without START while the master does not hold the bus: nothing is sent";
    if (command & kBurst) {
        const bool receive = (command & kStart) ? (stored(kMasterAddr) & 1) != 0 : reading_;
        if (!master_fifo_assigned(!receive))
            return fmt::format("a burst while the {} FIFO is the slave's (I2C_FIFO_CTRL bit {}): it is ignored",
                               receive ? "receive" : "transmit", receive ? 31 : 15);
        if ((stored(kBurstLength) & 0xFF) == 0) return "a burst of length 0 (I2C_MASTER_BURST_LENGTH): it is ignored";
    }
    return std::nullopt;
}

bool I2c::write_master_ctrl(const RegisterWrite& write, SimTime now)
{
    const std::uint32_t command = write.value;
    if (command == 0) return true;
    if (const auto problem = command_problem(command)) return !log().misuse(name_, *problem);
    if (command & kHighSpeed)
        log().unmodelled(name_, "high-speed mode (I2C_MASTER_CTRL bit 4): the master code is not sent and the "
                                "bit time stays the standard one");
    queue_command(command, now);
    advance(now);
    return true;
}

// The steps of one command: a START (repeated, if the master holds the
// bus) with the address, the data bytes, a STOP.
void I2c::queue_command(std::uint32_t command, SimTime now)
{
    status_ = 0;
    ack_last_ = (command & kAck) != 0;
    burst_ = (command & kBurst) != 0;
    if (command & kStart) {
        address_ = static_cast<std::uint8_t>(stored(kMasterAddr) >> 1);
        reading_ = (stored(kMasterAddr) & 1) != 0;
        steps_.push_back(Step::Start);
        steps_.push_back(Step::Address);
        if (const auto problem = line_problem()) log().misuse(name_, *problem + ": the address reaches nobody");
    } else if ((stored(kMasterAddr) & 1) != (reading_ ? 1u : 0u)) {
        log().misuse(name_, "the direction in I2C_MASTER_ADDR changed without a repeated START: the transfer goes "
                            "on in the direction of the address sent");
    }
    if ((command & kRun) && !(command & kQuickCommand)) {
        const std::uint32_t bytes = burst_ ? (stored(kBurstLength) & 0xFF) : 1;
        for (std::uint32_t i = 0; i < bytes; ++i) steps_.push_back(reading_ ? Step::Read : Step::Write);
        burst_left_ = burst_ ? bytes : 0;
    }
    if ((command & kStop) || (command & kQuickCommand)) steps_.push_back(Step::Stop);
    step_free_ = std::max(step_free_, now);
    stalled_ = false;
}

// Why the lines do not reach the bus, if they do not; in loopback they need no pins.
std::optional<std::string> I2c::line_problem() const
{
    if (stored(kMasterConfig) & kLoopback) return std::nullopt;
    for (const BusLine* line : {&scl_, &sda_}) {
        if (!line->problem) continue;
        if (auto problem = line->problem()) return fmt::format("{}'s {} does not reach the bus: {}", name_,
                                                               line == &scl_ ? "SCL" : "SDA", *problem);
    }
    return std::nullopt;
}

bool I2c::scl_held_low() const
{
    return !(stored(kMasterConfig) & kLoopback) && scl_.held_low && scl_.held_low();
}

std::uint64_t I2c::bit_clocks() const { return kClocksPerTprStep * (1 + (stored(kMasterPeriod) & kTprBits)); }

SimTime I2c::bits_from(SimTime from, std::uint64_t bits) const
{
    return from + time_of_ticks(bits * bit_clocks(), system_clock_hz_);
}

I2cTarget* I2c::find_target(std::uint8_t address)
{
    if (stored(kMasterConfig) & kLoopback) return own_slave_.answers(address) ? &own_slave_ : nullptr;
    if (line_problem()) return nullptr;
    for (I2cTarget* target : targets_) {
        if (target->answers(address)) return target;
    }
    return nullptr;
}

// The next step begins at `from` unless it must wait: for the clock a target
// holds low, for a byte in the transmit FIFO or room in the receive FIFO.
bool I2c::begin_step(SimTime from)
{
    const Step step = steps_.front();
    if (scl_held_low()) {
        const std::uint32_t count = stored(kClockLowTimeout) & 0xFF;
        if (count < 2) {
            log().unmodelled(name_, "SCL held low with no clock-low time-out (I2C_MASTER_CLOCK_LOW_TIMEOUT below 2): "
                                    "the master waits for ever");
            stalled_ = true;
            return false;
        }
        timing_out_ = true;
        step_end_ = bits_from(from, std::uint64_t{count} * kTimeoutPeriodsPerCount);
        return true;
    }
    if (I2cTarget* held = target(); held && held->stretching()) {
        stalled_ = true;
        return false;
    }
    if (step == Step::Write) {
        if (burst_ && tx_fifo_.empty()) {
            stalled_ = true;
            return false;
        }
        outgoing_ = burst_ ? tx_fifo_.front() : static_cast<std::uint8_t>(stored(kMasterData));
        if (burst_) tx_fifo_.pop_front();
    }
    if (step == Step::Read && burst_ && rx_fifo_.size() >= kFifoDepth) {
        stalled_ = true;
        return false;
    }
    const bool condition = step == Step::Start || step == Step::Stop;
    step_end_ = bits_from(from, condition ? 1 : kByteBits);
    return true;
}

void I2c::drop_data_steps()
{
    std::erase_if(steps_, [](Step step) { return step == Step::Write || step == Step::Read; });
    burst_left_ = 0;
}

void I2c::finish_step(Step step, SimTime at)
{
    const SimTime from = step_free_;
    switch (step) {
    case Step::Start:
        owner_ = true;
        master_raw_ |= kMasterStart;
        draw_step(step, from, at, 0, true);
        break;
    case Step::Address: {
        ++bytes_moved_;
        I2cTarget* found = find_target(address_);
        addressed_ = found && found->start(address_, reading_, at);
        if (!addressed_) {
            status_ |= kError | kAddressNack;
            master_raw_ |= kMasterNack;
            drop_data_steps();
        }
        draw_step(step, from, at, static_cast<std::uint8_t>(address_ << 1 | (reading_ ? 1 : 0)), addressed_);
        break;
    }
    case Step::Write: {
        ++bytes_moved_;
        I2cTarget* to = target();
        const bool acked = to && to->write(outgoing_, at);
        if (burst_) --burst_left_;
        if (!acked) {
            status_ |= kError | kDataNack;
            master_raw_ |= kMasterNack;
            drop_data_steps();
        }
        draw_step(step, from, at, outgoing_, acked);
        break;
    }
    case Step::Read: {
        ++bytes_moved_;
        const bool last = std::find(steps_.begin(), steps_.end(), Step::Read) == steps_.end();
        const bool acked = !last || ack_last_;
        I2cTarget* source = target();
        const std::uint8_t byte = source ? source->read(acked, at) : 0xFF;
        if (burst_) {
            rx_fifo_.push_back(byte);
            --burst_left_;
        } else {
            store(kMasterData, byte);
        }
        draw_step(step, from, at, byte, acked);
        break;
    }
    case Step::Stop:
        if (I2cTarget* to = target()) to->stop(at);
        addressed_ = false;
        owner_ = false;
        master_raw_ |= kMasterStop;
        draw_step(step, from, at, 0, true);
        break;
    }
}

// SCL was held low past the count: the master gives up the bus with a STOP.
void I2c::finish_timeout(SimTime at)
{
    if (I2cTarget* to = target()) to->stop(at);
    status_ |= kError | kClockTimeout;
    master_raw_ |= kMasterClockTimeout | kMasterDone;
    addressed_ = owner_ = false;
    steps_.clear();
    burst_left_ = 0;
}

// A step that waited for the program begins now that it has done its part.
void I2c::resume(SimTime now)
{
    if (controller_stalled_) {
        controller_stalled_ = false;
        controller_free_ = std::max(controller_free_, now);
    }
    if (stalled_) {
        stalled_ = false;
        step_free_ = std::max(step_free_, now);
    }
    advance(now);
}

void I2c::advance(SimTime now)
{
    advance_controller(now);
    while (!steps_.empty() && !stalled_) {
        if (!step_end_ && !begin_step(step_free_)) break;
        if (*step_end_ > now) break;
        const SimTime end = *step_end_;
        step_end_.reset();
        if (timing_out_) {
            timing_out_ = false;
            step_free_ = end;
            finish_timeout(end);
            break;
        }
        const Step step = steps_.front();
        steps_.pop_front();
        finish_step(step, end);
        step_free_ = end;
        if (steps_.empty()) master_raw_ |= kMasterDone;
    }
}

std::optional<SimTime> I2c::next_event(SimTime) const
{
    std::optional<SimTime> next;
    if (!steps_.empty() && !stalled_) next = step_end_ ? *step_end_ : step_free_;
    if (!controller_steps_.empty() && !controller_stalled_) {
        const SimTime at = controller_end_ ? *controller_end_ : controller_free_;
        next = next ? std::min(*next, at) : at;
    }
    return next;
}

// ---- Interrupts, monitor and FIFOs -------------------------------------------------------

std::uint32_t I2c::fifo_levels() const
{
    const std::uint32_t ctrl = stored(kFifoCtrl);
    std::uint32_t status = 0;
    if (tx_fifo_.empty()) status |= kTxEmpty;
    if (tx_fifo_.size() >= kFifoDepth) status |= kTxFull;
    if (tx_fifo_.size() <= (ctrl & 0x7)) status |= kTxBelowTrigger;
    if (rx_fifo_.empty()) status |= kRxEmpty;
    if (rx_fifo_.size() >= kFifoDepth) status |= kRxFull;
    if (rx_fifo_.size() > ((ctrl >> kRxTriggerShift) & 0x7)) status |= kRxAboveTrigger;
    return status;
}

std::uint32_t I2c::master_interrupts() const
{
    std::uint32_t raw = master_raw_;
    const std::uint32_t levels = fifo_levels();
    if (master_fifo_assigned(true)) {
        if (levels & kTxBelowTrigger) raw |= kMasterTxLevel;
        if (levels & kTxEmpty) raw |= kMasterTxEmpty;
    }
    if (master_fifo_assigned(false)) {
        if (levels & kRxAboveTrigger) raw |= kMasterRxLevel;
        if (levels & kRxFull) raw |= kMasterRxFull;
    }
    return raw;
}

std::uint32_t I2c::read_master_raw(unsigned, SimTime) { return master_interrupts(); }
std::uint32_t I2c::read_master_masked(unsigned, SimTime) { return master_interrupts() & stored(kMasterIntMask); }

bool I2c::clear_master(const RegisterWrite& write, SimTime)
{
    master_raw_ &= ~write.value;
    return true;
}

bool I2c::interrupt_asserted(unsigned) const
{
    return (master_interrupts() & stored(kMasterIntMask)) != 0 || (slave_raw_ & stored(kSlaveIntMask)) != 0;
}

std::uint32_t I2c::read_bus_monitor(unsigned, SimTime)
{
    const bool sda_low = !(stored(kMasterConfig) & kLoopback) && sda_.held_low && sda_.held_low();
    return (scl_held_low() ? 0u : 1u) | (sda_low ? 0u : 2u);
}

std::uint32_t I2c::read_burst_count(unsigned, SimTime) { return burst_left_; }

std::uint32_t I2c::read_fifo_data(unsigned, SimTime now)
{
    if (rx_fifo_.empty()) {
        log().misuse(name_, "read of I2C_FIFO_DATA with the receive FIFO empty (reads 0)");
        return 0;
    }
    const std::uint8_t byte = rx_fifo_.front();
    rx_fifo_.pop_front();
    resume(now);
    return byte;
}

std::uint32_t I2c::peek_fifo_data(unsigned, SimTime) { return rx_fifo_.empty() ? 0 : rx_fifo_.front(); }

bool I2c::write_fifo_data(const RegisterWrite& write, SimTime now)
{
    if (tx_fifo_.size() >= kFifoDepth)
        return !log().misuse(name_, "write to I2C_FIFO_DATA with the transmit FIFO full: the byte is lost");
    tx_fifo_.push_back(static_cast<std::uint8_t>(write.value));
    resume(now);
    return true;
}

// The flush bits empty their FIFO and read back 0.
bool I2c::write_fifo_ctrl(const RegisterWrite& write, SimTime now)
{
    if (write.value & kTxFlush) tx_fifo_.clear();
    if (write.value & kRxFlush) {
        rx_fifo_.clear();
        resume(now);
    }
    store(kFifoCtrl, write.value & ~(kTxFlush | kRxFlush));
    return true;
}

std::uint32_t I2c::read_fifo_status(unsigned, SimTime) { return fifo_levels(); }

// ---- The slave ---------------------------------------------------------------------------

bool I2c::slave_answers(std::uint8_t address) const
{
    if (!(stored(kMasterConfig) & kSlaveFunction) || !(stored(kSlaveCtrl) & kDeviceActive)) return false;
    const std::uint32_t second = stored(kSlaveOwnAddr2);
    return address == (stored(kSlaveOwnAddr) & 0x7F) ||
           ((second & kSecondAddressEnable) && address == (second & 0x7F));
}

bool I2c::OwnSlave::start(std::uint8_t address, bool read, SimTime)
{
    if (!answers(address)) return false;
    I2c& b = block_;
    b.second_address_ = address != (b.stored(kSlaveOwnAddr) & 0x7F);
    b.slave_raw_ |= kSlaveStartInt;
    b.first_byte_ = !read;
    if (read) {
        b.treq_ = true;
        b.slave_raw_ |= kSlaveDataInt;
    }
    return true;
}

bool I2c::OwnSlave::write(std::uint8_t byte, SimTime)
{
    I2c& b = block_;
    b.store(kSlaveData, byte);
    b.rreq_ = true;
    b.slave_raw_ |= kSlaveDataInt;
    return true;
}

std::uint8_t I2c::OwnSlave::read(bool acked, SimTime)
{
    I2c& b = block_;
    b.treq_ = acked;
    if (acked) b.slave_raw_ |= kSlaveDataInt;
    return static_cast<std::uint8_t>(b.stored(kSlaveData));
}

void I2c::OwnSlave::stop(SimTime) { block_.slave_raw_ |= kSlaveStopInt; }

std::uint32_t I2c::read_slave_status(unsigned, SimTime)
{
    return (rreq_ ? kReceiveRequest : 0) | (treq_ ? kTransmitRequest : 0) | (rreq_ && first_byte_ ? kFirstByte : 0) |
           (second_address_ ? kSecondAddress : 0);
}

bool I2c::write_slave_ctrl(const RegisterWrite& write, SimTime)
{
    if (write.value & kSlaveFifos)
        log().unmodelled(name_, "the FIFOs for the slave (I2C_SLAVE_CTRL_STATUS bits 1-2): the slave moves bytes "
                                "through I2C_SLAVE_DATA only");
    return true;
}

// Reading the byte received lets SCL go.
std::uint32_t I2c::read_slave_data(unsigned, SimTime now)
{
    const std::uint32_t byte = stored(kSlaveData);
    if (rreq_) {
        rreq_ = false;
        first_byte_ = false;
        resume(now);
    }
    return byte;
}

std::uint32_t I2c::peek_slave_data(unsigned, SimTime) { return stored(kSlaveData); }

// The byte asked for is on its way: SCL goes.
bool I2c::write_slave_data(const RegisterWrite&, SimTime now)
{
    if (stored(kSlaveAckCtrl) & 1)
        log().unmodelled(name_, "software acknowledge (I2C_SLAVE_ACK_CTRL): the slave acknowledges every byte");
    if (treq_) {
        treq_ = false;
        resume(now);
    }
    return true;
}

std::uint32_t I2c::read_slave_raw(unsigned, SimTime) { return slave_raw_; }
std::uint32_t I2c::read_slave_masked(unsigned, SimTime) { return slave_raw_ & stored(kSlaveIntMask); }

bool I2c::clear_slave(const RegisterWrite& write, SimTime)
{
    slave_raw_ &= ~write.value;
    return true;
}

// ---- The outside controller ----------------------------------------------------------

void I2c::begin_transfer(Transfer transfer, SimTime at)
{
    advance(at);
    if (!controller_steps_.empty()) throw std::runtime_error(fmt::format("{}: a transfer is under way", name_));
    if (transfer.address > 0x7F || transfer.hz == 0)
        throw std::invalid_argument(fmt::format("{}: a transfer to 0x{:02x} at {} Hz: addresses are 0x00-0x7f and "
                                                "the rate is above 0", name_, transfer.address, transfer.hz));
    transfer_ = std::move(transfer);
    result_ = TransferResult{};
    result_.acked = true;
    controller_reading_ = transfer_.write.empty() && transfer_.read > 0;
    controller_sent_ = 0;
    controller_steps_ = {Step::Start, Step::Address};
    for (std::size_t i = 0; i < transfer_.write.size(); ++i) controller_steps_.push_back(Step::Write);
    // Only a transfer that wrote turns round with a repeated START: one that
    // only reads addressed the slave for reading already, and a second
    // address would make the slave ask for a first byte twice.
    if (!transfer_.write.empty() && transfer_.read > 0)
        controller_steps_.insert(controller_steps_.end(), {Step::Start, Step::Address});
    for (std::size_t i = 0; i < transfer_.read; ++i) controller_steps_.push_back(Step::Read);
    controller_steps_.push_back(Step::Stop);
    controller_free_ = at;
    controller_end_.reset();
    controller_stalled_ = false;
    advance_controller(at);
}

bool I2c::begin_controller_step(SimTime from)
{
    const Step step = controller_steps_.front();
    if (own_slave_.stretching()) {
        controller_stalled_ = true;
        return false;
    }
    const std::uint64_t bits = (step == Step::Start || step == Step::Stop) ? 1 : kByteBits;
    controller_end_ = from + time_of_ticks(bits, transfer_.hz);
    return true;
}

void I2c::finish_controller_step(Step step, SimTime at)
{
    const SimTime from = controller_free_;
    switch (step) {
    case Step::Start:
        draw_step(step, from, at, 0, true);
        break;
    case Step::Address: {
        const bool reading = controller_reading_;
        // The second address of a transfer that writes and reads is the read.
        controller_reading_ = transfer_.read > 0;
        const bool reachable = !(stored(kMasterConfig) & kLoopback) && !line_problem();
        const bool acked = reachable && own_slave_.start(transfer_.address, reading, at);
        if (!acked) {
            result_.acked = false;
            std::erase_if(controller_steps_, [](Step s) { return s != Step::Stop; });
        }
        draw_step(step, from, at, static_cast<std::uint8_t>(transfer_.address << 1 | (reading ? 1 : 0)), acked);
        break;
    }
    case Step::Write: {
        const std::uint8_t byte = transfer_.write[controller_sent_++];
        own_slave_.write(byte, at);
        ++result_.written;
        draw_step(step, from, at, byte, true);
        break;
    }
    case Step::Read: {
        const bool acked = result_.read.size() + 1 < transfer_.read;
        const std::uint8_t byte = own_slave_.read(acked, at);
        result_.read.push_back(byte);
        draw_step(step, from, at, byte, acked);
        break;
    }
    case Step::Stop:
        if (result_.acked || controller_sent_ > 0) own_slave_.stop(at);
        draw_step(step, from, at, 0, true);
        result_.done = true;
        break;
    }
}

void I2c::advance_controller(SimTime now)
{
    while (!controller_steps_.empty() && !controller_stalled_) {
        if (!controller_end_ && !begin_controller_step(controller_free_)) break;
        if (*controller_end_ > now) break;
        const SimTime end = *controller_end_;
        controller_end_.reset();
        const Step step = controller_steps_.front();
        controller_steps_.pop_front();
        finish_controller_step(step, end);
        controller_free_ = end;
    }
}

// ---- The lines as drawn ------------------------------------------------------------------

// Two controllers at once (not modelled) would draw over each other: an edge
// before the last one drawn is left out.
void I2c::draw(SimTime at, bool scl, bool sda)
{
    if (scl == scl_level_ && sda == sda_level_) return;
    if (!edges_.empty() && at < edges_.back().at) return;
    scl_level_ = scl;
    sda_level_ = sda;
    if (recording_) edges_.push_back({at, scl, sda});
}

// The levels of one step, each bit SCL low for six tenths and high for
// four, SDA changing a fifth into the low part: a START lets SDA fall while
// SCL is high, a STOP lets it rise.
void I2c::draw_step(Step step, SimTime from, SimTime to, std::uint8_t byte, bool ack)
{
    const SimTime bit = (to - from) / ((step == Step::Start || step == Step::Stop) ? 1 : kByteBits);
    const auto at = [&](unsigned index, unsigned tenths) { return from + bit * index + bit * tenths / 10; };
    if (step == Step::Start) {
        if (!scl_level_) {  // a repeated START: SDA let go while SCL is low, then SCL up
            draw(at(0, 1), false, true);
            draw(at(0, 3), true, true);
        }
        draw(at(0, 6), true, false);
        draw(to, false, false);
        return;
    }
    if (step == Step::Stop) {
        draw(at(0, 2), false, false);
        draw(at(0, 5), true, false);
        draw(at(0, 8), true, true);
        return;
    }
    for (unsigned i = 0; i < kByteBits; ++i) {
        const bool level = i < 8 ? ((byte >> (7 - i)) & 1) != 0 : !ack;
        draw(at(i, 2), false, level);
        draw(at(i, 6), true, level);
        draw(at(i + 1, 0), false, level);
    }
}

}  // namespace sim
