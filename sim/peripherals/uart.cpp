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

// At reset transmitter and receiver are enabled, the UART itself is not.
const Register<Uart> Uart::kRegisters[] = {
    {.offset = kData, .name = "UART_DATA", .writable = 0xFF, .on_read = &Uart::read_data,
     .on_write = &Uart::write_data},
    {.offset = kFlags, .name = "UART_FLAGS", .access = Access::ReadOnly, .on_read = &Uart::read_flags},
    {.offset = kIntBaudDiv, .name = "UART_INT_BAUD_DIV", .writable = 0xFFFF},
    {.offset = kFracBaudDiv, .name = "UART_FRAC_BAUD_DIV", .writable = 0x3F},
    {.offset = kLineCtrl, .name = "UART_LINE_CTRL", .writable = 0xFF},
    {.offset = kCtrl, .name = "UART_CTRL", .reset = kCtrlReset, .writable = 0xFFFF, .on_write = &Uart::write_ctrl},
    // 0 selects the system clock, 5 the 16 MHz internal oscillator.
    {.offset = kClockConfig, .name = "UART_CLOCK_CONFIG", .writable = 0xF},
};

Uart::Uart(unsigned index, std::uint32_t system_clock_hz)
    : RegisterModel(kRegisters), name_("UART" + std::to_string(index)), system_clock_hz_(system_clock_hz) {}

void Uart::on_reset()
{
    tx_fifo_.clear();
    shifting_.reset();
    transmitted_.clear();
    lost_bytes_ = 0;
}

std::uint32_t Uart::int_baud_div() const { return stored(kIntBaudDiv); }
std::uint32_t Uart::frac_baud_div() const { return stored(kFracBaudDiv); }
std::uint32_t Uart::line_ctrl() const { return stored(kLineCtrl); }
std::uint32_t Uart::ctrl() const { return stored(kCtrl); }

// ---- Register access ---------------------------------------------------------

// The line catches up before every access, so that each one sees the FIFO and
// the settings as they are at its own time.
std::optional<std::uint32_t> Uart::read(std::uint32_t offset, SimTime now)
{
    advance(now);
    return RegisterModel::read(offset, now);
}

bool Uart::write(std::uint32_t offset, std::uint32_t value, SimTime now)
{
    advance(now);
    return RegisterModel::write(offset, value, now);
}

std::uint32_t Uart::read_data(unsigned, SimTime) { return 0; }  // nothing is ever received

std::uint32_t Uart::read_flags(unsigned, SimTime) { return flags(); }

// Bytes waiting in the FIFO go out as soon as the transmitter is on.
bool Uart::write_ctrl(const RegisterWrite&, SimTime now)
{
    if (!shifting_) start_next_byte(now);
    return true;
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
bool Uart::write_data(const RegisterWrite& write, SimTime now)
{
    if (tx_fifo_.size() >= fifo_depth()) {
        ++lost_bytes_;
        return true;
    }
    tx_fifo_.push_back(static_cast<std::uint8_t>(write.value));
    if (!shifting_) start_next_byte(now);
    return true;
}

// ---- Transmitter -------------------------------------------------------------

bool Uart::transmitter_on() const
{
    return (ctrl() & kCtrlUartEnable) && (ctrl() & kCtrlTxEnable);
}

std::size_t Uart::fifo_depth() const { return (line_ctrl() & kLineFifoEnable) ? kFifoDepth : 1; }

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

// One bit lasts (16 or 8) * (IBRD + FBRD/64) UART clocks; the divisor is kept
// in 64ths so that the frame time comes out exact to the picosecond.
std::optional<SimTime> Uart::frame_time() const
{
    const std::uint64_t divisor_64ths = (std::uint64_t{int_baud_div()} << 6) | frac_baud_div();
    const std::uint64_t hz = uart_clock_hz();
    if (int_baud_div() == 0 || hz == 0) return std::nullopt;
    const std::uint64_t clocks_per_bit_64ths = divisor_64ths * ((ctrl() & kCtrlHighSpeed) ? 8 : 16);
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
    else if (int_baud_div() == 0)
        rate = "no baud rate (integer divisor 0)";
    else
        rate = describe_baud(hz / (((ctrl() & kCtrlHighSpeed) ? 8.0 : 16.0) *
                                   (int_baud_div() + frac_baud_div() / 64.0)));

    std::string text = rate + ", " + format + " from " + describe_hz(hz);
    if (!transmitter_on()) text += ", transmitter off";
    return text;
}

}  // namespace sim
