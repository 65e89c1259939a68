#include "peripherals/uart.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// Register offsets.
constexpr std::uint32_t kData = 0x000;
constexpr std::uint32_t kFlags = 0x018;
constexpr std::uint32_t kIntBaudDiv = 0x024;
constexpr std::uint32_t kFracBaudDiv = 0x028;
constexpr std::uint32_t kLineCtrl = 0x02C;
constexpr std::uint32_t kCtrl = 0x030;
constexpr std::uint32_t kClockConfig = 0xFC8;

// UART_FLAGS (read-only).
constexpr std::uint32_t kFlagBusy = 1u << 3;
constexpr std::uint32_t kFlagRxEmpty = 1u << 4;
constexpr std::uint32_t kFlagTxFull = 1u << 5;
constexpr std::uint32_t kFlagTxEmpty = 1u << 7;

// UART_LINE_CTRL.
constexpr std::uint32_t kLineParityEnable = 1u << 1;
constexpr std::uint32_t kLineEvenParity = 1u << 2;
constexpr std::uint32_t kLineTwoStopBits = 1u << 3;
constexpr std::uint32_t kLineFifoEnable = 1u << 4;
constexpr unsigned kLineWordLengthShift = 5;  // bits 6:5, 5 to 8 data bits
constexpr std::uint32_t kLineStickParity = 1u << 7;

// UART_CTRL; at reset transmitter and receiver are enabled, the UART is not.
constexpr std::uint32_t kCtrlUartEnable = 1u << 0;
constexpr std::uint32_t kCtrlHighSpeed = 1u << 5;  // 8 clocks per bit instead of 16
constexpr std::uint32_t kCtrlTxEnable = 1u << 8;
constexpr std::uint32_t kCtrlRxEnable = 1u << 9;
constexpr std::uint32_t kCtrlReset = kCtrlTxEnable | kCtrlRxEnable;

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

Uart::Uart(unsigned index, std::uint32_t base, const SystemClock& clock)
    : index_(index), base_(base), clock_(clock), name_("UART" + std::to_string(index)),
      ctrl_(kCtrlReset) {}

// ---- Register access ---------------------------------------------------------

std::optional<std::uint32_t> Uart::read(std::uint32_t offset, SimTime now)
{
    advance(now);
    switch (offset) {
    case kData: return 0;  // nothing is ever received
    case kFlags: return flags();
    case kIntBaudDiv: return int_baud_div_;
    case kFracBaudDiv: return frac_baud_div_;
    case kLineCtrl: return line_ctrl_;
    case kCtrl: return ctrl_;
    case kClockConfig: return clock_config_;
    default: return std::nullopt;
    }
}

bool Uart::write(std::uint32_t offset, std::uint32_t value, SimTime now)
{
    advance(now);
    switch (offset) {
    case kData: write_data(static_cast<std::uint8_t>(value), now); return true;
    case kFlags: return true;  // read-only
    case kIntBaudDiv: int_baud_div_ = value & 0xFFFF; return true;
    case kFracBaudDiv: frac_baud_div_ = value & 0x3F; return true;
    case kLineCtrl: line_ctrl_ = value & 0xFF; return true;
    case kCtrl:
        ctrl_ = value & 0xFFFF;
        // Bytes waiting in the FIFO go out as soon as the transmitter is on.
        if (!shifting_) start_next_byte(now);
        return true;
    case kClockConfig: clock_config_ = value & 0xF; return true;
    default: return false;
    }
}

std::string Uart::register_name(std::uint32_t offset) const
{
    switch (offset) {
    case kData: return "UART_DATA";
    case kFlags: return "UART_FLAGS";
    case kIntBaudDiv: return "UART_INT_BAUD_DIV";
    case kFracBaudDiv: return "UART_FRAC_BAUD_DIV";
    case kLineCtrl: return "UART_LINE_CTRL";
    case kCtrl: return "UART_CTRL";
    case kClockConfig: return "UART_CLOCK_CONFIG";
    default: return {};
    }
}

