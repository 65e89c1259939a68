#include "peripherals/gpio.hpp"

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "peripherals/identification.hpp"

namespace sim {

namespace {

// Per-pin registers hold one bit per pin in bits 7:0; the upper bits are
// reserved, read 0 and ignore writes.
constexpr std::uint32_t kPinBits = 0x000000FF;

constexpr std::uint32_t kDirection = 0x400;         // 1: output
constexpr std::uint32_t kInterruptSense = 0x404;    // 1: level-sensitive, 0: edge
constexpr std::uint32_t kInterruptBothEdges = 0x408;
constexpr std::uint32_t kInterruptEvent = 0x40C;    // 1: rising edge or high level
constexpr std::uint32_t kInterruptMask = 0x410;
constexpr std::uint32_t kAltFunction = 0x420;       // 1: the peripheral drives the pin
constexpr std::uint32_t kDrive2mA = 0x500;
constexpr std::uint32_t kOpenDrain = 0x50C;
constexpr std::uint32_t kPullUp = 0x510;            // an undriven pin reads high
constexpr std::uint32_t kPullDown = 0x514;
constexpr std::uint32_t kDigitalEnable = 0x51C;     // output buffer usable
constexpr std::uint32_t kAnalogSelect = 0x528;      // the pad's analog switch
constexpr std::uint32_t kLock = 0x520;
constexpr std::uint32_t kCommit = 0x524;
constexpr std::uint32_t kPortControl = 0x52C;       // 4-bit mux code per pin

constexpr std::uint32_t kAllPins = 0xFF;
constexpr std::uint32_t kPeriphPropertiesExtendedDrive = 0x1;
constexpr std::uint8_t kGpioType = 0x61;  // the type byte of the identification words

// Port C's debug pins and port D's NMI pin are not committed at reset.
constexpr std::uint32_t kDebugPins = 0x0F;
constexpr std::uint32_t kDebugPortControl = 0x00001111;
constexpr std::uint32_t kNmiPin = 0x80;

// Masked data window: bits 9:2 of the offset select the pins an access sees.
constexpr unsigned kDataWindowWords = 256;
constexpr std::uint8_t selected_pins(unsigned data_word) { return static_cast<std::uint8_t>(data_word & kPinBits); }

bool is_valid_port_letter(char letter) {
    constexpr std::string_view kPortLetters = "ABCDEFGHJKLMNPQ";
    return kPortLetters.find(letter) != std::string_view::npos;
}

}  // namespace

// Direction, alternate function, digital enable, the pulls and the data latch
// decide pin levels: a write to any of them re-derives the levels.
const Register<GpioPort> GpioPort::kRegisters[] = {
    {.offset = 0x000, .name = "GPIO_DATA_MASKED", .on_read = &GpioPort::read_data,
     .on_write = &GpioPort::write_data, .count = kDataWindowWords},
    {.offset = kDirection, .name = "GPIO_DIRECTION", .writable = kPinBits, .on_write = &GpioPort::pads_changed},
    {.offset = kInterruptSense, .name = "GPIO_INTERRUPT_SENSE", .writable = kPinBits},
    {.offset = kInterruptBothEdges, .name = "GPIO_INTERRUPT_BOTH_EDGES", .writable = kPinBits},
    {.offset = kInterruptEvent, .name = "GPIO_INTERRUPT_EVENT", .writable = kPinBits},
    {.offset = kInterruptMask, .name = "GPIO_INTERRUPT_MASK", .writable = kPinBits},
    {.offset = 0x414, .name = "GPIO_RAW_INT_STATUS", .access = Access::ReadOnly,
     .on_read = &GpioPort::read_raw_interrupts},
    {.offset = 0x418, .name = "GPIO_MASKED_INT_STATUS", .access = Access::ReadOnly,
     .on_read = &GpioPort::read_masked_interrupts},
    {.offset = 0x41C, .name = "GPIO_INT_CLEAR", .writable = kPinBits, .access = Access::WriteOnly,
     .on_write = &GpioPort::clear_interrupts},
    {.offset = kAltFunction, .name = "GPIO_ALT_FUNCTION", .writable = kPinBits,
     .on_write = &GpioPort::write_committed<kAltFunction>},
    {.offset = kDrive2mA, .name = "GPIO_DRIVE_2MA", .reset = kAllPins, .writable = kPinBits},
    {.offset = 0x504, .name = "GPIO_DRIVE_4MA", .writable = kPinBits},
    {.offset = 0x508, .name = "GPIO_DRIVE_8MA", .writable = kPinBits},
    {.offset = kOpenDrain, .name = "GPIO_OPEN_DRAIN", .writable = kPinBits},
    {.offset = kPullUp, .name = "GPIO_PULL_UP", .writable = kPinBits, .on_write = &GpioPort::write_committed<kPullUp>},
    {.offset = kPullDown, .name = "GPIO_PULL_DOWN", .writable = kPinBits,
     .on_write = &GpioPort::write_committed<kPullDown>},
    {.offset = 0x518, .name = "GPIO_SLEW_CONTROL", .writable = kPinBits},
    {.offset = kDigitalEnable, .name = "GPIO_DIGITAL_ENABLE", .writable = kPinBits,
     .on_write = &GpioPort::write_committed<kDigitalEnable>},
    // Reads 1 while locked, 0 while unlocked.
    {.offset = kLock, .name = "GPIO_LOCK", .on_read = &GpioPort::read_lock, .on_write = &GpioPort::write_lock},
    {.offset = kCommit, .name = "GPIO_COMMIT", .reset = kAllPins, .writable = kPinBits,
     .on_write = &GpioPort::write_commit},
    {.offset = kAnalogSelect, .name = "GPIO_ANALOG_SELECT", .writable = kPinBits},
    {.offset = kPortControl, .name = "GPIO_PORT_CONTROL", .on_write = &GpioPort::write_port_control},
    {.offset = 0x530, .name = "GPIO_ADC_CONTROL", .writable = kPinBits},  // pins that trigger the ADC
    {.offset = 0x534, .name = "GPIO_DMA_CONTROL", .writable = kPinBits},  // pins that trigger DMA
    {.offset = 0x538, .name = "GPIO_SELECT_INTERRUPT", .writable = 0x1},  // one summary interrupt
    {.offset = 0x53C, .name = "GPIO_DRIVE_12MA", .writable = kPinBits},
    {.offset = 0x540, .name = "GPIO_WAKE_ENABLE", .writable = kPinBits},
    {.offset = 0x544, .name = "GPIO_WAKE_LEVEL", .writable = kPinBits},  // 1: wake on high level
    {.offset = 0x548, .name = "GPIO_WAKE_STATUS", .access = Access::ReadOnly},  // nothing wakes: 0
    {.offset = 0xFC0, .name = "GPIO_PERIPH_PROPERTIES", .reset = kPeriphPropertiesExtendedDrive,
     .access = Access::ReadOnly},
    {.offset = 0xFC4, .name = "GPIO_PERIPH_CONFIG", .writable = 0x0000FFFF},  // 2-bit extended drive per pin
    {.offset = kIdentificationOffset, .name = "GPIO_ID", .access = Access::ReadOnly,
     .on_read = &GpioPort::read_identification, .count = kIdentificationWords},
};

GpioPort::GpioPort(char letter)
    : RegisterModel(kRegisters), letter_(letter), name_(std::string("GPIO") + letter) {
    if (!is_valid_port_letter(letter)) {
        throw std::invalid_argument("there is no GPIO port '" + std::string(1, letter) +
                                    "': ports are A to H, J to N, P and Q");
    }
    on_reset();
}

void GpioPort::on_reset() {
    if (letter_ == 'C') {
        store(kAltFunction, kDebugPins);
        store(kDigitalEnable, kDebugPins);
        store(kPullUp, kDebugPins);
        store(kPortControl, kDebugPortControl);
        store(kCommit, kAllPins & ~kDebugPins);
    }
    if (letter_ == 'D') store(kCommit, kAllPins & ~kNmiPin);
    data_ = 0;
    edges_ = 0;
    driven_by_peripheral_ = 0;
    peripheral_levels_ = 0;
    locked_ = true;
    levels_ = levels_from_registers();
    events_.clear();
}

// Selected pins read their level on the pad, the others read 0; so does a
// pin with its digital enable clear (its input buffer is off).
std::uint32_t GpioPort::read_data(unsigned index, SimTime /*now*/) {
    return levels_ & selected_pins(index) & stored(kDigitalEnable);
}

// Only selected pins that are outputs take the new level; no read of the
// latch is needed, which is what lets one store change some pins.
bool GpioPort::write_data(const RegisterWrite& write, SimTime now) {
    const auto changed = static_cast<std::uint8_t>(selected_pins(write.index) & stored(kDirection));
    data_ = static_cast<std::uint8_t>((data_ & ~changed) | (write.written & changed));
    update_levels(now);
    return true;
}

bool GpioPort::pads_changed(const RegisterWrite& /*write*/, SimTime now) {
    update_levels(now);
    return true;
}

// The protected pad registers: uncommitted bits keep their value.
template <std::uint32_t Offset>
bool GpioPort::write_committed(const RegisterWrite& write, SimTime now) {
    const bool taken = keep_uncommitted_bits(Offset, write);
    update_levels(now);
    if (Offset == kAltFunction || Offset == kDigitalEnable) routing_changed.emit(now);
    return taken;
}

bool GpioPort::write_port_control(const RegisterWrite& /*write*/, SimTime now) {
    routing_changed.emit(now);
    return true;
}

// A write that would change a bit whose pin is not committed leaves that bit
// as it was; false when the policy makes that a fault.
bool GpioPort::keep_uncommitted_bits(std::uint32_t offset, const RegisterWrite& write) {
    const std::uint32_t blocked = (write.old ^ write.value) & ~stored(kCommit) & kPinBits;
    if (blocked == 0) return true;
    store(offset, (write.value & ~blocked) | (write.old & blocked));
    return !log().misuse(name_, fmt::format("{} pins 0x{:02X} are not committed: their bits change only after "
                                            "GPIO_LOCK is unlocked and GPIO_COMMIT set for them",
                                            register_name(offset), blocked));
}

std::uint32_t GpioPort::read_lock(unsigned, SimTime) { return locked_ ? 1 : 0; }

bool GpioPort::write_lock(const RegisterWrite& write, SimTime) {
    locked_ = write.written != kUnlockKey;
    store(kLock, 0);
    return true;
}

bool GpioPort::write_commit(const RegisterWrite& write, SimTime) {
    if (!locked_) return true;
    store(kCommit, write.old);
    return !log().misuse(name_, "write to GPIO_COMMIT while GPIO_LOCK is locked (write 0x4C4F434B to it first)");
}

// ---- Interrupt detection --------------------------------------------------------

// Edge-sensitive pins latch the edges they are set to see.
void GpioPort::latch_edges(std::uint8_t changed) {
    const std::uint32_t both = stored(kInterruptBothEdges);
    const std::uint32_t rising_wanted = stored(kInterruptEvent);
    const std::uint32_t rose = changed & levels_;
    const std::uint32_t fell = changed & ~levels_;
    const std::uint32_t seen = (both & changed) | (~both & ((rising_wanted & rose) | (~rising_wanted & fell)));
    edges_ |= static_cast<std::uint8_t>(seen & ~stored(kInterruptSense) & stored(kDigitalEnable));
}

std::uint8_t GpioPort::raw_interrupts() const {
    const std::uint32_t level_sensitive = stored(kInterruptSense);
    const std::uint8_t seen = clock_held_ ? sampled_levels_ : levels_;
    const std::uint32_t matching = ~(seen ^ stored(kInterruptEvent));
    return static_cast<std::uint8_t>(edges_ | (level_sensitive & matching & stored(kDigitalEnable) & kPinBits));
}

std::uint32_t GpioPort::read_raw_interrupts(unsigned, SimTime) { return raw_interrupts(); }

std::uint32_t GpioPort::read_masked_interrupts(unsigned, SimTime) { return raw_interrupts() & stored(kInterruptMask); }

bool GpioPort::interrupt_asserted(unsigned /*output*/) const { return (raw_interrupts() & stored(kInterruptMask)) != 0; }

bool GpioPort::clear_interrupts(const RegisterWrite& write, SimTime) {
    edges_ &= static_cast<std::uint8_t>(~write.value);
    return true;
}

// ---- Identification ---------------------------------------------------------------

std::uint32_t GpioPort::read_identification(unsigned index, SimTime) { return identification_word(index, kGpioType); }

std::string GpioPort::element_name(const Register<GpioPort>& row, unsigned index) const {
    if (row.offset == kIdentificationOffset) return identification_name("GPIO", index);
    return std::string(row.name);
}

// ---- Pins -------------------------------------------------------------------------

bool GpioPort::pin_level(unsigned pin) const {
    if (pin >= kPinCount) {
        throw std::out_of_range(name_ + " has pins 0 to 7; there is no pin " + std::to_string(pin));
    }
    return (levels_ >> pin) & 1U;
}

// Asked for every frame the line sends: the text is made only for a problem.
std::optional<std::string> GpioPort::analog_problem(unsigned pin) const
{
    pin_level(pin);  // checks the pin number
    const std::uint32_t bit = 1u << pin;
    if ((stored(kAnalogSelect) & bit) == 0)
        return fmt::format("P{}{} is not in analog mode (bit {} of GPIO_ANALOG_SELECT is 0)", letter_, pin, pin);
    if ((stored(kDigitalEnable) & bit) != 0)
        return fmt::format("P{}{} is still a digital pin (bit {} of GPIO_DIGITAL_ENABLE is 1)", letter_, pin, pin);
    return std::nullopt;
}

std::optional<std::string> GpioPort::function_problem(unsigned pin, unsigned function) const {
    pin_level(pin);  // checks the pin number
    const std::uint32_t bit = 1u << pin;
    const unsigned code = (stored(kPortControl) >> (4 * pin)) & 0xF;
    if ((stored(kDigitalEnable) & bit) == 0) {
        return fmt::format("P{}{} is not a digital pin (bit {} of GPIO_DIGITAL_ENABLE is 0)", letter_, pin, pin);
    }
    if ((stored(kAltFunction) & bit) == 0) {
        return fmt::format("P{}{} is not handed to its alternate function (bit {} of GPIO_ALT_FUNCTION is 0)",
                           letter_, pin, pin);
    }
    if (code != function) {
        return fmt::format("GPIO_PORT_CONTROL selects function {} for P{}{}, not {}", code, letter_, pin, function);
    }
    return std::nullopt;
}

bool GpioPort::carries_function(unsigned pin, unsigned function) const {
    pin_level(pin);  // checks the pin number
    const std::uint32_t bit = 1u << pin;
    return (stored(kDigitalEnable) & bit) && (stored(kAltFunction) & bit) &&
           ((stored(kPortControl) >> (4 * pin)) & 0xF) == function;
}

bool GpioPort::open_drain(unsigned pin) const { return (stored(kOpenDrain) >> pin) & 1U; }

std::uint8_t GpioPort::software_outputs() const {
    return static_cast<std::uint8_t>(stored(kDirection) & stored(kDigitalEnable) & ~stored(kAltFunction));
}

// The program's outputs win; then a peripheral driving a pin handed to it;
// then a level from outside; else the pull.
std::uint8_t GpioPort::levels_from_registers() const {
    const std::uint8_t driven = software_outputs();
    const auto by_peripheral =
        static_cast<std::uint8_t>(driven_by_peripheral_ & stored(kAltFunction) & stored(kDigitalEnable) & ~driven);
    const std::uint8_t outside = driven_from_outside_ & ~driven & ~by_peripheral;
    const auto pulled_high = static_cast<std::uint8_t>(stored(kPullUp));
    const auto undriven = static_cast<std::uint8_t>(~driven & ~by_peripheral & ~outside);
    return static_cast<std::uint8_t>((data_ & driven) | (peripheral_levels_ & by_peripheral) |
                                     (outside_levels_ & outside) | (pulled_high & undriven));
}

void GpioPort::drive_by_peripheral(unsigned pin, std::optional<bool> level, SimTime now) {
    set_drive(driven_by_peripheral_, peripheral_levels_, pin, level);
    update_levels(now);
}

// One pin of a drive (the outside world's, a peripheral's): taken at a level or let go.
void GpioPort::set_drive(std::uint8_t& driven, std::uint8_t& levels, unsigned pin, std::optional<bool> level) const {
    pin_level(pin);  // checks the pin number
    const auto bit = static_cast<std::uint8_t>(1u << pin);
    driven = level ? (driven | bit) : (driven & ~bit);
    levels = (level && *level) ? (levels | bit) : (levels & ~bit);
}

void GpioPort::drive_input(unsigned pin, std::optional<bool> level, SimTime now) {
    set_drive(driven_from_outside_, outside_levels_, pin, level);
    update_levels(now);
}

void GpioPort::update_levels(SimTime now) {
    const std::uint8_t levels = levels_from_registers();
    const std::uint8_t changed = levels ^ levels_;
    for (unsigned pin = 0; pin < kPinCount; ++pin) {
        if ((changed >> pin) & 1U) events_.push_back({now, pin, static_cast<bool>((levels >> pin) & 1U)});
    }
    levels_ = levels;
    if (changed == 0) return;
    if (!clock_held_) latch_edges(changed);
    levels_changed.emit(changed, now);
}

void GpioPort::hold_clock(bool held, SimTime /*now*/) {
    if (held == clock_held_) return;
    clock_held_ = held;
    if (held) sampled_levels_ = levels_;
    else latch_edges(static_cast<std::uint8_t>(sampled_levels_ ^ levels_));
}

}  // namespace sim
