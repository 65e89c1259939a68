#include "peripherals/ssi.hpp"

#include <array>

#include <fmt/format.h>

#include "peripherals/identification.hpp"

namespace sim {

namespace {

// Register offsets.
constexpr std::uint32_t kCtrl0 = 0x000;
constexpr std::uint32_t kCtrl1 = 0x004;
constexpr std::uint32_t kData = 0x008;
constexpr std::uint32_t kPrescaler = 0x010;
constexpr std::uint32_t kIntMask = 0x014;
constexpr std::uint32_t kDmaCtrl = 0x024;
constexpr std::uint32_t kClockConfig = 0xFC8;

// SSICR0: serial clock rate 15:8, phase 7, polarity 6, frame format 5:4,
// data size 3:0 (bits - 1; 0-2 reserved).
constexpr unsigned kRateShift = 8;
constexpr std::uint32_t kPhase = 1u << 7;
constexpr std::uint32_t kPolarity = 1u << 6;
constexpr unsigned kFormatShift = 4;
constexpr std::uint32_t kDataSizeMask = 0xF;
constexpr unsigned kFreescale = 0, kTexasInstruments = 1, kMicrowire = 2;

// SSICR1.
constexpr std::uint32_t kLoopback = 1u << 0;
constexpr std::uint32_t kEnable = 1u << 1;
constexpr std::uint32_t kSlave = 1u << 2;
constexpr std::uint32_t kEndOfTransmission = 1u << 4;  // the transmit interrupt waits for the last bit
constexpr unsigned kModeShift = 6;                     // bits 7:6: legacy, bi, quad, advanced
constexpr std::uint32_t kReceiveDirection = 1u << 8;
constexpr std::uint32_t kHighSpeedClock = 1u << 9;
constexpr std::uint32_t kFrameHold = 1u << 10;
constexpr std::uint32_t kEndOfMessage = 1u << 11;
constexpr std::uint32_t kCtrl1Writable = 0xFD7;
constexpr unsigned kLegacy = 0, kBi = 1, kQuad = 2, kAdvanced = 3;

// SSISR.
constexpr std::uint32_t kTxEmpty = 1u << 0;
constexpr std::uint32_t kTxNotFull = 1u << 1;
constexpr std::uint32_t kRxNotEmpty = 1u << 2;
constexpr std::uint32_t kRxFull = 1u << 3;
constexpr std::uint32_t kBusy = 1u << 4;

// SSIRIS / SSIIM / SSIMIS / SSIICR.
constexpr std::uint32_t kOverrunInterrupt = 1u << 0;
constexpr std::uint32_t kTimeoutInterrupt = 1u << 1;
constexpr std::uint32_t kRxInterrupt = 1u << 2;
constexpr std::uint32_t kTxInterrupt = 1u << 3;
constexpr std::uint32_t kEotInterrupt = 1u << 6;
constexpr std::uint32_t kInterruptBits = 0x7F;
constexpr std::uint32_t kClearableBits = 0x73;  // overrun, time-out, both DMA done, end of transmission
// The receive time-out: SSIClk periods with data waiting.
constexpr unsigned kTimeoutClocks = 32;
constexpr std::size_t kHalfFifo = 4;

// SSIDMACTL.
constexpr std::uint32_t kRxDmaEnable = 1u << 0;
constexpr std::uint32_t kTxDmaEnable = 1u << 1;

// SSIPP: high-speed clock, bi and quad modes, the frame-hold bit.
constexpr std::uint32_t kPeriphProperties = 0xD;
constexpr std::uint8_t kSsiType = 0x22;  // the type byte of the identification words

// SSICC: 0 selects the system clock, 5 the 16 MHz internal oscillator.
constexpr std::uint32_t kClockSourcePiosc = 5;
constexpr std::uint32_t kPioscHz = 16'000'000;

constexpr std::array<const char*, 6> kLineNames = {"SSInClk", "SSInFss", "SSInXDAT0", "SSInXDAT1", "SSInXDAT2",
                                                   "SSInXDAT3"};

}  // namespace

const Register<Ssi> Ssi::kRegisters[] = {
    {.offset = kCtrl0, .name = "SSI_CTRL0", .writable = 0xFFFF, .on_write = &Ssi::write_ctrl0},
    {.offset = kCtrl1, .name = "SSI_CTRL1", .writable = kCtrl1Writable, .on_write = &Ssi::write_ctrl1},
    {.offset = kData, .name = "SSI_DATA", .writable = 0xFFFF, .on_read = &Ssi::read_data,
     .on_write = &Ssi::write_data, .on_debug_read = &Ssi::peek_data},
    {.offset = 0x00C, .name = "SSI_STATUS", .access = Access::ReadOnly, .on_read = &Ssi::read_status},
    // Even values 2 to 254; bit 0 reads 0.
    {.offset = kPrescaler, .name = "SSI_CLOCK_PRESCALE", .writable = 0xFE, .on_write = &Ssi::write_prescaler},
    {.offset = kIntMask, .name = "SSI_INT_MASK", .writable = kInterruptBits},
    {.offset = 0x018, .name = "SSI_RAW_INT_STATUS", .access = Access::ReadOnly, .on_read = &Ssi::read_raw_interrupts},
    {.offset = 0x01C, .name = "SSI_MASKED_INT_STATUS", .access = Access::ReadOnly,
     .on_read = &Ssi::read_masked_interrupts},
    {.offset = 0x020, .name = "SSI_INT_CLEAR", .writable = kClearableBits, .access = Access::WriteOnly,
     .on_write = &Ssi::clear_interrupts},
    {.offset = kDmaCtrl, .name = "SSI_DMA_CTRL", .writable = 0x3},
    {.offset = 0xFC0, .name = "SSI_PERIPH_PROPERTIES", .reset = kPeriphProperties, .access = Access::ReadOnly},
    {.offset = kClockConfig, .name = "SSI_CLOCK_CONFIG", .writable = 0xF},
    {.offset = kIdentificationOffset, .name = "SSI_ID", .access = Access::ReadOnly,
     .on_read = &Ssi::read_identification, .count = kIdentificationWords},
};

Ssi::Ssi(unsigned index, std::uint32_t system_clock_hz)
    : RegisterModel(kRegisters), name_("SSI" + std::to_string(index)), system_clock_hz_(system_clock_hz),
      pins_(kLineNames.size())
{
}

void Ssi::on_reset()
{
    // The frame signal lets go; a chip select from outside is followed again
    // by the board once the pins are back.
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (selected_[i] && targets_[i].on_frame_signal) targets_[i].target->select(false, SimTime{0});
        selected_[i] = false;
    }
    tx_fifo_.clear();
    rx_fifo_.clear();
    shifting_.reset();
    frame_low_ = false;
    overrun_ = false;
    end_of_transmission_ = false;
    rx_timeout_ = false;
    rx_timeout_at_.reset();
    transfers_.clear();
    frame_edges_.clear();
    frames_sent_ = 0;
    overrun_words_ = 0;
    lost_words_ = 0;
}

