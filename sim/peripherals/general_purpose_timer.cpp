// Registers of a 16/32-bit timer block (offsets into the block):
//
//   0x000 TIMER_CONFIG            bits 2:0: 0 one 32-bit timer (A and B
//                                 concatenated), 1 the 32-bit real-time clock,
//                                 4 two 16-bit timers;
//                                 2, 3 and 5-7 are reserved (misuse)
//   0x004 TIMER_A_MODE            bits 1:0 mode (1 one-shot, 2 periodic, 3
//   0x008 TIMER_B_MODE            capture), bit 2 capture mode (0 edge count,
//                                 1 edge time),
//                                 bit 3 PWM, bit 4 count up, bit 5 match
//                                 interrupt enable, bit 6 wait-on-trigger, bit 7
//                                 snapshot, bit 8 interval load at the time-out,
//                                 bits 9-11 and 15:13 PWM and match-update
//                                 options, bit 12 time-out interrupt disabled
//   0x00C TIMER_CTL               bit 0 A enable, bit 1 A stall, bits 3:2 A
//                                 event, bit 4 RTC enable, bit 5 A ADC trigger,
//                                 bit 6 A PWM inverted; bits 8-14 the same for B
//   0x010 TIMER_SYNC              synchronises timers (not modelled: noted)
//   0x018 TIMER_INT_MASK          bits 0 A time-out, 1-2 A capture, 3 RTC, 4 A
//   0x01C TIMER_RAW_INT_STATUS    match, 5 A DMA done; 8-11 and 13 the same for B
//   0x020 TIMER_MASKED_INT_STATUS raw status under the mask
//   0x024 TIMER_INT_CLEAR         writing 1 clears a raw status bit
//   0x028 TIMER_A_INTERVAL_LOAD   counting down, where the count starts and
//   0x02C TIMER_B_INTERVAL_LOAD   reloads; counting up, where it times out
//   0x030 TIMER_A_MATCH           the count at which the match interrupt rises
//   0x034 TIMER_B_MATCH
//   0x038 TIMER_A_PRESCALE        split timers: the 8-bit prescaler, and its
//   0x03C TIMER_B_PRESCALE        part of the match
//   0x040 TIMER_A_PRESCALE_MATCH
//   0x044 TIMER_B_PRESCALE_MATCH
//   0x048 TIMER_A, 0x04C TIMER_B  the count (split: its 16 bits) (read only)
//   0x050 TIMER_A_VALUE           the count with the prescaler in bits 23:16
//   0x054 TIMER_B_VALUE           (split); a write loads the counter
//   0x058 TIMER_RTC_PREDIVIDE     the RTC mode's ticks left in the second
//                                 (read only, 0x7FFF otherwise)
//   0x05C TIMER_A_PRESCALE_SNAPSHOT, 0x060 TIMER_B_...: snapshots (read 0)
//   0x06C TIMER_DMA_EVENT         kept (no DMA here)
//   0x070 TIMER_ADC_EVENT         the events that trigger the ADC (below)
//   0xFC0 TIMER_PERIPH_PROPERTIES 16/32-bit, chaining, synchronised counting,
//                                 alternate clock (read only)
//   0xFC8 TIMER_CLOCK_CONFIG      bit 0: count on the alternate clock (as
//                                 SYSCTL_ALT_CLOCK_CFG selects it) instead of
//                                 the system clock
//
// Concatenated, only timer A's registers count: its interval load, match and
// count are 32 bits wide, and TIMER_B reads the count's top half. (The
// device shows timer B's load and match registers as the top halves of A's
// then; here they stay B's own, unused.) Split, each timer counts 16 bits
// with its prescaler: counting down it divides the clock by prescale + 1 (the
// period is (load + 1) * (prescale + 1) ticks and TIMER_n_VALUE shows the
// prescaler counting down in bits 23:16); counting up the prescaler holds the
// top 8 bits of a 24-bit count, which times out at prescale * 65536 + load.
//
// Setting the enable loads the count (counting down: the interval load;
// counting up: 0). Counting down the time-out comes when the count reaches 0,
// counting up when it reaches the interval load; the next tick reloads it,
// so a periodic timer times out every load + 1 ticks. A one-shot timer stops
// at its time-out with its enable cleared, its count reloaded. The time-out
// sets its raw status bit (unless bit 12 of the mode disables it), the match
// (with bit 5 of the mode) the match bit; each stays set until cleared. A
// write of the interval load takes effect at once (counting down, the count
// starts again from it) or, with bit 8 of the mode, at the next time-out.
//
// A block must be configured while its timers are off: a write of
// TIMER_CONFIG, a timer's mode or TIMER_CLOCK_CONFIG while a timer it
// concerns is enabled is misuse (the model takes it, the count going on from
// where it stood). The stall bits are kept and have no effect: simulated
// time stands still while gdb halts the core, so nothing counts meanwhile.
//
// The other modes (split timers but the RTC):
// - Edge count (mode 0x3): counts the edges TIMER_CTL's event field selects
//   (0 rising, 1 falling, 3 both) on its CCP pin, down from the interval
//   load or up from 0, with the prescaler as the top 8 bits of a 24-bit
//   count; at the match it raises the capture-match bit, reloads and stops
//   (its enable cleared).
// - Edge time (0x7): counts on its clock as a periodic timer (24 bits) and
//   keeps the count at each selected edge in TIMER_n, raising the
//   capture-event bit.
// - PWM (0xA): counts down from the 24-bit load; its CCP pin is high from
//   the load down to the match and low from there to 0 (inverted by
//   TIMER_CTL bit 6/14); a match beyond the load keeps it high. A stopped
//   PWM lets its pin go. The PWM interrupt and the legacy options are not
//   modelled (noted).
// - Wait-on-trigger (mode bit 6): an enabled timer starts counting on the
//   time-out of the timer before it in the daisy chain: B follows A of its
//   block, A the last timer (B split, A concatenated) of the block before.
// - Real-time clock (TIMER_CONFIG 1): counts seconds of a 32.768 kHz clock
//   (the alternate clock as SYSCTL_ALT_CLOCK_CFG selects the RTC
//   oscillator; another clock is misuse), from 1 at the enable, and raises
//   the RTC bit when the count reaches TIMER_A_MATCH.
// The CCP pins are those the board gives the signal; a timer takes a pin's
// level changes only while the pin is muxed to it. The ADC trigger
// (TIMER_CTL bit 5/13 with TIMER_ADC_EVENT) is published with the event's
// time for an ADC to take (this board has none). Snapshots and the DMA
// trigger are not modelled: a timer enabled with a snapshot is noted.
// Any other offset is reserved: it reads 0 and takes no write, noted as misuse.
#include "peripherals/general_purpose_timer.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr std::uint32_t kMaskedIntStatus = 0x020;

