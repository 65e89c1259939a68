#include "peripherals/system_control.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr std::uint32_t kDeviceId0 = 0x000;  // SYSCTL_DEVICE_ID0, read-only
constexpr std::uint32_t kResetCause = 0x05C;
// SYSCTL_RESET_BEHAVIOUR: per source (external pin 1:0, brown-out 3:2,
// watchdog 0 5:4, watchdog 1 7:6) 2 for a system reset, 3 for a power-on
// reset; 0 and 1 leave the default, a system reset.
constexpr std::uint32_t kResetBehaviour = 0x1D8;
constexpr std::uint32_t kResetBehaviourBits = 0xFF;
constexpr std::uint32_t kPowerOnResetBehaviour = 0x3;
constexpr std::uint32_t kResetCauseBits = 0x0001103F;  // external to watchdog 1, hardware system service, oscillator failure

std::string class_label(std::uint32_t class_offset)
{
    switch (class_offset) {
    case SystemControl::kClassWatchdog: return "WD";
    case SystemControl::kClassTimer: return "TIMER";
    case SystemControl::kClassGpio: return "GPIO";
    case SystemControl::kClassHibernation: return "HIB";
    case SystemControl::kClassUart: return "UART";
    default: {
        char label[16];
        std::snprintf(label, sizeof label, "%02X", static_cast<unsigned>(class_offset));
        return label;
    }
    }
}

}  // namespace

// Identification, presence and readiness are read-only. Each bank holds one
// register per peripheral class.
const Register<SystemControl> SystemControl::kRegisters[] = {
    {.offset = kDeviceId0, .name = "SYSCTL_DEVICE_ID0", .access = Access::ReadOnly,
     .on_read = &SystemControl::read_device_id0},
    // Sticky until written 0; a reset adds its cause.
    {.offset = kResetCause, .name = "SYSCTL_RESET_CAUSE", .writable = kResetCauseBits,
     .on_read = &SystemControl::read_reset_causes, .on_write = &SystemControl::clear_reset_causes},
    // Kept across a system reset, as the causes are.
    {.offset = kResetBehaviour, .name = "SYSCTL_RESET_BEHAVIOUR", .writable = kResetBehaviourBits,
     .on_write = &SystemControl::write_reset_behaviour},
    {.offset = kPresentBank, .name = "SYSCTL_PERIPH_PRESENT", .access = Access::ReadOnly,
     .on_read = &SystemControl::read_present, .count = kClassCount},
    // A set bit holds its instance in reset, and its ready bit at 0.
    {.offset = kSoftwareResetBank, .name = "SYSCTL_SOFTWARE_RESET", .on_write = &SystemControl::write_software_reset,
     .count = kClassCount},
    {.offset = kRunClockGateBank, .name = "SYSCTL_RUN_CLOCK_GATE", .on_read = &SystemControl::read_clock_gate,
     .on_write = &SystemControl::write_clock_gate, .count = kClassCount},
    {.offset = kSleepClockGateBank, .name = "SYSCTL_SLEEP_CLOCK_GATE",
     .on_write = &SystemControl::keep_present_bits<kSleepClockGateBank>, .count = kClassCount},
    {.offset = kDeepSleepClockGateBank, .name = "SYSCTL_DEEP_SLEEP_CLOCK_GATE",
     .on_write = &SystemControl::keep_present_bits<kDeepSleepClockGateBank>, .count = kClassCount},
    {.offset = kReadyBank, .name = "SYSCTL_PERIPH_READY", .access = Access::ReadOnly,
     .on_read = &SystemControl::read_ready, .count = kClassCount},
};

// The clock registers report to the block's log (the board gives both the
// board's log).
SystemControl::SystemControl(Config config) : RegisterModel(kRegisters), config_(config), clock_(config.clock)
{
    clock_.attach_log(log());
    for (const PeripheralId& id : config_.present) present_[class_index(id.class_offset, id.bit)] |= 1u << id.bit;
    on_reset();
}