std::uint32_t Ssi::ctrl0() const { return stored(kCtrl0); }
std::uint32_t Ssi::ctrl1() const { return stored(kCtrl1); }
bool Ssi::enabled() const { return (ctrl1() & kEnable) != 0; }
bool Ssi::master() const { return (ctrl1() & kSlave) == 0; }
unsigned Ssi::data_bits() const { return (ctrl0() & kDataSizeMask) + 1; }
unsigned Ssi::frame_format() const { return (ctrl0() >> kFormatShift) & 3; }

std::uint32_t Ssi::ssi_clock_hz() const
{
    return stored(kClockConfig) == kClockSourcePiosc ? kPioscHz : system_clock_hz_;
}

// ---- Wiring ------------------------------------------------------------------

void Ssi::connect_line(Line line, LinePin pin) { pins_.at(static_cast<std::size_t>(line)) = std::move(pin); }

std::size_t Ssi::attach(SpiTarget& target, bool on_frame_signal)
{
    targets_.push_back({&target, on_frame_signal});
    selected_.push_back(0);
    return targets_.size() - 1;
}

void Ssi::select_target(std::size_t target, bool asserted, SimTime at)
{
    advance(at);
    if (static_cast<bool>(selected_.at(target)) == asserted) return;
    selected_[target] = asserted;
    targets_[target].target->select(asserted, at);
}