// TIMER_CONFIG
constexpr std::uint32_t kConfig32Bit = 0x0;
constexpr std::uint32_t kConfigRtc = 0x1;
constexpr std::uint32_t kConfigSplit = 0x4;

// TIMER_n_MODE
constexpr std::uint32_t kModeField = 0x3;
constexpr std::uint32_t kModeOneShot = 0x1;
constexpr std::uint32_t kModePeriodic = 0x2;
constexpr std::uint32_t kModeCapture = 0x3;
constexpr std::uint32_t kModeEdgeTime = 1u << 2;
constexpr std::uint32_t kModePwm = 1u << 3;
constexpr std::uint32_t kModeCountUp = 1u << 4;
constexpr std::uint32_t kModeMatchInterrupt = 1u << 5;
constexpr std::uint32_t kModeWaitOnTrigger = 1u << 6;
constexpr std::uint32_t kModeSnapshot = 1u << 7;
constexpr std::uint32_t kModeLoadAtTimeout = 1u << 8;
constexpr std::uint32_t kModePwmAndMatchOptions = 0xE600;  // PWM interrupt, match update, compare action
constexpr std::uint32_t kModeTimeoutInterruptOff = 1u << 12;

// TIMER_CTL
constexpr std::uint32_t kEnableA = 1u << 0;
constexpr std::uint32_t kEnableB = 1u << 8;
constexpr unsigned kEventShift[2] = {2, 10};  // TnEVENT: 0 rising, 1 falling, 3 both edges
constexpr std::uint32_t kEventBoth = 0x3;
constexpr std::uint32_t kEventFalling = 0x1;
constexpr std::uint32_t kAdcTriggerEnable[2] = {1u << 5, 1u << 13};
constexpr std::uint32_t kPwmInverted[2] = {1u << 6, 1u << 14};
constexpr std::uint32_t kControlBits = 0x6F7F;

constexpr std::uint32_t kInterruptBits = 0x2F3F;
constexpr std::uint32_t kLineBits[2] = {0x003F, 0x2F00};

constexpr std::uint32_t kSplitMask = 0xFFFF;
constexpr std::uint32_t kPrescaleMask = 0xFF;
constexpr unsigned kPrescaleShift = 16;
constexpr std::uint64_t kSplitUpSpan = 0x10000;  // counting up, the prescaler counts the 16-bit wraps
constexpr std::uint32_t kRtcPredivideReset = 0x7FFF;
constexpr std::uint64_t kRtcTicksPerSecond = 32768;  // the RTC mode counts seconds of a 32.768 kHz clock
constexpr std::uint32_t kAdcEvent = 0x070;
// TIMER_ADC_EVENT: the events of each timer that trigger the ADC.
constexpr std::uint32_t kAdcOnTimeout[2] = {1u << 0, 1u << 8};
constexpr std::uint32_t kAdcOnCaptureMatch[2] = {1u << 1, 1u << 9};
constexpr std::uint32_t kAdcOnCaptureEvent[2] = {1u << 2, 1u << 10};
constexpr std::uint32_t kAdcOnRtcMatch = 1u << 3;
constexpr std::uint32_t kAdcOnMatch[2] = {1u << 4, 1u << 11};
constexpr std::uint32_t kProperties = 0x70;  // 16/32-bit, chaining, synchronised counting, alternate clock
constexpr std::uint32_t kPioscHz = 16'000'000;

constexpr std::uint32_t kIntervalLoad[2] = {GeneralPurposeTimer::kIntervalLoadA, GeneralPurposeTimer::kIntervalLoadB};
constexpr std::uint32_t kMatch[2] = {GeneralPurposeTimer::kMatchA, GeneralPurposeTimer::kMatchB};
constexpr std::uint32_t kPrescale[2] = {GeneralPurposeTimer::kPrescaleA, GeneralPurposeTimer::kPrescaleB};
constexpr std::uint32_t kPrescaleMatch[2] = {GeneralPurposeTimer::kPrescaleMatchA,
                                             GeneralPurposeTimer::kPrescaleMatchB};
constexpr std::uint32_t kEnable[2] = {kEnableA, kEnableB};
constexpr std::uint32_t kTimeout[2] = {GeneralPurposeTimer::kTimeoutA, GeneralPurposeTimer::kTimeoutB};
constexpr std::uint32_t kMatchBit[2] = {GeneralPurposeTimer::kMatchInterruptA, GeneralPurposeTimer::kMatchInterruptB};
constexpr std::uint32_t kCaptureMatchBit[2] = {GeneralPurposeTimer::kCaptureMatchA, GeneralPurposeTimer::kCaptureMatchB};
constexpr std::uint32_t kCaptureEventBit[2] = {GeneralPurposeTimer::kCaptureEventA, GeneralPurposeTimer::kCaptureEventB};
constexpr char kHalfName[2] = {'A', 'B'};

}  // namespace

