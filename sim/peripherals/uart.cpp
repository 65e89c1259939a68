#include "peripherals/uart.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "peripherals/identification.hpp"

namespace sim {

namespace {

// Register offsets.
constexpr std::uint32_t kData = 0x000;
constexpr std::uint32_t kRxStatus = 0x004;
constexpr std::uint32_t kFlags = 0x018;
constexpr std::uint32_t kIntBaudDiv = 0x024;
constexpr std::uint32_t kFracBaudDiv = 0x028;
constexpr std::uint32_t kLineCtrl = 0x02C;
constexpr std::uint32_t kCtrl = 0x030;
constexpr std::uint32_t kIntFifoLevel = 0x034;
constexpr std::uint32_t kIntMask = 0x038;
constexpr std::uint32_t kClockConfig = 0xFC8;

// UART_FLAGS (read-only).
constexpr std::uint32_t kFlagBusy = 1u << 3;
constexpr std::uint32_t kFlagRxEmpty = 1u << 4;
constexpr std::uint32_t kFlagTxFull = 1u << 5;
constexpr std::uint32_t kFlagRxFull = 1u << 6;
constexpr std::uint32_t kFlagTxEmpty = 1u << 7;

// UART_RX_STATUS: the error bits of the byte last read, and the overrun;
// UART_DATA carries the same four bits as 11:8 beside each byte.
constexpr std::uint32_t kRxFramingError = 1u << 0;
constexpr std::uint32_t kRxParityError = 1u << 1;
constexpr std::uint32_t kRxBreak = 1u << 2;
constexpr std::uint32_t kRxOverrun = 1u << 3;
constexpr unsigned kDataErrorShift = 8;

// UART_LINE_CTRL.
constexpr std::uint32_t kLineParityEnable = 1u << 1;
constexpr std::uint32_t kLineEvenParity = 1u << 2;
constexpr std::uint32_t kLineTwoStopBits = 1u << 3;
constexpr std::uint32_t kLineFifoEnable = 1u << 4;
constexpr unsigned kLineWordLengthShift = 5;  // bits 6:5, 5 to 8 data bits
constexpr std::uint32_t kLineStickParity = 1u << 7;

// UART_CTRL; at reset transmitter and receiver are enabled, the UART is not.
constexpr std::uint32_t kCtrlUartEnable = 1u << 0;
constexpr std::uint32_t kCtrlEndOfTransmission = 1u << 4;  // the transmit interrupt waits for the last bit
constexpr std::uint32_t kCtrlHighSpeed = 1u << 5;  // 8 clocks per bit instead of 16
constexpr std::uint32_t kCtrlLoopback = 1u << 7;   // the transmit line feeds the receiver
constexpr std::uint32_t kCtrlTxEnable = 1u << 8;
constexpr std::uint32_t kCtrlRxEnable = 1u << 9;
constexpr std::uint32_t kCtrlReset = kCtrlTxEnable | kCtrlRxEnable;

// UART_INT_FIFO_LEVEL: bits 2:0 select the transmit level, bits 5:3 the
// receive level, each 1/8 to 7/8 of the FIFO; reset 1/2 for both directions.
constexpr std::uint32_t kIntFifoLevelReset = 0x12;
constexpr unsigned kRxLevelShift = 3;
constexpr std::array<std::size_t, 5> kFifoLevels = {2, 4, 8, 12, 14};

// UART_RAW_INT_STATUS / UART_INT_MASK / UART_INT_CLEAR: the interrupt bits 12:0.
constexpr std::uint32_t kInterruptBits = 0x1FFF;
constexpr std::uint32_t kRxInterrupt = 1u << 4;
constexpr std::uint32_t kTxInterrupt = 1u << 5;
constexpr std::uint32_t kRxTimeoutInterrupt = 1u << 6;
constexpr std::uint32_t kFramingInterrupt = 1u << 7;
constexpr std::uint32_t kParityInterrupt = 1u << 8;
constexpr std::uint32_t kBreakInterrupt = 1u << 9;
constexpr std::uint32_t kOverrunInterrupt = 1u << 10;
// The error interrupts sit at the error bits of UART_RX_STATUS, shifted by 7.
constexpr unsigned kErrorInterruptShift = 7;
constexpr std::uint32_t kLineErrorInterrupts = kFramingInterrupt | kParityInterrupt | kBreakInterrupt;
// The receive timeout: bit times of a quiet line with data in the FIFO.
constexpr unsigned kRxTimeoutBits = 32;

// UART_PERIPH_PROPERTIES: smart-card and 9-bit support.
constexpr std::uint32_t kPeriphProperties = 0x3;
constexpr std::uint8_t kUartType = 0x60;  // the type byte of the identification words

// UART_CLOCK_CONFIG: 0 selects the system clock, 5 the 16 MHz internal oscillator.
constexpr std::uint32_t kClockSourcePiosc = 5;
constexpr std::uint32_t kPioscHz = 16'000'000;

__extension__ using Uint128 = unsigned __int128;

// Rates a terminal offers; the derived rate is reported against the nearest.
constexpr std::array<std::uint32_t, 20> kStandardBauds = {
    110,    300,    600,    1200,   2400,   4800,    9600,    14400,   19200,   38400,
    57600,  115200, 230400, 460800, 921600, 1000000, 1500000, 2000000, 3000000, 4000000};
constexpr double kStandardBaudTolerance = 0.03;

std::string describe_hz(std::uint32_t hz)
{
    char text[32];
    if (hz % 1'000'000 == 0)
        std::snprintf(text, sizeof text, "%u MHz", hz / 1'000'000);
    else
        std::snprintf(text, sizeof text, "%.6g MHz", hz / 1e6);
    return text;
}

// The derived rate against the nearest standard rate, e.g.
// "115200 baud (115191 actual, -0.01%)"; just the rate if none is near.
std::string describe_baud(double actual)
{
    std::uint32_t nominal = kStandardBauds.front();
    for (std::uint32_t candidate : kStandardBauds)
        if (std::abs(actual - candidate) < std::abs(actual - nominal)) nominal = candidate;
    const double error = (actual - nominal) / nominal;
    char text[80];
    if (std::abs(error) <= kStandardBaudTolerance)
        std::snprintf(text, sizeof text, "%u baud (%.0f actual, %+.2f%%)", nominal, actual,
                      error * 100);
    else
        std::snprintf(text, sizeof text, "%.0f baud", actual);
    return text;
}

}  // namespace

// At reset transmitter and receiver are enabled, the UART itself is not.
const Register<Uart> Uart::kRegisters[] = {
    {.offset = kData, .name = "UART_DATA", .writable = 0xFF, .on_read = &Uart::read_data,
     .on_write = &Uart::write_data, .on_debug_read = &Uart::peek_data},
    // Read: the receive errors; any write clears them.
    {.offset = kRxStatus, .name = "UART_RX_STATUS", .writable = 0, .on_read = &Uart::read_rx_status,
     .on_write = &Uart::clear_rx_status},
    {.offset = kFlags, .name = "UART_FLAGS", .access = Access::ReadOnly, .on_read = &Uart::read_flags},
    {.offset = 0x020, .name = "UART_IRDA_LOW_POWER", .writable = 0xFF},
    // Taken up by the next UART_LINE_CTRL write.
    {.offset = kIntBaudDiv, .name = "UART_INT_BAUD_DIV", .writable = 0xFFFF},
    {.offset = kFracBaudDiv, .name = "UART_FRAC_BAUD_DIV", .writable = 0x3F},
    {.offset = kLineCtrl, .name = "UART_LINE_CTRL", .writable = 0xFF, .on_write = &Uart::write_line_ctrl},
    {.offset = kCtrl, .name = "UART_CTRL", .reset = kCtrlReset, .writable = 0xFFFF, .on_write = &Uart::write_ctrl},
    {.offset = kIntFifoLevel, .name = "UART_INT_FIFO_LEVEL", .reset = kIntFifoLevelReset, .writable = 0x3F},
    {.offset = kIntMask, .name = "UART_INT_MASK", .writable = kInterruptBits},
    {.offset = 0x03C, .name = "UART_RAW_INT_STATUS", .access = Access::ReadOnly,
     .on_read = &Uart::read_raw_interrupts},
    {.offset = 0x040, .name = "UART_MASKED_INT_STATUS", .access = Access::ReadOnly,
     .on_read = &Uart::read_masked_interrupts},
    {.offset = 0x044, .name = "UART_INT_CLEAR", .writable = kInterruptBits, .access = Access::WriteOnly,
     .on_write = &Uart::clear_interrupts},
    {.offset = 0x048, .name = "UART_DMA_CTRL", .writable = 0x7},
    {.offset = 0x0A4, .name = "UART_9BIT_ADDR", .writable = 0x80FF},
    {.offset = 0x0A8, .name = "UART_9BIT_ADDR_MASK", .reset = 0xFF, .writable = 0xFF},
    {.offset = 0xFC0, .name = "UART_PERIPH_PROPERTIES", .reset = kPeriphProperties, .access = Access::ReadOnly},
    // 0 selects the system clock, 5 the 16 MHz internal oscillator.
    {.offset = kClockConfig, .name = "UART_CLOCK_CONFIG", .writable = 0xF},
    {.offset = kIdentificationOffset, .name = "UART_ID", .access = Access::ReadOnly,
     .on_read = &Uart::read_identification, .count = kIdentificationWords},
};

Uart::Uart(unsigned index, std::uint32_t system_clock_hz)
    : RegisterModel(kRegisters), name_("UART" + std::to_string(index)), system_clock_hz_(system_clock_hz) {}

void Uart::on_reset()
{
    int_baud_div_ = 0;
    frac_baud_div_ = 0;
    tx_fifo_.clear();
    shifting_.reset();
    shifting_on_pin_ = false;
    shifting_looped_ = false;
    tx_interrupt_ = false;
    transmitted_.clear();
    lost_bytes_ = 0;
    frames_off_pin_ = 0;
    sent_bytes_ = 0;
    present_ = SimTime{0};
    rx_line_.clear();
    rx_frame_.reset();
    rx_line_free_ = SimTime{0};
    rx_fifo_.clear();
    rx_errors_ = 0;
    overrun_pending_ = false;
    rx_interrupt_ = false;
    overrun_interrupt_ = false;
    error_interrupts_ = 0;
    rx_timeout_interrupt_ = false;
    rx_timeout_at_.reset();
    rx_received_ = 0;
    rx_overrun_ = 0;
    rx_refused_ = 0;
    refusing_.reset();
}

std::uint32_t Uart::line_ctrl() const { return stored(kLineCtrl); }
std::uint32_t Uart::ctrl() const { return stored(kCtrl); }

// ---- Register access ---------------------------------------------------------
// (The line catches up before every access, so that each one sees the FIFO
// and the settings as they are at its own time: see advance.)

// The oldest received byte with its error bits, which UART_RX_STATUS then
// shows too. An empty FIFO reads 0 (the device gives a stale value).
std::uint32_t Uart::read_data(unsigned, SimTime)
{
    if (rx_fifo_.empty()) return 0;
    const std::uint32_t entry = rx_fifo_.front();
    rx_fifo_.pop_front();
    rx_errors_ = (rx_errors_ & kRxOverrun) |
                 ((entry >> kDataErrorShift) & (kRxBreak | kRxParityError | kRxFramingError));
    if (rx_fifo_.size() < rx_interrupt_level()) rx_interrupt_ = false;
    if (rx_fifo_.empty()) {
        rx_timeout_interrupt_ = false;
        rx_timeout_at_.reset();
    }
    return entry;
}

// The byte a read would take, left in the FIFO.
std::uint32_t Uart::peek_data(unsigned, SimTime) { return rx_fifo_.empty() ? 0 : rx_fifo_.front(); }

std::uint32_t Uart::read_rx_status(unsigned, SimTime) { return rx_errors_; }

bool Uart::clear_rx_status(const RegisterWrite&, SimTime)
{
    rx_errors_ = 0;
    return true;
}

std::uint32_t Uart::read_flags(unsigned, SimTime) { return flags(); }

std::uint32_t Uart::interrupts() const
{
    return (tx_interrupt_ ? kTxInterrupt : 0) | (rx_interrupt_ ? kRxInterrupt : 0) |
           (rx_timeout_interrupt_ ? kRxTimeoutInterrupt : 0) | (overrun_interrupt_ ? kOverrunInterrupt : 0) |
           error_interrupts_;
}

std::uint32_t Uart::read_raw_interrupts(unsigned, SimTime) { return interrupts(); }

bool Uart::interrupt_asserted(unsigned /*output*/) const { return (interrupts() & stored(kIntMask)) != 0; }

std::uint32_t Uart::read_masked_interrupts(unsigned, SimTime) { return interrupts() & stored(kIntMask); }

bool Uart::clear_interrupts(const RegisterWrite& write, SimTime)
{
    if (write.value & kTxInterrupt) tx_interrupt_ = false;
    if (write.value & kRxInterrupt) rx_interrupt_ = false;
    if (write.value & kOverrunInterrupt) overrun_interrupt_ = false;
    if (write.value & kRxTimeoutInterrupt) rx_timeout_interrupt_ = false;
    error_interrupts_ &= ~(write.value & kLineErrorInterrupts);
    return true;
}

std::uint32_t Uart::read_identification(unsigned index, SimTime) { return identification_word(index, kUartType); }

std::string Uart::element_name(const Register<Uart>& row, unsigned index) const
{
    if (row.offset == kIdentificationOffset) return identification_name("UART", index);
    return std::string(row.name);
}

// The line control write takes up the divisor registers, as on the device.
bool Uart::write_line_ctrl(const RegisterWrite&, SimTime)
{
    int_baud_div_ = stored(kIntBaudDiv);
    frac_baud_div_ = stored(kFracBaudDiv);
    return true;
}

// Bytes waiting in the FIFO go out as soon as the transmitter is on.
bool Uart::write_ctrl(const RegisterWrite&, SimTime now)
{
    if (!shifting_) start_next_byte(now);
    return true;
}

// TX full: no room for another byte. TX empty: nothing waits in the FIFO (a
// byte may still be on the line). Busy: from the first byte written until the
// last stop bit has left the line. RX empty and full: the receive FIFO (or
// holding register).
std::uint32_t Uart::flags() const
{
    std::uint32_t value = 0;
    if (rx_fifo_.empty()) value |= kFlagRxEmpty;
    if (rx_fifo_.size() >= fifo_depth()) value |= kFlagRxFull;
    if (tx_fifo_.size() >= fifo_depth()) value |= kFlagTxFull;
    if (tx_fifo_.empty()) value |= kFlagTxEmpty;
    if (shifting_ || !tx_fifo_.empty()) value |= kFlagBusy;
    return value;
}

// A byte written while the FIFO (or the one-byte holding register when the
// FIFO is off) is full is lost, as on the device. A byte written while the
// divisor registers hold a value not yet taken up, or while the pin does not
// carry the line, is misuse: it goes out at the old rate, or not at all.
bool Uart::write_data(const RegisterWrite& write, SimTime now)
{
    if (const auto divisor = unlatched_divisor();
        divisor && log().misuse(name_, fmt::format("byte written before a UART_LINE_CTRL write took up the new "
                                                   "divisor in {}: the line still runs at the old one",
                                                   *divisor))) {
        return false;
    }
    if (const auto problem = tx_pin_problem();
        problem && !loopback() && log().misuse(name_, fmt::format("{}'s transmit line idles: {}; bytes written to UART_DATA "
                                                   "do not leave",
                                                   name_, *problem))) {
        return false;
    }
    if (tx_fifo_.size() >= fifo_depth()) {
        ++lost_bytes_;
        return true;
    }
    tx_fifo_.push_back(static_cast<std::uint8_t>(write.value));
    if (ctrl() & kCtrlEndOfTransmission || tx_fifo_.size() > tx_interrupt_level()) tx_interrupt_ = false;
    if (!shifting_) start_next_byte(now);
    return true;
}

// "UART_INT_BAUD_DIV", "UART_FRAC_BAUD_DIV" or both, if written since the
// last line control write.
std::optional<std::string> Uart::unlatched_divisor() const
{
    const bool integer = stored(kIntBaudDiv) != int_baud_div_;
    const bool fraction = stored(kFracBaudDiv) != frac_baud_div_;
    if (integer && fraction) return "UART_INT_BAUD_DIV and UART_FRAC_BAUD_DIV";
    if (integer) return "UART_INT_BAUD_DIV";
    if (fraction) return "UART_FRAC_BAUD_DIV";
    return std::nullopt;
}

std::optional<std::string> Uart::tx_pin_problem() const
{
    if (!tx_pin_.problem) return std::nullopt;
    return tx_pin_.problem();
}

// A frame on the line when its pin stops carrying it is cut; frames still in
// the FIFO will idle too.
void Uart::tx_pin_changed(SimTime now)
{
    advance(now);
    const auto problem = tx_pin_problem();
    if (!problem) return;
    const bool cut = shifting_ && shifting_on_pin_;
    if (shifting_) shifting_on_pin_ = false;
    if (cut || !tx_fifo_.empty()) {
        log().misuse(name_, fmt::format("{} stopped carrying {}'s transmit line while it was sending: {}",
                                        tx_pin_.name, name_, *problem));
    }
}

// ---- Transmitter -------------------------------------------------------------

bool Uart::transmitter_on() const
{
    return (ctrl() & kCtrlUartEnable) && (ctrl() & kCtrlTxEnable);
}

std::size_t Uart::fifo_depth() const { return (line_ctrl() & kLineFifoEnable) ? kFifoDepth : 1; }

// The transmit FIFO level at or below which the transmit interrupt rises; the
// holding register must be empty when the FIFO is off.
std::size_t Uart::tx_interrupt_level() const
{
    if (!(line_ctrl() & kLineFifoEnable)) return 0;
    return kFifoLevels[std::min<std::size_t>(stored(kIntFifoLevel) & 0x7, kFifoLevels.size() - 1)];
}

// The receive FIFO level at or above which the receive interrupt rises; any
// byte in the holding register when the FIFO is off.
std::size_t Uart::rx_interrupt_level() const
{
    if (!(line_ctrl() & kLineFifoEnable)) return 1;
    const std::size_t field = (stored(kIntFifoLevel) >> kRxLevelShift) & 0x7;
    return kFifoLevels[std::min<std::size_t>(field, kFifoLevels.size() - 1)];
}

std::uint32_t Uart::uart_clock_hz() const
{
    return stored(kClockConfig) == kClockSourcePiosc ? kPioscHz : system_clock_hz_;
}

unsigned Uart::data_bits() const { return 5 + ((line_ctrl() >> kLineWordLengthShift) & 3); }

// With stick parity the even-parity bit selects the stuck level: even gives 0.
Uart::FrameFormat Uart::frame_format() const
{
    Parity parity = Parity::None;
    if (line_ctrl() & kLineParityEnable) {
        const bool even = line_ctrl() & kLineEvenParity;
        if (line_ctrl() & kLineStickParity)
            parity = even ? Parity::Space : Parity::Mark;
        else
            parity = even ? Parity::Even : Parity::Odd;
    }
    return {data_bits(), parity, (line_ctrl() & kLineTwoStopBits) ? 2u : 1u};
}

// One bit lasts (16 or 8) * (IBRD + FBRD/64) UART clocks, with the divisor in
// force; it is kept in 64ths so that the frame time comes out exact to the
// picosecond.
std::optional<SimTime> Uart::frame_time() const
{
    const std::uint64_t divisor_64ths = (std::uint64_t{int_baud_div_} << 6) | frac_baud_div_;
    const std::uint64_t hz = uart_clock_hz();
    if (int_baud_div_ == 0 || hz == 0) return std::nullopt;
    const std::uint64_t clocks_per_bit_64ths = divisor_64ths * ((ctrl() & kCtrlHighSpeed) ? 8 : 16);
    const Uint128 numerator =
        Uint128{clocks_per_bit_64ths} * frame_format().bits() * 1'000'000'000'000u;
    const Uint128 denominator = Uint128{hz} * 64;
    return SimTime{static_cast<std::int64_t>((numerator + denominator / 2) / denominator)};
}

// The byte at the head of the FIFO goes on the line at `at`, with the frame
// timing in force then, and reaches the pin if the pin carries the line then.
void Uart::start_next_byte(SimTime at)
{
    if (tx_fifo_.empty() || !transmitter_on()) return;
    const auto frame = frame_time();
    if (!frame) return;
    const auto mask = static_cast<std::uint8_t>((1u << data_bits()) - 1);
    shifting_ = TxByte{at, at + *frame, static_cast<std::uint8_t>(tx_fifo_.front() & mask)};
    shifting_looped_ = loopback();
    shifting_on_pin_ = !shifting_looped_ && !tx_pin_problem();
    const std::size_t level_before = tx_fifo_.size();
    tx_fifo_.pop_front();
    const std::size_t level = tx_interrupt_level();
    if (!(ctrl() & kCtrlEndOfTransmission) && level_before > level && tx_fifo_.size() <= level) tx_interrupt_ = true;
}

// The frame on the line has ended at `at`.
void Uart::byte_left(SimTime at)
{
    if (shifting_looped_) {
        if (ctrl() & kCtrlRxEnable) frame_received(shifting_->value, 0, at);
    } else if (shifting_on_pin_) {
        transmitted_.push_back(*shifting_);
        ++sent_bytes_;
    } else {
        ++frames_off_pin_;
    }
    shifting_.reset();
    start_next_byte(at);
    if ((ctrl() & kCtrlEndOfTransmission) && !shifting_) tx_interrupt_ = true;
}

// ---- Receiver -------------------------------------------------------------------

void Uart::receive(std::string_view bytes, SimTime at)
{
    const SimTime from = std::max(at, present_);
    for (const char byte : bytes) rx_line_.push_back({static_cast<std::uint8_t>(byte), from});
}

void Uart::receive_fault(LineFault fault, std::uint8_t byte, SimTime at)
{
    const SimTime from = std::max(at, present_);
    switch (fault) {
    case LineFault::Framing: rx_line_.push_back({byte, from, kRxFramingError}); break;
    case LineFault::Parity: rx_line_.push_back({byte, from, kRxParityError}); break;
    case LineFault::Break: rx_line_.push_back({0, from, kRxBreak}); break;
    }
}

bool Uart::loopback() const { return (ctrl() & kCtrlLoopback) != 0; }

// Why a byte arriving now is not received, if it is not.
std::optional<std::string> Uart::rx_refusal() const
{
    if (clock_held_) return "its clock is off while the core sleeps (its bit of the sleep or deep-sleep clock gate is 0)";
    if (!(ctrl() & kCtrlUartEnable)) return "the UART is disabled (UART_CTRL bit 0 is 0)";
    if (!(ctrl() & kCtrlRxEnable)) return "its receiver is off (UART_CTRL bit 9 is 0)";
    if (!frame_time()) return "it has no baud rate (no UART clock or integer divisor 0)";
    if (loopback()) return "it is in loopback (UART_CTRL bit 7 is 1): its receiver hears its own transmitter";
    if (rx_pin_.problem) {
        if (const auto problem = rx_pin_.problem()) return "its receive line does not reach it: " + *problem;
    }
    return std::nullopt;
}

// The next waiting byte whose start bit has come by `now` begins its frame
// with the settings in force (they hold since the last access); bytes that
// find the receiver off are refused. false: no frame has begun.
bool Uart::start_next_rx_frame(SimTime now)
{
    while (!rx_line_.empty()) {
        const SimTime start = std::max(rx_line_.front().earliest, rx_line_free_);
        if (start > now) return false;
        const RxWaiting waiting = rx_line_.front();
        rx_line_.pop_front();
        // A refused byte still takes its time on the line, when there is a rate
        // to tell it; a break holds the line low a bit longer than a frame.
        const SimTime frame = frame_time().value_or(SimTime{0});
        const SimTime low = waiting.errors & kRxBreak ? frame + frame / frame_format().bits() : frame;
        rx_line_free_ = start + low;
        if (auto reason = rx_refusal()) {
            ++rx_refused_;
            if (refusing_ != reason) {
                refusing_ = std::move(reason);
                input_refused.emit(fmt::format("{} refuses input at {}: {}", name_, format_time(start), *refusing_));
            }
            continue;
        }
        refusing_.reset();
        // A receiver without parity takes a wrong parity bit for nothing.
        const std::uint32_t errors =
            frame_format().parity == Parity::None ? waiting.errors & ~kRxParityError : waiting.errors;
        rx_frame_ = RxFrame{rx_line_free_, static_cast<std::uint8_t>(waiting.value & ((1u << data_bits()) - 1)),
                            errors};
        return true;
    }
    return false;
}

// The stop bit of the frame on the line has come.
void Uart::rx_frame_ended()
{
    const RxFrame frame = *rx_frame_;
    rx_frame_.reset();
    frame_received(frame.value, frame.errors, frame.end);
}

// A byte with its line errors enters the FIFO at `end`, or is lost if the
// FIFO is full; its error interrupts rise as it enters.
void Uart::frame_received(std::uint8_t value, std::uint32_t line_errors, SimTime frame_end)
{
    ++rx_received_;
    if (rx_fifo_.size() >= fifo_depth()) {
        ++rx_overrun_;
        rx_errors_ |= kRxOverrun;
        overrun_pending_ = true;
        overrun_interrupt_ = true;
        return;
    }
    const std::uint32_t errors = line_errors | (overrun_pending_ ? kRxOverrun : 0);
    rx_fifo_.push_back(static_cast<std::uint16_t>(value | (errors << kDataErrorShift)));
    error_interrupts_ |= line_errors << kErrorInterruptShift;
    overrun_pending_ = false;
    if (rx_fifo_.size() >= rx_interrupt_level()) rx_interrupt_ = true;
    const SimTime frame_length = frame_time().value_or(SimTime{0});
    rx_timeout_at_ = frame_end + frame_length * kRxTimeoutBits / frame_format().bits();
}

// ---- Both lines ----------------------------------------------------------------

// The line was quiet for the timeout with data in the FIFO by `t`.
void Uart::raise_rx_timeout_by(SimTime t)
{
    if (!rx_timeout_at_ || *rx_timeout_at_ > t) return;
    rx_timeout_interrupt_ = true;
    rx_timeout_at_.reset();
}

// Bytes follow each other back to back on each line while there are more.
void Uart::hold_clock(bool held, SimTime now)
{
    advance(now);
    clock_held_ = held;
}

void Uart::advance(SimTime now)
{
    while (shifting_ && shifting_->end <= now) byte_left(shifting_->end);
    while (rx_frame_ || start_next_rx_frame(now)) {
        if (rx_frame_->end > now) break;
        raise_rx_timeout_by(rx_frame_->end);
        rx_frame_ended();
    }
    raise_rx_timeout_by(now);
    present_ = std::max(present_, now);
}

// The end of the frame on either line; a waiting byte's start bit, which
// begins the next change of the receiver.
std::optional<SimTime> Uart::next_event(SimTime) const
{
    std::optional<SimTime> next;
    const auto consider = [&next](SimTime at) { next = next ? std::min(*next, at) : at; };
    if (shifting_) consider(shifting_->end);
    if (rx_frame_) consider(rx_frame_->end);
    else if (!rx_line_.empty()) consider(std::max(rx_line_.front().earliest, rx_line_free_));
    if (rx_timeout_at_) consider(*rx_timeout_at_);
    return next;
}

// The frame on the line, then the FIFO behind it, back to back.
std::optional<SimTime> Uart::sending_until(SimTime) const
{
    if (!shifting_) return std::nullopt;
    const auto frame = frame_time();
    return shifting_->end + static_cast<SimTime::rep>(frame ? tx_fifo_.size() : 0) * frame.value_or(SimTime{0});
}

// ---- Reporting -----------------------------------------------------------------

std::string Uart::line_settings() const
{
    const FrameFormat layout = frame_format();
    constexpr std::array<char, 5> kParityLetters = {'N', 'O', 'E', 'M', 'S'};  // in Parity order
    char format[8];
    std::snprintf(format, sizeof format, "%u%c%u", layout.data_bits,
                  kParityLetters[static_cast<unsigned>(layout.parity)], layout.stop_bits);

    const std::uint32_t hz = uart_clock_hz();
    std::string rate;
    if (hz == 0)
        rate = "no baud rate (no UART clock)";
    else if (int_baud_div_ == 0)
        rate = "no baud rate (integer divisor 0)";
    else
        rate = describe_baud(hz / (((ctrl() & kCtrlHighSpeed) ? 8.0 : 16.0) *
                                   (int_baud_div_ + frac_baud_div_ / 64.0)));

    std::string text = rate + ", " + format + " from " + describe_hz(hz);
    if (!transmitter_on()) text += ", transmitter off";
    if (const auto divisor = unlatched_divisor()) text += ", a new divisor in " + *divisor + " not taken up";
    if (const auto problem = tx_pin_problem()) text += ", transmit line idle: " + *problem;
    if (rx_received_ > 0 || rx_refused_ > 0) {
        text += fmt::format("; received {} byte{}", rx_received_, rx_received_ == 1 ? "" : "s");
        if (rx_overrun_ > 0) text += fmt::format(", {} lost to overrun", rx_overrun_);
        if (rx_refused_ > 0) text += fmt::format(", {} refused", rx_refused_);
    }
    return text;
}

}  // namespace sim