// Why the line does not reach its pin now; a line the board wires to no pin
// reaches the chips directly.
std::optional<std::string> Ssi::line_problem(Line line) const
{
    const LinePin& pin = pins_[static_cast<std::size_t>(line)];
    if (!pin.problem) return std::nullopt;
    return pin.problem();
}

// ---- Register access ---------------------------------------------------------

// The frame format is set while the SSI is off, as the datasheet requires.
bool Ssi::write_ctrl0(const RegisterWrite& write, SimTime)
{
    if (enabled() && write.value != write.old)
        return !log().misuse(name_, "SSI_CTRL0 changed while the SSI is enabled (SSI_CTRL1 bit 1): clear it first");
    return true;
}

bool Ssi::write_ctrl1(const RegisterWrite& write, SimTime now)
{
    const bool was_enabled = (write.old & kEnable) != 0;
    if (was_enabled && enabled() && ((write.old ^ write.value) & kSlave) &&
        log().misuse(name_, "SSI_CTRL1 switched between master and slave while enabled")) {
        return false;
    }
    if ((write.value & kHighSpeedClock) && !(write.old & kHighSpeedClock))
        log().unmodelled(name_, "the high-speed clock (SSI_CTRL1 bit 9): the bit rate stays the prescaled clock's");
    if (was_enabled && !enabled()) {
        // A frame on the line is cut, the frame signal let go.
        shifting_.reset();
        set_frame_signal(false, now);
    }
    start_next_frame(now);
    return true;
}

bool Ssi::write_prescaler(const RegisterWrite& write, SimTime)
{
    if (write.written & 1u)
        return !log().misuse(name_, fmt::format("SSI_CLOCK_PRESCALE written odd ({}): the divisor takes even values "
                                                "only, bit 0 reads 0",
                                                write.written & 0xFF));
    return true;
}

// Where the mode of a bi, quad or advanced word breaks the datasheet's rules.
std::optional<std::string> Ssi::format_problem(const TxEntry& entry) const
{
    if (frame_format() == 3) return "SSI_CTRL0 frame format 3 is reserved";
    if ((ctrl0() & kDataSizeMask) < 3) return fmt::format("SSI_CTRL0 data size {} is reserved", ctrl0() & kDataSizeMask);
    if (entry.mode != kLegacy &&
        (data_bits() != 8 || frame_format() != kFreescale || (ctrl0() & (kPhase | kPolarity)) != 0)) {
        return "the bi, quad and advanced modes take 8-bit Freescale frames with SPO = SPH = 0";
    }
    if (!master()) return std::nullopt;
    if (stored(kPrescaler) == 0) return "SSI_CLOCK_PRESCALE is 0: no bit rate, the word waits";
    return std::nullopt;
}

// A word written to a full FIFO is lost, as on the device.
bool Ssi::write_data(const RegisterWrite& write, SimTime now)
{
    const TxEntry entry{static_cast<std::uint16_t>(write.value), static_cast<std::uint8_t>((ctrl1() >> kModeShift) & 3),
                        (ctrl1() & kReceiveDirection) != 0, (ctrl1() & kEndOfMessage) != 0};
    if (const auto problem = format_problem(entry); problem && log().misuse(name_, "word written: " + *problem))
        return false;
    if (tx_fifo_.size() >= kFifoDepth) {
        ++lost_words_;
        return true;
    }
    tx_fifo_.push_back(entry);
    // The end-of-message bit marks the one word written after it.
    if (entry.end_of_message) store(kCtrl1, ctrl1() & ~kEndOfMessage);
    start_next_frame(now);
    return true;
}

// The oldest word received; an empty FIFO reads 0.
std::uint32_t Ssi::read_data(unsigned, SimTime)
{
    if (rx_fifo_.empty()) return 0;
    const std::uint16_t word = rx_fifo_.front();
    rx_fifo_.pop_front();
    if (rx_fifo_.empty()) rx_timeout_at_.reset();
    return word;
}