const Register<GeneralPurposeTimer> GeneralPurposeTimer::kRegisters[] = {
    {.offset = kConfig, .name = "TIMER_CONFIG", .writable = 0x7, .on_write = &GeneralPurposeTimer::write_config},
    {.offset = kModeA, .name = "TIMER_A_MODE", .writable = 0xFFFF, .on_write = &GeneralPurposeTimer::write_mode_a},
    {.offset = kModeB, .name = "TIMER_B_MODE", .writable = 0xFFFF, .on_write = &GeneralPurposeTimer::write_mode_b},
    {.offset = kControl, .name = "TIMER_CTL", .writable = kControlBits,
     .on_write = &GeneralPurposeTimer::write_control},
    {.offset = kSync, .name = "TIMER_SYNC", .writable = 0xFFFF, .on_write = &GeneralPurposeTimer::write_sync},
    {.offset = kIntMask, .name = "TIMER_INT_MASK", .writable = kInterruptBits},
    {.offset = kRawIntStatus, .name = "TIMER_RAW_INT_STATUS", .access = Access::ReadOnly,
     .on_read = &GeneralPurposeTimer::read_raw},
    {.offset = kMaskedIntStatus, .name = "TIMER_MASKED_INT_STATUS", .access = Access::ReadOnly,
     .on_read = &GeneralPurposeTimer::read_masked},
    {.offset = kIntClear, .name = "TIMER_INT_CLEAR", .writable = kInterruptBits, .access = Access::WriteOnly,
     .on_write = &GeneralPurposeTimer::clear_interrupts},
    {.offset = kIntervalLoadA, .name = "TIMER_A_INTERVAL_LOAD", .reset = 0xFFFFFFFF,
     .on_write = &GeneralPurposeTimer::write_count_setting},
    {.offset = kIntervalLoadB, .name = "TIMER_B_INTERVAL_LOAD", .reset = kSplitMask, .writable = kSplitMask,
     .on_write = &GeneralPurposeTimer::write_count_setting},
    {.offset = kMatchA, .name = "TIMER_A_MATCH", .reset = 0xFFFFFFFF,
     .on_write = &GeneralPurposeTimer::write_count_setting},
    {.offset = kMatchB, .name = "TIMER_B_MATCH", .reset = kSplitMask, .writable = kSplitMask,
     .on_write = &GeneralPurposeTimer::write_count_setting},
    {.offset = kPrescaleA, .name = "TIMER_A_PRESCALE", .writable = kPrescaleMask,
     .on_write = &GeneralPurposeTimer::write_count_setting},
    {.offset = kPrescaleB, .name = "TIMER_B_PRESCALE", .writable = kPrescaleMask,
     .on_write = &GeneralPurposeTimer::write_count_setting},
    {.offset = kPrescaleMatchA, .name = "TIMER_A_PRESCALE_MATCH", .writable = kPrescaleMask,
     .on_write = &GeneralPurposeTimer::write_count_setting},
    {.offset = kPrescaleMatchB, .name = "TIMER_B_PRESCALE_MATCH", .writable = kPrescaleMask,
     .on_write = &GeneralPurposeTimer::write_count_setting},
    {.offset = kTimerA, .name = "TIMER_A", .access = Access::ReadOnly, .on_read = &GeneralPurposeTimer::read_timer_a},
    {.offset = kTimerB, .name = "TIMER_B", .access = Access::ReadOnly, .on_read = &GeneralPurposeTimer::read_timer_b},
    {.offset = kValueA, .name = "TIMER_A_VALUE", .on_read = &GeneralPurposeTimer::read_value_a,
     .on_write = &GeneralPurposeTimer::write_value_a},
    {.offset = kValueB, .name = "TIMER_B_VALUE", .on_read = &GeneralPurposeTimer::read_value_b,
     .on_write = &GeneralPurposeTimer::write_value_b},
    {.offset = 0x058, .name = "TIMER_RTC_PREDIVIDE", .reset = kRtcPredivideReset, .access = Access::ReadOnly,
     .on_read = &GeneralPurposeTimer::read_rtc_predivide},
    {.offset = 0x05C, .name = "TIMER_A_PRESCALE_SNAPSHOT", .access = Access::ReadOnly},
    {.offset = 0x060, .name = "TIMER_B_PRESCALE_SNAPSHOT", .access = Access::ReadOnly},
    {.offset = 0x06C, .name = "TIMER_DMA_EVENT", .writable = 0x0F1F},
    {.offset = kAdcEvent, .name = "TIMER_ADC_EVENT", .writable = 0x0F1F},
    {.offset = 0xFC0, .name = "TIMER_PERIPH_PROPERTIES", .reset = kProperties, .access = Access::ReadOnly},
    {.offset = kClockConfig, .name = "TIMER_CLOCK_CONFIG", .writable = 0x1,
     .on_write = &GeneralPurposeTimer::write_clock_config},
};

GeneralPurposeTimer::GeneralPurposeTimer(unsigned index, std::uint32_t system_clock_hz)
    : RegisterModel(kRegisters),
      name_(fmt::format("TIMER{}", index)),
      system_clock_(system_clock_hz, SimTime{0}),
      alternate_clock_(kPioscHz, SimTime{0})
{
    on_reset();
}

void GeneralPurposeTimer::on_reset()
{
    timers_ = {};
    timers_[A].stopped_count = 0xFFFFFFFF;
    timers_[B].stopped_count = kSplitMask;
    raw_ = 0;
    present_ = SimTime{0};
    use_alternate_clock_ = false;
    clock_held_ = false;
}

std::string GeneralPurposeTimer::interrupt_output_name(unsigned output) const { return name_ + kHalfName[output & 1]; }

bool GeneralPurposeTimer::split() const { return (stored(kConfig) & 0x7) == kConfigSplit; }

bool GeneralPurposeTimer::enabled(Half half) const { return in_use(half) && (stored(kControl) & kEnable[half]); }