// TX full: no room for another byte. TX empty: nothing waits in the FIFO (a
// byte may still be on the line). Busy: from the first byte written until the
// last stop bit has left the line.
std::uint32_t Uart::flags() const
{
    std::uint32_t value = kFlagRxEmpty;
    if (tx_fifo_.size() >= fifo_depth()) value |= kFlagTxFull;
    if (tx_fifo_.empty()) value |= kFlagTxEmpty;
    if (shifting_ || !tx_fifo_.empty()) value |= kFlagBusy;
    return value;
}

// A byte written while the FIFO (or the one-byte holding register when the
// FIFO is off) is full is lost, as on the device.
void Uart::write_data(std::uint8_t value, SimTime now)
{
    if (tx_fifo_.size() >= fifo_depth()) {
        ++lost_bytes_;
        return;
    }
    tx_fifo_.push_back(value);
    if (!shifting_) start_next_byte(now);
}

// ---- Transmitter -------------------------------------------------------------

bool Uart::transmitter_on() const
{
    return (ctrl_ & kCtrlUartEnable) && (ctrl_ & kCtrlTxEnable);
}

std::size_t Uart::fifo_depth() const { return (line_ctrl_ & kLineFifoEnable) ? kFifoDepth : 1; }

std::uint32_t Uart::uart_clock_hz() const
{
    return clock_config_ == kClockSourcePiosc ? kPioscHz : clock_.system_clock_hz();
}

unsigned Uart::data_bits() const { return 5 + ((line_ctrl_ >> kLineWordLengthShift) & 3); }

// With stick parity the even-parity bit selects the stuck level: even gives 0.
Uart::FrameFormat Uart::frame_format() const
{
    Parity parity = Parity::None;
    if (line_ctrl_ & kLineParityEnable) {
        const bool even = line_ctrl_ & kLineEvenParity;
        if (line_ctrl_ & kLineStickParity)
            parity = even ? Parity::Space : Parity::Mark;
        else
            parity = even ? Parity::Even : Parity::Odd;
    }
    return {data_bits(), parity, (line_ctrl_ & kLineTwoStopBits) ? 2u : 1u};
}

// One bit lasts (16 or 8) * (IBRD + FBRD/64) UART clocks; the divisor is kept
// in 64ths so that the frame time comes out exact to the picosecond.
std::optional<SimTime> Uart::frame_time() const
{
    const std::uint64_t divisor_64ths = (std::uint64_t{int_baud_div_} << 6) | frac_baud_div_;
    const std::uint64_t hz = uart_clock_hz();
    if (int_baud_div_ == 0 || hz == 0) return std::nullopt;
    const std::uint64_t clocks_per_bit_64ths = divisor_64ths * ((ctrl_ & kCtrlHighSpeed) ? 8 : 16);
    const Uint128 numerator =
        Uint128{clocks_per_bit_64ths} * frame_format().bits() * 1'000'000'000'000u;
    const Uint128 denominator = Uint128{hz} * 64;
    return SimTime{static_cast<std::int64_t>((numerator + denominator / 2) / denominator)};
}

// The byte at the head of the FIFO goes on the line at `at`, with the frame
// timing in force then.
void Uart::start_next_byte(SimTime at)
{
    if (tx_fifo_.empty() || !transmitter_on()) return;
    const auto frame = frame_time();
    if (!frame) return;
    const auto mask = static_cast<std::uint8_t>((1u << data_bits()) - 1);
    shifting_ = TxByte{at, at + *frame, static_cast<std::uint8_t>(tx_fifo_.front() & mask)};
    tx_fifo_.pop_front();
}

// Bytes follow each other back to back while the FIFO has more.
void Uart::advance(SimTime now)
{
    while (shifting_ && shifting_->end <= now) {
        const SimTime end = shifting_->end;
        transmitted_.push_back(*shifting_);
        shifting_.reset();
        start_next_byte(end);
    }
}

std::optional<SimTime> Uart::next_event(SimTime) const
{
    if (shifting_) return shifting_->end;
    return std::nullopt;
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
        rate = describe_baud(hz / (((ctrl_ & kCtrlHighSpeed) ? 8.0 : 16.0) *
                                   (int_baud_div_ + frac_baud_div_ / 64.0)));

    std::string text = rate + ", " + format + " from " + describe_hz(hz);
    if (!transmitter_on()) text += ", transmitter off";
    return text;
}

}  // namespace sim