std::uint32_t Ssi::peek_data(unsigned, SimTime) { return rx_fifo_.empty() ? 0 : rx_fifo_.front(); }

bool Ssi::busy() const { return shifting_.has_value() || (!tx_fifo_.empty() && master() && enabled()); }

std::uint32_t Ssi::read_status(unsigned, SimTime)
{
    std::uint32_t value = 0;
    if (tx_fifo_.empty()) value |= kTxEmpty;
    if (tx_fifo_.size() < kFifoDepth) value |= kTxNotFull;
    if (!rx_fifo_.empty()) value |= kRxNotEmpty;
    if (rx_fifo_.size() >= kFifoDepth) value |= kRxFull;
    if (busy()) value |= kBusy;
    return value;
}

std::uint32_t Ssi::interrupts() const
{
    const bool tx = (ctrl1() & kEndOfTransmission) ? tx_fifo_.empty() && !shifting_ : tx_fifo_.size() <= kHalfFifo;
    return (tx ? kTxInterrupt : 0) | (rx_fifo_.size() >= kHalfFifo ? kRxInterrupt : 0) |
           (rx_timeout_ ? kTimeoutInterrupt : 0) | (overrun_ ? kOverrunInterrupt : 0) |
           (end_of_transmission_ ? kEotInterrupt : 0);
}

std::uint32_t Ssi::read_raw_interrupts(unsigned, SimTime) { return interrupts(); }
std::uint32_t Ssi::read_masked_interrupts(unsigned, SimTime) { return interrupts() & stored(kIntMask); }
bool Ssi::interrupt_asserted(unsigned) const { return (interrupts() & stored(kIntMask)) != 0; }

bool Ssi::clear_interrupts(const RegisterWrite& write, SimTime)
{
    if (write.value & kOverrunInterrupt) overrun_ = false;
    if (write.value & kTimeoutInterrupt) rx_timeout_ = false;
    if (write.value & kEotInterrupt) end_of_transmission_ = false;
    return true;
}

bool Ssi::dma_request(bool transmit) const
{
    if (transmit) return (stored(kDmaCtrl) & kTxDmaEnable) && tx_fifo_.size() < kFifoDepth;
    return (stored(kDmaCtrl) & kRxDmaEnable) && !rx_fifo_.empty();
}

std::uint32_t Ssi::read_identification(unsigned index, SimTime) { return identification_word(index, kSsiType); }

std::string Ssi::element_name(const Register<Ssi>& row, unsigned index) const
{
    if (row.offset == kIdentificationOffset) return identification_name("SSI", index);
    return std::string(row.name);
}

// ---- Timing ------------------------------------------------------------------

// Clocks a word takes: one a bit on one line, two or four bits a clock on
// two or four; a Microwire frame's 8-bit control word, a turn-round clock and
// the data bits.
unsigned Ssi::clocks_of(const TxEntry& entry) const
{
    switch (entry.mode) {
    case kBi: return 4;
    case kQuad: return 2;
    case kAdvanced: return 8;
    default: break;
    }
    return frame_format() == kMicrowire ? 8 + 1 + data_bits() : data_bits();
}

std::optional<SimTime> Ssi::bit_time() const
{
    const std::uint64_t divisor = std::uint64_t{stored(kPrescaler)} * (1 + ((ctrl0() >> kRateShift) & 0xFF));
    if (divisor == 0 || ssi_clock_hz() == 0) return std::nullopt;
    return time_of_ticks(divisor, ssi_clock_hz());
}

std::optional<SimTime> Ssi::frame_time() const
{
    const std::uint64_t divisor = std::uint64_t{stored(kPrescaler)} * (1 + ((ctrl0() >> kRateShift) & 0xFF));
    if (divisor == 0 || ssi_clock_hz() == 0) return std::nullopt;
    const TxEntry entry{0, static_cast<std::uint8_t>((ctrl1() >> kModeShift) & 3), false, false};
    return time_of_ticks(divisor * clocks_of(entry), ssi_clock_hz());
}

// ---- Frames ------------------------------------------------------------------