// ---- How the registers set a timer counting -----------------------------------

GeneralPurposeTimer::Kind GeneralPurposeTimer::kind_of(Half half) const
{
    const std::uint32_t bits = mode(half);
    if (!split()) {
        if ((stored(kConfig) & 0x7) == kConfigRtc) return Kind::Rtc;
        return Kind::Interval;  // capture and PWM are split modes (noted when started)
    }
    if ((bits & kModePwm) && (bits & kModeField) == kModePeriodic && !(bits & kModeEdgeTime)) return Kind::Pwm;
    if ((bits & kModeField) == kModeCapture) return (bits & kModeEdgeTime) ? Kind::EdgeTime : Kind::EdgeCount;
    return Kind::Interval;
}

// The RTC mode counts ticks, 32768 to a second, from one second at the
// start; its match is in seconds.
GeneralPurposeTimer::Shape GeneralPurposeTimer::shape_from_registers(Half half) const
{
    const std::uint32_t bits = mode(half);
    Shape shape;
    shape.kind = kind_of(half);
    shape.down = !(bits & kModeCountUp) || shape.kind == Kind::Pwm;
    shape.periodic = (bits & kModeField) != kModeOneShot;
    shape.split = split();
    std::uint64_t match = 0;
    bool match_reachable = true;
    if (shape.kind == Kind::Rtc) {
        shape.down = false;
        shape.periodic = true;
        shape.load = (std::uint64_t{1} << 32) * kRtcTicksPerSecond - 1;
        shape.match = shape.distance_of(std::uint64_t{stored(kMatchA)} * kRtcTicksPerSecond);
        return shape;
    }
    if (!shape.split) {
        shape.load = stored(kIntervalLoadA);
        match = stored(kMatchA);
    } else {
        const std::uint64_t load = stored(kIntervalLoad[half]) & kSplitMask;
        const std::uint64_t prescale = stored(kPrescale[half]) & kPrescaleMask;
        const std::uint64_t match_count = stored(kMatch[half]) & kSplitMask;
        const std::uint64_t match_prescale = stored(kPrescaleMatch[half]) & kPrescaleMask;
        shape.extended = !shape.down || shape.kind != Kind::Interval;
        if (!shape.extended) {
            shape.prescale = static_cast<std::uint32_t>(prescale);
            shape.load = (load + 1) * (prescale + 1) - 1;
            match = match_count * (prescale + 1) + match_prescale;
            match_reachable = match_prescale <= prescale;
        } else {
            shape.load = prescale * kSplitUpSpan + load;
            match = match_prescale * kSplitUpSpan + match_count;
        }
    }
    if (shape.kind == Kind::EdgeCount) shape.capture_match = match;
    if (shape.kind == Kind::Pwm) {
        shape.pwm_always_high = match > shape.load;
        if (!shape.pwm_always_high) shape.pwm_fall = match;
    }
    if (shape.kind == Kind::Interval && (bits & kModeMatchInterrupt) && match_reachable && match <= shape.load)
        shape.match = shape.distance_of(match);
    return shape;
}

// What the model does not count is noted when a timer starts with it.
bool GeneralPurposeTimer::check_mode(Half half, SimTime)
{
    const std::uint32_t bits = mode(half);
    const auto unmodelled = [&](std::string_view what) {
        return log().unmodelled(name(), fmt::format("timer {} enabled {}, which the model does not count: it counts "
                                                    "as it would without it",
                                                    kHalfName[half], what));
    };
    const auto misuse = [&](std::string_view what) {
        return log().misuse(name(), fmt::format("timer {} enabled {}", kHalfName[half], what));
    };
    const Kind kind = kind_of(half);
    if (kind == Kind::Rtc) {
        if (clock().hz() != kRtcTicksPerSecond &&
            misuse(fmt::format("in the real-time clock mode on a {} Hz clock (the mode counts seconds of a "
                               "32.768 kHz clock: TIMER_CLOCK_CONFIG and SYSCTL_ALT_CLOCK_CFG select it)",
                               clock().hz())))
            return false;
        return true;
    }
    if (!split() && ((bits & kModeField) == kModeCapture || (bits & kModePwm)) &&
        misuse("in a capture or PWM mode while concatenated (those modes are 16-bit: TIMER_CONFIG 4)"))
        return false;
    if ((bits & kModePwm) && kind != Kind::Pwm && split() &&
        misuse("as a PWM without the periodic mode and edge count (TIMER_n_MODE bits 3:0 are 0xA for a PWM)"))
        return false;
    if ((bits & kModeField) == 0 && unmodelled("with no mode (TIMER_n_MODE bits 1:0 are 0)")) return false;
    if ((bits & kModeWaitOnTrigger) && half == A && name_ == "TIMER0" &&
        misuse("to wait on a trigger, which timer 0 A has none to wait for: it never starts"))
        return false;
    if ((bits & kModeSnapshot) && unmodelled("with snapshots")) return false;
    if ((bits & kModePwmAndMatchOptions) && unmodelled("with PWM interrupt or match-update options")) return false;
    return true;
}

bool GeneralPurposeTimer::reconfigured_while_enabled(std::string_view what)
{
    return log().misuse(name(), fmt::format("{} written while a timer it sets up is enabled (the block is set up "
                                            "with TIMER_CTL's enables clear)",
                                            what));
}

// ---- The counting ---------------------------------------------------------------

std::uint64_t GeneralPurposeTimer::distance_after(const Timer& timer, std::uint64_t ticks) const
{
    if (ticks <= timer.anchor_distance) return timer.anchor_distance - ticks;
    const std::uint64_t period = timer.shape.load + 1;
    return timer.shape.load - (ticks - timer.anchor_distance - 1) % period;
}