void SystemControl::on_reset()
{
    classes_ = {};
    asked_lacking_ = {};
    lacking_polled_ = false;
    clock_.reset();
    reset_causes_ = kResetPowerOn;
}

void SystemControl::system_reset(std::uint32_t cause)
{
    const std::uint32_t kept = reset_causes_;
    const std::uint32_t behaviour = stored(kResetBehaviour);
    reset();
    reset_causes_ = kept | cause;
    store(kResetBehaviour, behaviour);
}

void SystemControl::power_on_reset(std::uint32_t cause)
{
    reset();
    reset_causes_ = cause;
}

std::uint32_t SystemControl::read_reset_causes(unsigned, SimTime) { return reset_causes_; }

// Every source resets the system here: a power-on reset asked for instead
// is noted.
bool SystemControl::write_reset_behaviour(const RegisterWrite& write, SimTime)
{
    for (unsigned field = 0; field < 4; ++field) {
        if (((write.value >> (2 * field)) & 0x3) != kPowerOnResetBehaviour) continue;
        constexpr const char* kSources[] = {"the external reset pin", "a brown-out", "watchdog 0", "watchdog 1"};
        if (log().unmodelled(name(), fmt::format("SYSCTL_RESET_BEHAVIOUR asks for a power-on reset by {}, which the "
                                                 "model does not make: it resets the system",
                                                 kSources[field]))) {
            return false;
        }
    }
    return true;
}

// A 0 clears a cause; a 1 leaves it as it is.
bool SystemControl::clear_reset_causes(const RegisterWrite& write, SimTime)
{
    reset_causes_ &= write.written | ~kResetCauseBits;
    return true;
}

std::uint32_t SystemControl::read_device_id0(unsigned, SimTime) { return config_.device_id0; }
std::uint32_t SystemControl::read_present(unsigned index, SimTime now) { return present_bits(index, now); }
std::uint32_t SystemControl::read_clock_gate(unsigned index, SimTime) { return classes_[index].clock_gate; }
// A poll of the ready bit of an instance the board lacks is named, once per
// instance in the log (which counts the polls).
std::uint32_t SystemControl::read_ready(unsigned index, SimTime now)
{
    if (asked_lacking_[index] != 0) {
        note_lacking(index, asked_lacking_[index], "ready poll");
        for (const Config::Lacking& lacking : config_.lacking) {
            if (lacking.id.class_offset != index * 4 || !((asked_lacking_[index] >> lacking.id.bit) & 1u)) continue;
            lacking_polled_ = true;
            lacking_polled.emit(fmt::format("polling SYSCTL_PERIPH_READY_{} for {}, which the board lacks",
                                            class_label(static_cast<std::uint32_t>(index * 4)), lacking.name));
            break;
        }
    }
    return ready_bits(index, now);
}

// The log names the instances of `bits` the board lacks; asking for a
// block's clock is no fault of the program, whatever the policy.
void SystemControl::note_lacking(std::size_t index, std::uint32_t bits, std::string_view asked)
{
    for (const Config::Lacking& lacking : config_.lacking) {
        if (lacking.id.class_offset == index * 4 && ((bits >> lacking.id.bit) & 1u))
            log().unmodelled(name(), fmt::format("{}: {}", asked, lacking.what));
    }
}

std::optional<std::uint32_t> SystemControl::read_unlisted(std::uint32_t offset, SimTime now)
{
    return clock_.read(offset, now);
}

bool SystemControl::write_unlisted(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now)
{
    const std::uint32_t hz = clock_.system_clock_hz();
    const bool taken = clock_.write_lanes(offset, value, lanes, now);
    if (clock_.system_clock_hz() != hz) rescale_ready_windows(hz, now);
    return taken;
}

std::string SystemControl::unlisted_name(std::uint32_t offset) const { return clock_.register_name(offset); }

std::string SystemControl::element_name(const Register<SystemControl>& row, unsigned index) const
{
    if (row.count == 1) return std::string(row.name);
    return std::string(row.name) + "_" + class_label(index * 4);
}