void Ssi::start_next_frame(SimTime at)
{
    if (shifting_ || !enabled() || !master() || tx_fifo_.empty()) return;
    const std::uint64_t divisor = std::uint64_t{stored(kPrescaler)} * (1 + ((ctrl0() >> kRateShift) & 0xFF));
    if (divisor == 0 || ssi_clock_hz() == 0) return;
    const TxEntry entry = tx_fifo_.front();
    tx_fifo_.pop_front();
    set_frame_signal(true, at);
    shifting_ = Frame{at, at + time_of_ticks(divisor * clocks_of(entry), ssi_clock_hz()), entry};
}

// After a word: SSInFss rises between words with SPH = 0, after the last with
// SPH = 1, after every TI or Microwire frame; with the frame-hold bit only
// after the word marked end of message.
bool Ssi::frame_signal_rises_after(const TxEntry& entry) const
{
    if (ctrl1() & kFrameHold) return entry.end_of_message;
    if (frame_format() != kFreescale) return true;
    return (ctrl0() & kPhase) == 0 || tx_fifo_.empty();
}

void Ssi::frame_ended(SimTime at)
{
    const Frame frame = *shifting_;
    shifting_.reset();
    const std::uint16_t word = exchange(frame);
    const bool receives = frame.entry.mode == kLegacy || frame.entry.receive;
    if (receives) receive_word(word, at);
    if (frame_signal_rises_after(frame.entry)) set_frame_signal(false, at);
    if (tx_fifo_.empty()) end_of_transmission_ = true;
    start_next_frame(at);
}

void Ssi::receive_word(std::uint16_t word, SimTime at)
{
    if (rx_fifo_.size() >= kFifoDepth) {
        overrun_ = true;
        ++overrun_words_;
        return;
    }
    if (rx_fifo_.empty()) {
        if (const auto period = bit_time()) rx_timeout_at_ = at + *period * kTimeoutClocks;
    }
    rx_fifo_.push_back(word);
}

// SSInFss asserted (low) or let go; the chips it selects follow it where its
// pin carries it.
void Ssi::set_frame_signal(bool low, SimTime at)
{
    if (frame_low_ == low) return;
    frame_low_ = low;
    if (recording_) frame_edges_.push_back({at, !low});
    const auto problem = line_problem(Line::Frame);
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (!targets_[i].on_frame_signal) continue;
        if (low && problem) {
            log().misuse(name_, fmt::format("SSInFss does not reach its pin, so the chip {} on it is not selected: {}",
                                            targets_[i].target->name(), *problem));
            continue;
        }
        if (static_cast<bool>(selected_[i]) == low) continue;
        selected_[i] = low;
        targets_[i].target->select(low, at);
    }
}

// The word that came in over the frame: in loopback the transmit shifter's
// own, else what the selected chips drove.
std::uint16_t Ssi::exchange(const Frame& frame)
{
    const std::uint16_t mask = static_cast<std::uint16_t>((1u << data_bits()) - 1);
    if (ctrl1() & kLoopback) return frame.entry.mode == kLegacy ? frame.entry.data & mask : frame.entry.data & 0xFF;
    const SimTime period = (frame.end - frame.start) / clocks_of(frame.entry);
    if (const auto problem = line_problem(Line::Clock)) {
        log().misuse(name_, fmt::format("SSInClk does not reach its pin, so no chip sees the frame: {}", *problem));
        return 0;
    }
    return exchange_with_targets(frame, period) & (frame.entry.mode == kLegacy ? mask : 0xFF);
}