// From a distance of 0 (a time-out just passed) the first tick reloads.
std::uint64_t GeneralPurposeTimer::first_timeout(const Timer& timer) const
{
    return timer.anchor_distance > 0 ? timer.anchor_distance : timer.shape.load + 1;
}

std::optional<std::uint64_t> GeneralPurposeTimer::first_match(const Timer& timer) const
{
    if (!timer.shape.match) return std::nullopt;
    const std::uint64_t at = *timer.shape.match;
    if (timer.anchor_distance > at) return timer.anchor_distance - at;
    return timer.anchor_distance + 1 + (timer.shape.load - at);
}

// Events at first, first + period, ... within ticks (0, ticks].
std::uint64_t GeneralPurposeTimer::events_through(std::optional<std::uint64_t> first, std::uint64_t period,
                                                  std::uint64_t ticks)
{
    if (!first || ticks < *first) return 0;
    return 1 + (ticks - *first) / period;
}

std::uint64_t GeneralPurposeTimer::ticks_now(const Timer& timer, SimTime now) const
{
    if (clock_held_) return timer.counted;
    const std::uint64_t tick = clock().ticks_by(now);
    return tick > timer.anchor_tick ? tick - timer.anchor_tick : 0;
}

std::uint64_t GeneralPurposeTimer::count_now(Half half, SimTime now) const
{
    const Timer& timer = timers_[half];
    if (!timer.running || timer.shape.kind == Kind::EdgeCount) return timer.stopped_count;
    return timer.shape.count_of(distance_after(timer, ticks_now(timer, now)));
}

// The time-outs and matches up to `now` set their raw bits; a one-shot
// timer stops at its time-out.
void GeneralPurposeTimer::catch_up(Half half, SimTime now)
{
    Timer& timer = timers_[half];
    if (!timer.running || timer.shape.kind == Kind::EdgeCount) return;
    std::uint64_t ticks = ticks_now(timer, now);
    if (ticks <= timer.counted) return;
    const std::uint64_t timeout = first_timeout(timer);
    const bool stops = !timer.shape.periodic && ticks >= timeout;
    if (stops) ticks = timeout;
    const std::uint64_t period = timer.shape.load + 1;
    const auto happened = [&](std::optional<std::uint64_t> first) {
        return events_through(first, period, ticks) > events_through(first, period, timer.counted);
    };
    emit_output_edges(half, ticks);
    const auto first_timeout_now = timeout_time_after(half, timer.counted);
    const SimTime at = clock().time_of(timer.anchor_tick + ticks);
    if (happened(timeout)) {
        if (timeout_raises(half)) raise(half, kTimeout[half], kAdcOnTimeout[half], first_timeout_now.value_or(at));
        if (first_timeout_now) timed_out_at(half, *first_timeout_now);
    }
    if (happened(first_match(timer))) {
        raise(half, match_bit(half), timer.shape.kind == Kind::Rtc ? kAdcOnRtcMatch : kAdcOnMatch[half], at);
    }
    timer.counted = ticks;
    if (stops) {
        timer.running = false;
        timer.stopped_count = timer.shape.count_of(timer.shape.load);
        store(kControl, stored(kControl) & ~kEnable[half]);
    }
}

// The raw bits rise; the ADC is triggered if the timer's output trigger is
// on and TIMER_ADC_EVENT selects one of the events.
void GeneralPurposeTimer::raise(Half half, std::uint32_t bits, std::uint32_t adc_event, SimTime at)
{
    raw_ |= bits;
    if ((stored(kControl) & kAdcTriggerEnable[half]) && (stored(kAdcEvent) & adc_event)) adc_trigger.emit(half, at);
}

// The RTC mode raises its own bit on the match, no time-out; a PWM neither.
std::uint32_t GeneralPurposeTimer::match_bit(Half half) const
{
    return timers_[half].shape.kind == Kind::Rtc ? kRtcInterrupt : kMatchBit[half];
}

bool GeneralPurposeTimer::timeout_raises(Half half) const
{
    const Kind kind = timers_[half].shape.kind;
    return (kind == Kind::Interval || kind == Kind::EdgeTime) && !(mode(half) & kModeTimeoutInterruptOff);
}

// The first time-out after `ticks` (relative to the anchor), if one comes.
std::optional<std::uint64_t> GeneralPurposeTimer::next_timeout_after(const Timer& timer, std::uint64_t ticks) const
{
    if (!timer.running || timer.shape.kind == Kind::EdgeCount) return std::nullopt;
    const std::uint64_t first = first_timeout(timer);
    if (ticks < first) return first;
    if (!timer.shape.periodic) return std::nullopt;
    const std::uint64_t period = timer.shape.load + 1;
    return first + ((ticks - first) / period + 1) * period;
}

std::optional<SimTime> GeneralPurposeTimer::timeout_time_after(Half half, std::uint64_t ticks) const
{
    const Timer& timer = timers_[half];
    const auto at = next_timeout_after(timer, ticks);
    if (!at) return std::nullopt;
    return clock().time_within_reach(timer.anchor_tick + *at);
}

// The daisy chain: timer B follows A of its block, the next block's A
// follows the last timer of this one.
void GeneralPurposeTimer::timed_out_at(Half half, SimTime at)
{
    if (half == A && split()) {
        if (timers_[B].armed) {
            timers_[B].armed = false;
            start_counting(B, at);
        }
        return;
    }
    chain_timeout.emit(at);
}

void GeneralPurposeTimer::chain_trigger(SimTime at)
{
    if (!timers_[A].armed) return;
    timers_[A].armed = false;
    start_counting(A, at);
    catch_up(A, std::max(at, present_));
}

std::optional<SimTime> GeneralPurposeTimer::next_chain_timeout(SimTime) const
{
    const Half last = split() ? B : A;
    return timeout_time_after(last, timers_[last].counted);
}

// ---- Capture -----------------------------------------------------------------------