// A bank bit that names no instance of the device reads 0.
template <std::uint32_t Bank>
bool SystemControl::keep_present_bits(const RegisterWrite& write, SimTime now)
{
    store(Bank + 4 * write.index, write.value & present_bits(write.index, now));
    return true;
}

// Only instances the device has can be clocked; a newly set bit starts the
// instance's ready window, a cleared bit makes it not ready at once.
bool SystemControl::write_clock_gate(const RegisterWrite& write, SimTime now)
{
    PeripheralClass& cls = classes_[write.index];
    const std::uint32_t gate = write.written & present_bits(write.index, now);
    asked_lacking_[write.index] = write.written & ~gate;
    if (asked_lacking_[write.index] != 0) note_lacking(write.index, asked_lacking_[write.index], "clock gate");
    if (std::all_of(asked_lacking_.begin(), asked_lacking_.end(), [](std::uint32_t bits) { return bits == 0; }))
        lacking_polled_ = false;
    const SimTime window = cycles_of_system_clock(config_.ready_cycles);
    for (std::uint32_t rising = gate & ~cls.clock_gate; rising != 0; rising &= rising - 1)
        cls.ready_at[std::countr_zero(rising)] = now + window;
    cls.clock_gate = gate;
    return true;
}

// Only instances the device has can be held in reset. An instance entering
// reset or leaving it is back at its reset state either way: what the program
// wrote to it while it was held is gone.
bool SystemControl::write_software_reset(const RegisterWrite& write, SimTime now)
{
    PeripheralClass& cls = classes_[write.index];
    const std::uint32_t held = write.written & present_bits(write.index, now);
    const std::uint32_t changed = held ^ cls.software_reset;
    cls.software_reset = held;
    store(kSoftwareResetBank + 4 * write.index, held);
    for (std::uint32_t bits = changed; bits != 0; bits &= bits - 1) {
        block_reset.emit(PeripheralId{static_cast<std::uint32_t>(4 * write.index),
                                      static_cast<unsigned>(std::countr_zero(bits))},
                         now);
    }
    return true;
}

// The time `cycles` of the system clock in force take (rounded down, so that
// the cycle that ends the window sees the instance ready).
SimTime SystemControl::cycles_of_system_clock(std::uint64_t cycles) const
{
    return time_of_ticks(cycles, clock_.system_clock_hz());
}

// The clock changed from `old_hz`: what is left of each open window is the
// same number of cycles of the new clock.
void SystemControl::rescale_ready_windows(std::uint32_t old_hz, SimTime now)
{
    for (std::size_t index = 0; index < kClassCount; ++index) {
        PeripheralClass& cls = classes_[index];
        for (std::uint32_t pending = cls.clock_gate & ~ready_bits(index, now); pending != 0; pending &= pending - 1) {
            SimTime& ready_at = cls.ready_at[std::countr_zero(pending)];
            ready_at = now + cycles_of_system_clock(ticks_in(ready_at - now, old_hz, Rounding::Up));
        }
    }
}

// The instances whose ready bit is held at 0 at `now`.
std::uint32_t SystemControl::held_bits(std::size_t index, SimTime now) const
{
    std::uint32_t held = 0;
    for (std::uint32_t bits = holds_[index].held; bits != 0; bits &= bits - 1) {
        const int bit = std::countr_zero(bits);
        if (now < holds_[index].until[bit]) held |= 1u << bit;
    }
    return held;
}

std::uint32_t SystemControl::present_bits(std::size_t index, SimTime now) const
{
    std::uint32_t present = present_[index];
    for (std::uint32_t bits = holds_[index].absent; bits != 0; bits &= bits - 1) {
        const int bit = std::countr_zero(bits);
        if (now < holds_[index].absent_until[bit]) present &= ~(1u << bit);
    }
    return present;
}

