// Registers of an ADC (offsets into the block):
//
//   0x000 ADCACTSS   bits 3:0 sequencer enables; bit 16 busy (read only);
//                    bits 27:24 DMA enables (kept; the uDMA is not modelled)
//   0x004 ADCRIS     bits 3:0 a sequencer's interrupt step has converted (read only)
//   0x008 ADCIM      bits 3:0 those reach the sequencer's interrupt line
//   0x00C ADCISC     reads ADCRIS & ADCIM; writing 1 clears the raw bit
//   0x010 ADCOSTAT   bits 3:0 a result was lost to a full FIFO (write 1 to clear)
//   0x014 ADCEMUX    4 bits a sequencer: its trigger (0 processor, 0xF always;
//                    the others are noted as not modelled)
//   0x018 ADCUSTAT   bits 3:0 an empty FIFO was read (write 1 to clear)
//   0x020 ADCSSPRI   2 bits a sequencer: its priority, 0 highest (reset 0x3210)
//   0x028 ADCPSSI    bits 3:0 start these sequencers (write only)
//   0x030 ADCSAC     bits 2:0 each step averages 2^AVG samples
//   0x038 ADCCTL     bit 0 the external reference (noted, VDDA assumed)
//   0x040 + 0x20 n   sequencer n: SSMUX (4 bits a step: the channel, low
//                    bits), SSCTL (4 bits a step: D, END, IE, TS), SSFIFO
//                    (the oldest result, read only), SSFSTAT (tail, head,
//                    EMPTY bit 8, FULL bit 12), SSEMUX (bit 4 * step: the
//                    channel's bit 4), SSTSH (sample-and-hold width, kept)
//   0xFC0 ADCPP      what the block has (read only)
//   0xFC4 ADCPC      bits 3:0 the sample rate: 7 full, 5 half, 3 a quarter, 1 an eighth
//   0xFC8 ADCCC      bits 3:0 the clock source (0 PLL VCO / (CLKDIV + 1),
//                    1 ALTCLK, 2 MOSC), bits 9:4 CLKDIV
//
// A sample takes 16 ADC clocks at the full rate (500 ns at 32 MHz, 2 Msps);
// a step with averaging takes 2^AVG of them, and a slower ADCPC rate
// stretches each in proportion. A step's result enters the FIFO when the
// step ends; a step with IE sets the sequencer's raw interrupt then, and the
// step with END ends the sequence. The temperature sensor gives
// VTSENS = 2.7 V - (T + 55) / 75, and a code is 4096 * V / VREF, clamped.
#include "peripherals/adc.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr std::uint32_t kSequencerBits = 0xF;
constexpr std::uint32_t kBusy = 1u << 16;
constexpr std::uint32_t kDmaEnables = 0xFu << 24;
constexpr std::uint32_t kTriggerProcessor = 0x0;
constexpr std::uint32_t kTriggerTimer = 0x5;
constexpr std::uint32_t kTriggerAlways = 0xF;
constexpr std::uint32_t kStepDifferential = 1u << 0;
constexpr std::uint32_t kStepEnd = 1u << 1;
constexpr std::uint32_t kStepInterrupt = 1u << 2;
constexpr std::uint32_t kStepTemperature = 1u << 3;
constexpr std::uint32_t kFifoEmpty = 1u << 8;
constexpr std::uint32_t kFifoFull = 1u << 12;
constexpr unsigned kClocksPerSample = 16;
constexpr std::uint32_t kMaxAdcClockHz = 32'000'000;
constexpr std::uint32_t kCodeLimit = 4095;
// 2 Msps, 20 channels, 8 comparators, a 12-bit SAR, the temperature sensor,
// sample-and-hold widths.
constexpr std::uint32_t kProperties = 0x7 | (20u << 4) | (8u << 10) | (12u << 18) | (1u << 23) | (1u << 24);

constexpr std::uint32_t sequencer_offset(unsigned sequencer, std::uint32_t which)
{
    return Adc::kSequencerBase + sequencer * Adc::kSequencerStride + which;
}