bool GeneralPurposeTimer::edge_selected(Half half, bool level) const
{
    const std::uint32_t event = (stored(kControl) >> kEventShift[half]) & 0x3;
    if (event == kEventBoth) return true;
    return level == (event != kEventFalling);
}

void GeneralPurposeTimer::ccp_input(unsigned ccp, bool level, SimTime now)
{
    advance(now);
    const Half half = ccp == 0 ? A : B;
    const Timer& timer = timers_[half];
    if (!timer.running || !edge_selected(half, level)) return;
    if (timer.shape.kind == Kind::EdgeCount || timer.shape.kind == Kind::EdgeTime) count_edge(half, now);
}

// Edge count: down from the load, or up from 0, to the match, where the
// timer stops, its count reloaded and its enable cleared. Edge time: the
// free-running count at the edge is kept for TIMER_n.
void GeneralPurposeTimer::count_edge(Half half, SimTime now)
{
    Timer& timer = timers_[half];
    if (timer.shape.kind == Kind::EdgeTime) {
        timer.captured = shown(timer.shape, count_now(half, now));
        raise(half, kCaptureEventBit[half], kAdcOnCaptureEvent[half], now);
        return;
    }
    std::uint64_t& count = timer.stopped_count;
    count = timer.shape.down ? (count == 0 ? timer.shape.load : count - 1) : (count + 1) & 0xFFFFFF;
    if (count != timer.shape.capture_match) return;
    raise(half, kCaptureMatchBit[half], kAdcOnCaptureMatch[half], now);
    count = timer.shape.down ? timer.shape.load : 0;
    timer.running = false;
    store(kControl, stored(kControl) & ~kEnable[half]);
}

// ---- PWM -----------------------------------------------------------------------------

// High from the load down to the match, low from there to 0 (before
// TIMER_CTL's inversion).
bool GeneralPurposeTimer::output_level(const Timer& timer, std::uint64_t ticks) const
{
    if (!timer.running || timer.shape.kind != Kind::Pwm) return false;
    if (timer.shape.pwm_always_high) return true;
    return distance_after(timer, ticks) > *timer.shape.pwm_fall;
}

// The output falls where the count reaches the match and rises on the reload
// after the time-out.
std::optional<std::uint64_t> GeneralPurposeTimer::next_output_tick(const Timer& timer, std::uint64_t after) const
{
    if (!timer.running || timer.shape.kind != Kind::Pwm || !timer.shape.pwm_fall) return std::nullopt;
    const std::uint64_t period = timer.shape.load + 1;
    const std::uint64_t fall = *timer.shape.pwm_fall;
    if (fall >= timer.shape.load) return std::nullopt;  // low throughout
    const std::uint64_t first_fall =
        timer.anchor_distance > fall ? timer.anchor_distance - fall : timer.anchor_distance + 1 + (timer.shape.load - fall);
    const std::uint64_t first_rise = timer.anchor_distance + 1;
    const auto next_of = [&](std::uint64_t first) {
        return after < first ? first : first + ((after - first) / period + 1) * period;
    };
    return std::min(next_of(first_fall), next_of(first_rise));
}

void GeneralPurposeTimer::emit_output_edges(Half half, std::uint64_t through)
{
    const Timer& timer = timers_[half];
    for (auto tick = next_output_tick(timer, timer.counted); tick && *tick <= through;
         tick = next_output_tick(timer, *tick)) {
        set_output(half, output_level(timer, *tick), clock().time_of(timer.anchor_tick + *tick));
    }
}

// `always`: the pin is taken or let go, so it is told even without a change.
void GeneralPurposeTimer::set_output(Half half, bool level, SimTime at, bool always)
{
    level = level != ((stored(kControl) & kPwmInverted[half]) != 0);
    if (level == timers_[half].output && !always) return;
    timers_[half].output = level;
    output_changed.emit(half, level, at);
}

std::optional<bool> GeneralPurposeTimer::ccp_output(unsigned ccp) const
{
    const Timer& timer = timers_[ccp & 1];
    if (!timer.running || timer.shape.kind != Kind::Pwm) return std::nullopt;
    return timer.output;
}

bool GeneralPurposeTimer::making_pwm() const
{
    return std::any_of(std::begin(timers_), std::end(timers_),
                       [](const Timer& timer) { return timer.running && timer.shape.kind == Kind::Pwm; });
}

std::optional<SimTime> GeneralPurposeTimer::next_output_edge(unsigned ccp, SimTime) const
{
    const Timer& timer = timers_[ccp & 1];
    if (clock_held_) return std::nullopt;
    const auto tick = next_output_tick(timer, timer.counted);
    if (!tick) return std::nullopt;
    return clock().time_within_reach(timer.anchor_tick + *tick);
}

void GeneralPurposeTimer::anchor(Half half, std::uint64_t count, SimTime now)
{
    Timer& timer = timers_[half];
    if (!timer.shape.down && count > timer.shape.load) {
        log().unmodelled(name(), fmt::format("timer {} counting up stands above its time-out value: the model "
                                             "starts it again from 0",
                                             kHalfName[half]));
        count = 0;
    }
    timer.anchor_tick = clock().ticks_by(now);
    timer.anchor_distance = timer.shape.distance_of(count);
    timer.counted = 0;
}

// With wait-on-trigger the timer is armed and starts when the one before
// it in the chain times out.
void GeneralPurposeTimer::start(Half half, SimTime now)
{
    Timer& timer = timers_[half];
    check_mode(half, now);
    timer.shape = shape_from_registers(half);
    if (mode(half) & kModeWaitOnTrigger) {
        timer.armed = true;
        timer.stopped_count = timer.shape.down ? timer.shape.load : 0;
        return;
    }
    start_counting(half, now);
}