// Clock by clock: the controller drives its bits (most significant first) on
// IO0, or two or four at a time on IO0-IO1 or IO0-IO3 (the highest bit on the
// highest line), and samples IO1, or the lines it reads in bi and quad modes.
std::uint16_t Ssi::exchange_with_targets(const Frame& frame, SimTime period)
{
    const TxEntry& entry = frame.entry;
    const unsigned clocks = clocks_of(entry);
    const unsigned lanes = entry.mode == kBi ? 2 : entry.mode == kQuad ? 4 : 1;
    const bool microwire = entry.mode == kLegacy && frame_format() == kMicrowire;
    const bool drives = entry.mode == kLegacy || entry.mode == kAdvanced || !entry.receive;
    const unsigned out_bits = microwire ? 8 : entry.mode == kLegacy ? data_bits() : 8;
    std::uint8_t reaching = 0;  // the data lines whose pins carry them
    for (unsigned io = 0; io < 4; ++io) {
        if (!line_problem(static_cast<Line>(static_cast<unsigned>(Line::Data0) + io))) reaching |= 1u << io;
    }
    const std::uint8_t lane_mask = static_cast<std::uint8_t>((1u << lanes) - 1);
    Transfer transfer{frame.start, period, (ctrl0() & kPolarity) != 0, (ctrl0() & kPhase) != 0, {}};
    transfer.lines.reserve(clocks);
    std::uint32_t in = 0;
    for (unsigned k = 0; k < clocks; ++k) {
        SpiLines controller;
        if (drives && k * lanes < out_bits) {
            const unsigned shift = out_bits - lanes * (k + 1);
            controller = {static_cast<std::uint8_t>((entry.data >> shift) & lane_mask), lane_mask};
        } else if (microwire) {
            controller = {0, 1};  // the turn-round and the data bits: MOSI held low
        }
        const SpiLines seen{static_cast<std::uint8_t>(controller.level & reaching), static_cast<std::uint8_t>(controller.driven & reaching)};
        SpiLines chips;
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            if (!selected_[i]) continue;
            const SpiLines out = targets_[i].target->clock(seen, frame.start + period * k);
            chips.level |= out.level & out.driven;
            chips.driven |= out.driven;
        }
        const std::uint8_t sampled = chips.level & chips.driven & reaching;
        if (lanes == 1) in = (in << 1) | ((sampled >> 1) & 1u);
        else in = (in << lanes) | (sampled & lane_mask);
        transfer.lines.push_back(static_cast<std::uint8_t>((controller.level & controller.driven) | (sampled << 4)));
    }
    ++frames_sent_;
    if (recording_) transfers_.push_back(std::move(transfer));
    return static_cast<std::uint16_t>(in);
}

std::uint16_t Ssi::slave_frame(std::uint16_t word, SimTime at)
{
    advance(at);
    if (!enabled() || master()) return 0;
    std::uint16_t out = 0;
    if (!tx_fifo_.empty()) {
        out = tx_fifo_.front().data;
        tx_fifo_.pop_front();
    }
    receive_word(static_cast<std::uint16_t>(word & ((1u << data_bits()) - 1)), at);
    return out;
}

// Frames follow each other back to back while the FIFO holds words.
void Ssi::advance(SimTime now)
{
    while (shifting_ && shifting_->end <= now) {
        if (rx_timeout_at_ && *rx_timeout_at_ <= shifting_->end) {
            rx_timeout_ = true;
            rx_timeout_at_.reset();
        }
        frame_ended(shifting_->end);
    }
    if (rx_timeout_at_ && *rx_timeout_at_ <= now) {
        rx_timeout_ = true;
        rx_timeout_at_.reset();
    }
}

std::optional<SimTime> Ssi::next_event(SimTime) const
{
    std::optional<SimTime> next;
    if (shifting_) next = shifting_->end;
    if (rx_timeout_at_ && (!next || *rx_timeout_at_ < *next)) next = rx_timeout_at_;
    return next;
}

std::string Ssi::line_settings() const
{
    static constexpr std::array<const char*, 4> kFormats = {"Freescale SPI", "TI synchronous serial", "Microwire",
                                                            "reserved format"};
    const auto period = bit_time();
    const std::string rate = period ? fmt::format("{:.0f} Hz", 1e12 / static_cast<double>(period->count()))
                                    : std::string("no bit rate");
    std::string text = fmt::format("{} {}", rate, kFormats[frame_format()]);
    if (frame_format() == kFreescale)
        text += fmt::format(" mode {}", ((ctrl0() & kPolarity) ? 2 : 0) + ((ctrl0() & kPhase) ? 1 : 0));
    text += fmt::format(", {}-bit words, {}", data_bits(), master() ? "master" : "slave");
    if (ctrl1() & kLoopback) text += ", loopback";
    return text;
}

}  // namespace sim