std::uint32_t SystemControl::ready_bits(std::size_t index, SimTime now) const
{
    const PeripheralClass& cls = classes_[index];
    std::uint32_t ready = 0;
    for (std::uint32_t gated = cls.clock_gate & ~cls.software_reset & ~held_bits(index, now); gated != 0;
         gated &= gated - 1) {
        const int bit = std::countr_zero(gated);
        if (now >= cls.ready_at[bit]) ready |= 1u << bit;
    }
    return ready;
}

std::optional<SimTime> SystemControl::next_event(SimTime now) const
{
    // The oscillator's power-up and the PLL's lock change registers of this block too.
    std::optional<SimTime> next = clock_.next_event(now);
    const auto take = [&](SimTime at) {
        if (at > now && at != kForever) next = next ? std::min(*next, at) : at;
    };
    if (lacking_polled_) take(now + SimTime{1});
    for (std::size_t index = 0; index < kClassCount; ++index) {
        const PeripheralClass& cls = classes_[index];
        const Holds& holds = holds_[index];
        for (std::uint32_t bits = cls.clock_gate & ~ready_bits(index, now); bits != 0; bits &= bits - 1) {
            const int bit = std::countr_zero(bits);
            const bool held = (holds.held >> bit) & 1u;
            take(held ? std::max(cls.ready_at[bit], holds.until[bit]) : cls.ready_at[bit]);
        }
        // An absence that lifts changes the presence bank.
        for (std::uint32_t bits = holds.absent; bits != 0; bits &= bits - 1) take(holds.absent_until[std::countr_zero(bits)]);
    }
    return next;
}

std::size_t SystemControl::class_index(std::uint32_t class_offset, unsigned bit) const
{
    if (class_offset % 4 != 0 || class_offset >= kBankSize || bit > 31) {
        char message[128];
        std::snprintf(message, sizeof message,
                      "system control: no peripheral instance at class offset 0x%X, bit %u "
                      "(offsets are multiples of 4 below 0x100, bits 0 to 31)",
                      static_cast<unsigned>(class_offset), bit);
        throw std::out_of_range(message);
    }
    return class_offset / 4;
}

bool SystemControl::sleep_gate_on(PeripheralId id, bool deep) const
{
    if (id.class_offset % 4 != 0 || id.class_offset >= kBankSize || id.bit > 31) return false;
    const std::uint32_t bank = deep ? kDeepSleepClockGateBank : kSleepClockGateBank;
    return (stored(bank + id.class_offset) >> id.bit) & 1u;
}

bool SystemControl::clock_gate_on(std::uint32_t class_offset, unsigned bit) const
{
    if (class_offset % 4 != 0 || class_offset >= kBankSize || bit > 31) return false;
    return (classes_[class_offset / 4].clock_gate >> bit) & 1u;
}

void SystemControl::set_present(std::uint32_t class_offset, unsigned bit, bool present)
{
    const std::size_t index = class_index(class_offset, bit);
    if (!present) return set_absent_until(class_offset, bit, kForever);
    present_[index] |= 1u << bit;
    holds_[index].absent &= ~(1u << bit);
}

// A block taken off the device loses its clock.
void SystemControl::set_absent_until(std::uint32_t class_offset, unsigned bit, SimTime until)
{
    const std::size_t index = class_index(class_offset, bit);
    holds_[index].absent |= 1u << bit;
    holds_[index].absent_until[bit] = until;
    classes_[index].clock_gate &= ~(1u << bit);
}

void SystemControl::hold_not_ready(std::uint32_t class_offset, unsigned bit, bool held)
{
    hold_not_ready_until(class_offset, bit, held ? kForever : SimTime::min());
}

void SystemControl::hold_not_ready_until(std::uint32_t class_offset, unsigned bit, SimTime until)
{
    const std::size_t index = class_index(class_offset, bit);
    holds_[index].held |= 1u << bit;
    holds_[index].until[bit] = until;
}

void SystemControl::set_device_id0(std::uint32_t value) { config_.device_id0 = value; }

}  // namespace sim