// An edge count counts edges, not ticks: its count is kept as it goes. The
// RTC mode starts at one second.
void GeneralPurposeTimer::start_counting(Half half, SimTime now)
{
    Timer& timer = timers_[half];
    timer.running = true;
    const std::uint64_t initial = timer.shape.kind == Kind::Rtc ? kRtcTicksPerSecond
                                  : timer.shape.down            ? timer.shape.load
                                                                : 0;
    if (timer.shape.kind == Kind::EdgeCount) timer.stopped_count = initial;
    anchor(half, initial, now);
    set_output(half, output_level(timer, 0), now, timer.shape.kind == Kind::Pwm);
}

void GeneralPurposeTimer::stop(Half half, SimTime now)
{
    Timer& timer = timers_[half];
    timer.armed = false;
    if (!timer.running) return;
    timer.stopped_count = count_now(half, now);
    const bool was_pwm = timer.shape.kind == Kind::Pwm;
    timer.running = false;
    set_output(half, false, now, was_pwm);
}

// The registers changed under a running timer: it counts on from the count
// it shows, set up as they now say.
void GeneralPurposeTimer::reanchor_all(SimTime now)
{
    for (Half half : {A, B}) {
        Timer& timer = timers_[half];
        if (!timer.running) continue;
        const std::uint32_t shown_before = shown(timer.shape, count_now(half, now));
        timer.shape = shape_from_registers(half);
        anchor(half, count_from_register(timer.shape, shown_before), now);
        set_output(half, output_level(timer, 0), now);
    }
}

bool GeneralPurposeTimer::load_value(Half half, std::uint32_t value, SimTime now)
{
    if (!in_use(half)) return true;
    Timer& timer = timers_[half];
    if (!timer.running) {
        timer.stopped_count = count_from_register(shape_from_registers(half), value);
        return true;
    }
    anchor(half, count_from_register(timer.shape, value), now);
    return true;
}

void GeneralPurposeTimer::advance(SimTime now)
{
    if (now <= present_) return;
    catch_up(A, now);
    catch_up(B, now);
    present_ = now;
}

// ---- The count as the registers show it -------------------------------------------

std::uint32_t GeneralPurposeTimer::shown(const Shape& shape, std::uint64_t count) const
{
    if (shape.kind == Kind::Rtc) return static_cast<std::uint32_t>(count / kRtcTicksPerSecond);
    if (!shape.split) return static_cast<std::uint32_t>(count);
    if (shape.extended) return static_cast<std::uint32_t>(count & 0xFFFFFF);
    const std::uint64_t per_count = std::uint64_t{shape.prescale} + 1;
    return static_cast<std::uint32_t>(((count % per_count) << kPrescaleShift) | (count / per_count));
}

std::uint64_t GeneralPurposeTimer::count_from_register(const Shape& shape, std::uint32_t value) const
{
    if (shape.kind == Kind::Rtc) return std::uint64_t{value} * kRtcTicksPerSecond;
    if (!shape.split) return value;
    if (shape.extended) return value & 0xFFFFFF;
    const std::uint64_t prescaler = std::min<std::uint32_t>((value >> kPrescaleShift) & kPrescaleMask, shape.prescale);
    return (value & kSplitMask) * (std::uint64_t{shape.prescale} + 1) + prescaler;
}

// Concatenated, TIMER_B holds the top half of the 32-bit count.
std::uint32_t GeneralPurposeTimer::value_register(Half half, SimTime now)
{
    if (!split()) {
        const Shape shape = timers_[A].running ? timers_[A].shape : shape_from_registers(A);
        const std::uint32_t value = shown(shape, count_now(A, now));
        return half == A ? value : value >> 16;
    }
    const Timer& timer = timers_[half];
    const Shape shape = timer.running ? timer.shape : shape_from_registers(half);
    return shown(shape, count_now(half, now));
}

// Edge time: TIMER_n holds the count at the last edge.
std::uint32_t GeneralPurposeTimer::timer_register(Half half, SimTime now)
{
    const Timer& timer = timers_[half];
    if (split() && timer.shape.kind == Kind::EdgeTime) return timer.captured;
    const std::uint32_t value = value_register(half, now);
    return split() ? value & kSplitMask : value;
}

// ---- The registers' actions ---------------------------------------------------------

// The ticks of the second under way, counting down.
std::uint32_t GeneralPurposeTimer::read_rtc_predivide(unsigned, SimTime now)
{
    const Timer& timer = timers_[A];
    if (timer.shape.kind != Kind::Rtc || !timer.running) return kRtcPredivideReset;
    return static_cast<std::uint32_t>(kRtcTicksPerSecond - 1 - count_now(A, now) % kRtcTicksPerSecond);
}

std::uint32_t GeneralPurposeTimer::read_raw(unsigned, SimTime) { return raw_; }
std::uint32_t GeneralPurposeTimer::read_masked(unsigned, SimTime) { return raw_ & stored(kIntMask); }

bool GeneralPurposeTimer::write_config(const RegisterWrite& write, SimTime now)
{
    const std::uint32_t config = write.value & 0x7;
    if (config != kConfig32Bit && config != kConfigRtc && config != kConfigSplit &&
        log().misuse(name(), fmt::format("TIMER_CONFIG 0x{:X} is reserved (0: 32-bit, 1: real-time clock, 4: "
                                         "16-bit)",
                                         config))) {
        store(kConfig, write.old);
        return false;
    }
    if ((timers_[A].running || timers_[B].running) && write.value != write.old &&
        reconfigured_while_enabled("TIMER_CONFIG")) {
        store(kConfig, write.old);
        return false;
    }
    // Concatenated, timer B does not count on its own.
    if (!split()) stop(B, now);
    reanchor_all(now);
    return true;
}

bool GeneralPurposeTimer::write_mode(Half half, const RegisterWrite& write, SimTime now)
{
    if (!timers_[half].running || write.value == write.old) return true;
    if (reconfigured_while_enabled(half == A ? "TIMER_A_MODE" : "TIMER_B_MODE")) {
        store(half == A ? kModeA : kModeB, write.old);
        return false;
    }
    reanchor_all(now);
    return true;
}