#define ADC_SEQUENCER_ROWS(n)                                                                                      \
    {.offset = sequencer_offset(n, Adc::kMux), .name = "ADCSSMUX" #n, .on_write = &Adc::write_sequencer_setup<n>},    \
        {.offset = sequencer_offset(n, Adc::kStepControl), .name = "ADCSSCTL" #n,                                  \
         .on_write = &Adc::write_sequencer_setup<n>},                                                                 \
        {.offset = sequencer_offset(n, Adc::kFifo), .name = "ADCSSFIFO" #n, .access = Access::ReadOnly,            \
         .on_read = &Adc::read_fifo<n>, .on_debug_read = &Adc::peek_fifo<n>},                                            \
        {.offset = sequencer_offset(n, Adc::kFifoStatus), .name = "ADCSSFSTAT" #n, .reset = kFifoEmpty,            \
         .access = Access::ReadOnly, .on_read = &Adc::read_fifo_status<n>},                                           \
        {.offset = sequencer_offset(n, Adc::kExtendedMux), .name = "ADCSSEMUX" #n,                                 \
         .writable = n == 3 ? 0x1u : (n == 0 ? 0x11111111u : 0x1111u), .on_write = &Adc::write_sequencer_setup<n>},   \
        {.offset = sequencer_offset(n, Adc::kHoldWidth), .name = "ADCSSTSH" #n }

}  // namespace

const Register<Adc> Adc::kRegisters[] = {
    {.offset = kActiveSampleSequencer, .name = "ADCACTSS", .writable = kSequencerBits | kDmaEnables,
     .on_read = &Adc::read_activity, .on_write = &Adc::write_activity},
    {.offset = kRawIntStatus, .name = "ADCRIS", .access = Access::ReadOnly, .on_read = &Adc::read_raw},
    {.offset = kIntMask, .name = "ADCIM", .writable = kSequencerBits | 0xF0F00},
    {.offset = kIntStatusClear, .name = "ADCISC", .access = Access::WriteOneToClear, .on_read = &Adc::read_masked,
     .on_write = &Adc::clear_interrupts},
    {.offset = kOverflowStatus, .name = "ADCOSTAT", .writable = kSequencerBits, .access = Access::WriteOneToClear},
    {.offset = kEventMux, .name = "ADCEMUX", .writable = 0xFFFF, .on_write = &Adc::write_event_mux},
    {.offset = kUnderflowStatus, .name = "ADCUSTAT", .writable = kSequencerBits, .access = Access::WriteOneToClear},
    {.offset = 0x01C, .name = "ADCTSSEL", .writable = 0x30303030},
    {.offset = kPriority, .name = "ADCSSPRI", .reset = 0x3210, .writable = 0x3333},
    {.offset = 0x024, .name = "ADCSPC", .writable = 0xF},
    {.offset = kProcessorTrigger, .name = "ADCPSSI", .access = Access::WriteOnly,
     .on_write = &Adc::write_processor_trigger},
    {.offset = kAveraging, .name = "ADCSAC", .writable = 0x7},
    {.offset = 0x034, .name = "ADCDCISC", .writable = 0xFF, .access = Access::WriteOneToClear},
    {.offset = kControl, .name = "ADCCTL", .writable = 0x41},
    ADC_SEQUENCER_ROWS(0),
    ADC_SEQUENCER_ROWS(1),
    ADC_SEQUENCER_ROWS(2),
    ADC_SEQUENCER_ROWS(3),
    {.offset = kPeripheralProperties, .name = "ADCPP", .reset = kProperties, .access = Access::ReadOnly},
    {.offset = kPeripheralConfig, .name = "ADCPC", .reset = 0x7, .writable = 0xF},
    {.offset = kClockConfig, .name = "ADCCC", .writable = 0x3FF, .on_write = &Adc::write_clock_config},
};

#undef ADC_SEQUENCER_ROWS

Adc::Adc(unsigned index, Config config)
    : RegisterModel(kRegisters), name_(fmt::format("ADC{}", index)), config_(config)
{
    on_reset();
}

void Adc::on_reset()
{
    for (auto& fifo : fifos_) fifo.clear();
    raw_ = 0;
    pending_ = 0;
    active_ = -1;
    step_ = 0;
    step_done_ = SimTime{0};
    present_ = SimTime{0};
}

std::string Adc::element_name(const Register<Adc>& row, unsigned) const { return std::string(row.name); }

// ---- Inputs ------------------------------------------------------------------------------

namespace {

double value_at(const std::vector<auto>& points, double initial, SimTime at)
{
    double value = initial;
    for (const auto& point : points) {
        if (point.at > at) break;
        value = point.value;
    }
    return value;
}

template <class Point>
void schedule(std::vector<Point>& points, double value, SimTime at)
{
    const auto later = std::upper_bound(points.begin(), points.end(), at,
                                        [](SimTime when, const Point& point) { return when < point.at; });
    points.insert(later, Point{at, value});
}

}  // namespace

void Adc::set_input(unsigned channel, double volts, SimTime at)
{
    if (channel >= kChannels)
        throw std::invalid_argument(fmt::format("{} has inputs AIN0 to AIN{}, not AIN{}", name_, kChannels - 1, channel));
    if (!(volts >= 0 && volts <= config_.reference_volts))
        throw std::invalid_argument(fmt::format("{}: AIN{} takes 0 to {} V, not {} V", name_, channel,
                                                config_.reference_volts, volts));
    schedule(inputs_[channel], volts, at);
}

void Adc::set_celsius(double celsius, SimTime at)
{
    if (!(celsius >= -40 && celsius <= 125))
        throw std::invalid_argument(fmt::format("{}: the die works from -40 to 125 degC, not {}", name_, celsius));
    schedule(temperature_, celsius, at);
}

std::uint32_t Adc::code_of(double volts) const
{
    const double code = std::floor(4096.0 * volts / config_.reference_volts);
    return static_cast<std::uint32_t>(std::clamp(code, 0.0, double{kCodeLimit}));
}

std::uint32_t Adc::temperature_code(double celsius) const { return code_of(2.7 - (celsius + 55.0) / 75.0); }

// A channel whose pad is not in analog mode is cut off from the converter:
// the sample reads 0, and the first such sample of a channel is noted.
double Adc::channel_volts(unsigned channel, SimTime at)
{
    if (channel >= kChannels) {
        log().misuse(name_, fmt::format("a step selects AIN{}, which the block lacks (it reads 0)", channel));
        return 0;
    }
    if (pin_check_) {
        if (const auto problem = pin_check_(channel)) {
            if (!((noted_pins_ >> channel) & 1U))
                log().misuse(name_, fmt::format("AIN{} is sampled while {}: its voltage does not reach the "
                                                "converter, the sample reads 0", channel, *problem));
            noted_pins_ |= 1u << channel;
            return 0;
        }
    }
    return value_at(inputs_[channel], 0.0, at);
}

// ---- Conversion --------------------------------------------------------------------------

bool Adc::enabled(unsigned sequencer) const { return (stored(kActiveSampleSequencer) >> sequencer) & 1U; }
unsigned Adc::trigger_of(unsigned sequencer) const { return (stored(kEventMux) >> (4 * sequencer)) & 0xF; }

std::uint32_t Adc::sequencer_register(unsigned sequencer, std::uint32_t which) const
{
    return stored(sequencer_offset(sequencer, which));
}

std::uint32_t Adc::step_control(unsigned sequencer, unsigned step) const
{
    return (sequencer_register(sequencer, kStepControl) >> (4 * step)) & 0xF;
}

std::uint32_t Adc::adc_clock_hz() const
{
    const std::uint32_t config = stored(kClockConfig);
    switch (config & 0xF) {
    case 0: return config_.pll_vco_hz / (((config >> 4) & 0x3F) + 1);
    case 1: return config_.alternate_hz;
    default: return config_.main_oscillator_hz;
    }
}

SimTime Adc::sample_time() const
{
    const unsigned rate = stored(kPeripheralConfig) & 0xF;
    const unsigned slowdown = rate >= 7 ? 1 : rate >= 5 ? 2 : rate >= 3 ? 4 : 8;
    const std::uint64_t clocks = std::uint64_t{kClocksPerSample} * slowdown << (stored(kAveraging) & 0x7);
    return time_of_ticks(clocks, adc_clock_hz(), Rounding::Up);
}

// Pending sequencers go by ADCSSPRI; an always-triggered one is always pending.
std::optional<unsigned> Adc::next_sequencer() const
{
    std::optional<unsigned> best;
    unsigned best_priority = 4;
    for (unsigned sequencer = 0; sequencer < kSequencers; ++sequencer) {
        if (!enabled(sequencer)) continue;
        const bool wanted = ((pending_ >> sequencer) & 1U) || trigger_of(sequencer) == kTriggerAlways;
        const unsigned priority = (stored(kPriority) >> (4 * sequencer)) & 0x3;
        if (wanted && priority < best_priority) {
            best = sequencer;
            best_priority = priority;
        }
    }
    return best;
}

void Adc::start_next(SimTime at)
{
    const auto sequencer = next_sequencer();
    if (!sequencer) return;
    if (adc_clock_hz() > kMaxAdcClockHz)
        log().misuse(name_, fmt::format("a conversion starts on an ADC clock of {} Hz (ADCCC), above the 32 MHz the "
                                        "converter takes", adc_clock_hz()));
    pending_ &= ~(1u << *sequencer);
    active_ = static_cast<int>(*sequencer);
    step_ = 0;
    step_done_ = at + sample_time();
}

std::uint32_t Adc::convert(unsigned sequencer, unsigned step, SimTime at)
{
    const std::uint32_t control = step_control(sequencer, step);
    if (control & kStepTemperature) return temperature_code(value_at(temperature_, config_.celsius, at));
    const unsigned channel = ((sequencer_register(sequencer, kMux) >> (4 * step)) & 0xF) |
                             (((sequencer_register(sequencer, kExtendedMux) >> (4 * step)) & 1U) << 4);
    if (control & kStepDifferential) {
        const double plus = channel_volts(channel & ~1U, at);
        const double minus = channel_volts(channel | 1U, at);
        return code_of(config_.reference_volts / 2 + (plus - minus) / 2);
    }
    return code_of(channel_volts(channel, at));
}

// The step's result enters the FIFO (or is lost to a full one); its IE
// raises the interrupt; END, or the sequencer's last step, ends the sequence.
void Adc::finish_step(SimTime at)
{
    const unsigned sequencer = static_cast<unsigned>(active_);
    const std::uint32_t result = convert(sequencer, step_, at);
    auto& fifo = fifos_[sequencer];
    if (fifo.size() < kDepth[sequencer]) fifo.push_back(result);
    else store(kOverflowStatus, stored(kOverflowStatus) | (1u << sequencer));
    const std::uint32_t control = step_control(sequencer, step_);
    if (control & kStepInterrupt) raw_ |= 1u << sequencer;
    const bool last = step_ + 1 >= kDepth[sequencer];
    if (last && !(control & kStepEnd))
        log().misuse(name_, fmt::format("sequencer {} has no END bit in ADCSSCTL{}: it ends after its last step, "
                                        "as the device does not promise", sequencer, sequencer));
    if ((control & kStepEnd) || last) {
        active_ = -1;
        start_next(at);
        return;
    }
    ++step_;
    step_done_ = at + sample_time();
}

void Adc::advance(SimTime now)
{
    if (now <= present_) return;
    present_ = now;
    while (active_ >= 0 && step_done_ <= now) finish_step(step_done_);
}

std::optional<SimTime> Adc::next_event(SimTime) const
{
    if (active_ < 0) return std::nullopt;
    return step_done_;
}

bool Adc::interrupt_asserted(unsigned output) const { return ((raw_ & stored(kIntMask)) >> output) & 1U; }

std::string Adc::interrupt_output_name(unsigned output) const { return fmt::format("{}SS{}", name_, output); }

// ---- The registers' actions ---------------------------------------------------------------

std::uint32_t Adc::read_activity(unsigned, SimTime)
{
    return stored(kActiveSampleSequencer) | (active_ >= 0 ? kBusy : 0);
}

std::uint32_t Adc::read_raw(unsigned, SimTime) { return raw_; }
std::uint32_t Adc::read_masked(unsigned, SimTime) { return raw_ & stored(kIntMask); }

template <unsigned sequencer>
std::uint32_t Adc::read_fifo(unsigned, SimTime)
{
    auto& fifo = fifos_[sequencer];
    if (fifo.empty()) {
        store(kUnderflowStatus, stored(kUnderflowStatus) | (1u << sequencer));
        log().misuse(name_, fmt::format("read of ADCSSFIFO{} while it is empty (ADCUSTAT bit {} set)", sequencer,
                                        sequencer));
        return 0;
    }
    const std::uint32_t result = fifo.front();
    fifo.erase(fifo.begin());
    return result;
}

template <unsigned sequencer>
std::uint32_t Adc::peek_fifo(unsigned, SimTime)
{
    return fifos_[sequencer].empty() ? 0 : fifos_[sequencer].front();
}

// The head pointer counts the results written, the tail those read, both
// modulo 16; the model keeps only their difference, so the tail reads 0.
template <unsigned sequencer>
std::uint32_t Adc::read_fifo_status(unsigned, SimTime)
{
    const auto& fifo = fifos_[sequencer];
    const auto count = static_cast<std::uint32_t>(fifo.size());
    return (fifo.empty() ? kFifoEmpty : 0) | (count == kDepth[sequencer] ? kFifoFull : 0) | ((count % 16) << 4);
}

bool Adc::write_activity(const RegisterWrite& write, SimTime now)
{
    if (write.value & kDmaEnables)
        log().unmodelled(name_, "ADCACTSS asks for DMA requests: the uDMA is not modelled, no request is made");
    const std::uint32_t stopped = write.old & ~write.value & kSequencerBits;
    pending_ &= ~stopped;
    if (active_ >= 0 && ((stopped >> active_) & 1U)) active_ = -1;
    if (active_ < 0) start_next(now);
    return true;
}

bool Adc::clear_interrupts(const RegisterWrite& write, SimTime)
{
    raw_ &= ~(write.written & kSequencerBits);
    return true;
}

bool Adc::write_event_mux(const RegisterWrite& write, SimTime now)
{
    for (unsigned sequencer = 0; sequencer < kSequencers; ++sequencer) {
        const unsigned trigger = (write.value >> (4 * sequencer)) & 0xF;
        if (((write.old ^ write.value) >> (4 * sequencer)) & 0xF) check_configurable(sequencer, "its trigger");
        if (trigger == kTriggerProcessor || trigger == kTriggerAlways) continue;
        if (((write.old >> (4 * sequencer)) & 0xF) == trigger) continue;
        log().unmodelled(name_, fmt::format("sequencer {} is given trigger 0x{:X} ({}) in ADCEMUX: only the processor "
                                            "and always triggers are modelled, it never starts", sequencer, trigger,
                                            trigger == kTriggerTimer ? "a timer" : "not the processor"));
    }
    if (active_ < 0) start_next(now);
    return true;
}

bool Adc::write_processor_trigger(const RegisterWrite& write, SimTime now)
{
    for (unsigned sequencer = 0; sequencer < kSequencers; ++sequencer) {
        if (!((write.written >> sequencer) & 1U)) continue;
        if (!enabled(sequencer)) {
            log().misuse(name_, fmt::format("ADCPSSI starts sequencer {}, which ADCACTSS has not enabled: nothing "
                                            "happens", sequencer));
            continue;
        }
        if (trigger_of(sequencer) != kTriggerProcessor) {
            log().misuse(name_, fmt::format("ADCPSSI starts sequencer {}, whose ADCEMUX trigger is not the processor: "
                                            "nothing happens", sequencer));
            continue;
        }
        pending_ |= 1u << sequencer;
    }
    if (write.written & ~kSequencerBits)
        log().unmodelled(name_, "ADCPSSI's synchronisation bits (GSYNC, SYNCWAIT) are not modelled");
    if (active_ < 0) start_next(now);
    return true;
}

void Adc::check_configurable(unsigned sequencer, std::string_view what)
{
    if (enabled(sequencer))
        log().misuse(name_, fmt::format("sequencer {} is configured ({}) while ADCACTSS enables it; disable it first",
                                        sequencer, what));
}

template <unsigned sequencer>
bool Adc::write_sequencer_setup(const RegisterWrite&, SimTime)
{
    check_configurable(sequencer, "its steps");
    return true;
}

bool Adc::write_clock_config(const RegisterWrite&, SimTime)
{
    if (adc_clock_hz() > kMaxAdcClockHz)
        log().misuse(name_, fmt::format("ADCCC gives an ADC clock of {} Hz, above the 32 MHz the converter takes "
                                        "(set CLKDIV)", adc_clock_hz()));
    return true;
}

}  // namespace sim