bool GeneralPurposeTimer::write_control(const RegisterWrite& write, SimTime now)
{
    for (Half half : {A, B}) {
        const bool was = write.old & kEnable[half];
        const bool is = write.value & kEnable[half];
        if (!in_use(half) || was == is) continue;
        if (is) start(half, now);
        else stop(half, now);
    }
    return true;
}

bool GeneralPurposeTimer::write_sync(const RegisterWrite& write, SimTime)
{
    return write.value == 0 ||
           !log().unmodelled(name(), "TIMER_SYNC: synchronising timers is not modelled (the write is kept)");
}

bool GeneralPurposeTimer::clear_interrupts(const RegisterWrite& write, SimTime)
{
    raw_ &= ~write.written;
    return true;
}

// A load, match or prescale setting. The interval load counting down takes
// effect at once (the count starts again from it) unless the mode asks for
// it at the next time-out; everything else as the count goes on.
bool GeneralPurposeTimer::write_count_setting(const RegisterWrite&, SimTime now)
{
    const std::array<std::uint64_t, 2> loads_before = {timers_[A].shape.load, timers_[B].shape.load};
    reanchor_all(now);
    for (Half half : {A, B}) {
        Timer& timer = timers_[half];
        if (!timer.running || !timer.shape.down || (mode(half) & kModeLoadAtTimeout)) continue;
        if (timer.shape.load != loads_before[half]) anchor(half, timer.shape.load, now);
    }
    return true;
}

bool GeneralPurposeTimer::write_clock_config(const RegisterWrite& write, SimTime now)
{
    const bool alternate = write.value & 1;
    if (alternate == use_alternate_clock_) return true;
    if ((timers_[A].running || timers_[B].running) && reconfigured_while_enabled("TIMER_CLOCK_CONFIG")) {
        store(kClockConfig, write.old);
        return false;
    }
    carry_counts_over(now, [&] { use_alternate_clock_ = alternate; });
    return true;
}

// ---- The clocks ------------------------------------------------------------------------

// The running timers count on from where they stood, on the ticks of the
// clock as `change` leaves it (the tick in progress starts again).
void GeneralPurposeTimer::carry_counts_over(SimTime now, const std::function<void()>& change)
{
    advance(now);
    const std::array<std::uint64_t, 2> counts = {count_now(A, now), count_now(B, now)};
    change();
    for (Half half : {A, B}) {
        if (timers_[half].running) anchor(half, counts[half], now);
    }
}

// Held, the counts stand where they were: each timer is anchored there, and
// again where the clock runs on.
void GeneralPurposeTimer::hold_clock(bool held, SimTime now)
{
    if (held == clock_held_) return;
    carry_counts_over(now, [&] { clock_held_ = held; });
}

void GeneralPurposeTimer::set_system_clock(std::uint32_t hz, SimTime now)
{
    if (hz == system_clock_.hz() || hz == 0) return;
    if (use_alternate_clock_) {
        system_clock_ = TickClock(hz, now);
        return;
    }
    carry_counts_over(now, [&] { system_clock_ = TickClock(hz, now); });
}

void GeneralPurposeTimer::set_alternate_clock(std::uint32_t hz, SimTime now)
{
    if (hz == alternate_clock_.hz() || hz == 0) return;
    if (!use_alternate_clock_) {
        alternate_clock_ = TickClock(hz, now);
        return;
    }
    carry_counts_over(now, [&] { alternate_clock_ = TickClock(hz, now); });
}

// ---- Events and lines ------------------------------------------------------------------

std::optional<SimTime> GeneralPurposeTimer::next_event(SimTime now) const
{
    const auto ticking = [](const Timer& timer) { return timer.running && timer.shape.kind != Kind::EdgeCount; };
    if (clock_held_ || (!ticking(timers_[A]) && !ticking(timers_[B]))) return std::nullopt;
    return clock().time_of(clock().ticks_by(now) + 1);
}

bool GeneralPurposeTimer::interrupt_asserted(unsigned output) const
{
    return (raw_ & stored(kIntMask) & kLineBits[output & 1]) != 0;
}

// The first time-out or match after the ticks already looked at whose raw
// bit is unmasked.
std::optional<SimTime> GeneralPurposeTimer::next_interrupt(Half half, SimTime) const
{
    const Timer& timer = timers_[half];
    // An armed timer B starts at A's time-out: the line is looked at then.
    if (timer.armed && half == B && !clock_held_) return timeout_time_after(A, timers_[A].counted);
    if (!timer.running || clock_held_ || timer.shape.kind == Kind::EdgeCount) return std::nullopt;
    const std::uint32_t mask = stored(kIntMask);
    const std::uint64_t period = timer.shape.load + 1;
    const std::uint64_t timeout = first_timeout(timer);
    const auto next_after = [&](std::optional<std::uint64_t> first) -> std::optional<std::uint64_t> {
        if (!first) return std::nullopt;
        std::uint64_t at = *first;
        if (at <= timer.counted) at += ((timer.counted - at) / period + 1) * period;
        if (!timer.shape.periodic && at > timeout) return std::nullopt;
        return at;
    };
    std::optional<std::uint64_t> next;
    const auto take = [&](std::optional<std::uint64_t> at) {
        if (at && (!next || *at < *next)) next = at;
    };
    if ((mask & kTimeout[half]) && timeout_raises(half)) take(next_after(timeout));
    if (mask & match_bit(half)) take(next_after(first_match(timer)));
    if (!next) return std::nullopt;
    return clock().time_within_reach(timer.anchor_tick + *next);
}

std::optional<SimTime> GeneralPurposeTimer::next_interrupt_event(unsigned output, SimTime now) const
{
    return next_interrupt(output == kLineA ? A : B, now);
}

}  // namespace sim
