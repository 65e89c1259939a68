// The GPIO driver of the built image, called by name on the simulated board:
// the exact register traffic of the pad and direction set-up, the one-store
// pin write, and what the pins of port N show afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <set>
#include <vector>

#include "harness/harness.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kPeriphGpioN = 0xF000080C;
constexpr std::uint32_t kPortN = 0x40064000;
constexpr std::uint32_t kPortSize = 0x1000;

constexpr std::uint32_t kDirection = 0x400;
constexpr std::uint32_t kAltFunction = 0x420;
constexpr std::uint32_t kDrive2mA = 0x500;
constexpr std::uint32_t kDrive4mA = 0x504;
constexpr std::uint32_t kDrive8mA = 0x508;
constexpr std::uint32_t kOpenDrain = 0x50C;
constexpr std::uint32_t kPullUp = 0x510;
constexpr std::uint32_t kPullDown = 0x514;
constexpr std::uint32_t kSlewControl = 0x518;
constexpr std::uint32_t kDigitalEnable = 0x51C;
constexpr std::uint32_t kAnalogSelect = 0x528;
constexpr std::uint32_t kDrive12mA = 0x53C;
constexpr std::uint32_t kWakeEnable = 0x540;
constexpr std::uint32_t kWakeLevel = 0x544;
constexpr std::uint32_t kPeriphConfig = 0xFC4;

// The twelve per-pin registers GPIOPadConfigSet writes after the extended-drive
// fields, in the order it writes them.
constexpr std::uint32_t kPadRegisters[] = {
    kDrive2mA, kDrive4mA,      kDrive8mA,  kSlewControl, kDrive12mA,  kOpenDrain,
    kPullUp,   kPullDown,      kDigitalEnable, kWakeLevel, kWakeEnable, kAnalogSelect,
};

// A preset that gives every register bits on selected and unselected pins.
constexpr std::uint32_t kPresetPins = 0x5A;
constexpr std::uint32_t kPresetPeriphConfig = 0x5A5A;

constexpr std::uint32_t kStrength2mA = 0x01;
constexpr std::uint32_t kPinTypeStd = 0x08;
constexpr std::uint32_t kPinTypePullUp = 0x02;

struct Access {
    bool write;
    std::uint32_t address;
    std::uint32_t value;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Access& a) {
    return out << (a.write ? "write 0x" : "read  0x") << std::hex << a.address << " = 0x" << a.value << std::dec;
}

// A read-modify-write of one register of port N.
void rmw(std::vector<Access>& into, std::uint32_t offset, std::uint32_t before, std::uint32_t after) {
    into.push_back({false, kPortN + offset, before});
    into.push_back({true, kPortN + offset, after});
}

class GpioDriver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.run_until("main").reason, sim::StopReason::ReachedAddress);
        h.call("SysCtlPeripheralEnable", {kPeriphGpioN});
        for (int tries = 0; h.call("SysCtlPeripheralReady", {kPeriphGpioN}).r0 == 0; ++tries) {
            ASSERT_LT(tries, 100) << "GPIO port N never reported ready";
        }
        h.machine().set_trace_filter([](std::uint32_t address) { return address - kPortN < kPortSize; });
        h.trace(true);
    }

    sim::GpioPort& port() { return h.machine().gpio('N'); }

    std::uint32_t reg(std::uint32_t offset) {
        const auto value = h.machine().bus_read(kPortN + offset);
        EXPECT_TRUE(value.has_value()) << std::hex << offset;
        return value.value_or(0xDEADBEEF);
    }

    void preset(std::uint32_t offset, std::uint32_t value) {
        ASSERT_TRUE(h.machine().bus_write(kPortN + offset, value)) << std::hex << offset;
    }

    void preset_pad_and_direction() {
        for (const std::uint32_t offset : kPadRegisters) preset(offset, kPresetPins);
        preset(kDirection, kPresetPins);
        preset(kAltFunction, kPresetPins);
        preset(kPeriphConfig, kPresetPeriphConfig);
    }

    // Port N accesses since the last call, as the bus saw them.
    std::vector<Access> traffic() {
        std::vector<Access> accesses;
        for (const sim::RegisterAccess& a : h.traced()) {
            EXPECT_EQ(a.size, 4u) << "every GPIO access is one 32-bit load or store";
            accesses.push_back({a.write, a.address, a.value});
        }
        h.clear_trace();
        return accesses;
    }

    sim::Harness h;
};

TEST_F(GpioDriver, PinTypeOutputOfTheLedsMakesTheseAccessesInOrder) {
    h.call("GPIOPinTypeGPIOOutput", {kPortN, 0x03});

    std::vector<Access> expected;
    for (int pin = 0; pin < 2; ++pin) {  // extended-drive fields 0 and 1: clear, then set to 0
        rmw(expected, kPeriphConfig, 0, 0);
        rmw(expected, kPeriphConfig, 0, 0);
    }
    rmw(expected, kDrive2mA, 0xFF, 0xFF);  // every pin is at 2 mA from reset
    for (const std::uint32_t offset : {kDrive4mA, kDrive8mA, kSlewControl, kDrive12mA, kOpenDrain, kPullUp,
                                       kPullDown}) {
        rmw(expected, offset, 0, 0);
    }
    rmw(expected, kDigitalEnable, 0, 0x03);
    for (const std::uint32_t offset : {kWakeLevel, kWakeEnable, kAnalogSelect}) rmw(expected, offset, 0, 0);
    rmw(expected, kDirection, 0, 0x03);
    rmw(expected, kAltFunction, 0, 0);

    EXPECT_EQ(traffic(), expected);
}

TEST_F(GpioDriver, PadConfigSetsOrClearsSelectedPinsOnly) {
    struct Case {
        const char* what;
        std::uint32_t pins, strength, pin_type;
        std::set<std::uint32_t> set_in;  // pad registers that get the pins set; the rest get them cleared
        std::uint32_t periph_config;
    };
    const Case cases[] = {
        {"no pins: every register keeps its value", 0x00, 0x7F, 0x30F, {}, 0x5A5A},
        {"pin type 0 selects analog mode", 0x0F, kStrength2mA, 0x000, {kDrive2mA, kAnalogSelect}, 0x5A00},
        {"wake on low level", 0x0F, kStrength2mA, 0x108, {kDrive2mA, kDigitalEnable, kWakeEnable}, 0x5A00},
        {"wake on high level", 0x0F, kStrength2mA, 0x208,
         {kDrive2mA, kDigitalEnable, kWakeEnable, kWakeLevel}, 0x5A00},
        {"every strength and pin-type bit", 0x0F, 0x1F, 0x30F,
         {kDrive2mA, kDrive4mA, kDrive8mA, kSlewControl, kDrive12mA, kOpenDrain, kPullUp, kPullDown,
          kDigitalEnable, kWakeLevel, kWakeEnable},
         0x5A00},
        {"extended drive 3 on pins 0 and 7 only", 0x81, 0x60, kPinTypeStd, {kDigitalEnable}, 0xDA5B},
        {"extended drive field is replaced, not ORed", 0x80, 0x40, kPinTypeStd, {kDigitalEnable}, 0x9A5A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        preset_pad_and_direction();
        h.call("GPIOPadConfigSet", {kPortN, c.pins, c.strength, c.pin_type});
        for (const std::uint32_t offset : kPadRegisters) {
            const std::uint32_t expected = c.set_in.contains(offset) ? (kPresetPins | c.pins) : (kPresetPins & ~c.pins);
            EXPECT_EQ(reg(offset), expected) << port().register_name(offset);
        }
        EXPECT_EQ(reg(kPeriphConfig), c.periph_config);
        EXPECT_EQ(reg(kDirection), kPresetPins) << "pad set-up leaves the direction alone";
    }
}

TEST_F(GpioDriver, DirModeSetsDirectionAndPeripheralControl) {
    struct Case {
        std::uint32_t pin_io, direction, alt_function;
    };
    const Case cases[] = {{0, 0x50, 0x50}, {1, 0x5F, 0x50}, {2, 0x50, 0x5F}, {3, 0x5F, 0x5F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin_io);
        preset_pad_and_direction();
        h.clear_trace();
        h.call("GPIODirModeSet", {kPortN, 0x0F, c.pin_io});
        std::vector<Access> expected;
        rmw(expected, kDirection, kPresetPins, c.direction);
        rmw(expected, kAltFunction, kPresetPins, c.alt_function);
        EXPECT_EQ(traffic(), expected);
    }
}

TEST_F(GpioDriver, NoPinsRewritesRegistersUnchangedAndTouchesNoField) {
    preset_pad_and_direction();
    h.clear_trace();
    h.call("GPIOPadConfigSet", {kPortN, 0x00, 0x7F, 0x30F});
    h.call("GPIODirModeSet", {kPortN, 0x00, 3});
    std::vector<Access> expected;
    for (const std::uint32_t offset : kPadRegisters) rmw(expected, offset, kPresetPins, kPresetPins);
    rmw(expected, kDirection, kPresetPins, kPresetPins);
    rmw(expected, kAltFunction, kPresetPins, kPresetPins);
    EXPECT_EQ(traffic(), expected);

    const std::uint8_t levels = port().pin_levels();
    const auto events = port().events().size();
    h.call("GPIOPinWrite", {kPortN, 0x00, 0xFF});
    EXPECT_EQ(traffic(), (std::vector<Access>{{true, kPortN, 0xFF}}));
    EXPECT_EQ(port().pin_levels(), levels);
    EXPECT_EQ(port().events().size(), events);
}

TEST_F(GpioDriver, PinWriteIsOneStoreThatChangesOnlyMaskedPins) {
    h.call("GPIOPinTypeGPIOOutput", {kPortN, 0xFF});
    h.clear_trace();

    h.call("GPIOPinWrite", {kPortN, 0x01, 0xFF});
    EXPECT_EQ(traffic(), (std::vector<Access>{{true, kPortN + 0x004, 0xFF}}));
    EXPECT_EQ(port().pin_levels(), 0x01);

    h.call("GPIOPinWrite", {kPortN, 0x03, 0x02});
    EXPECT_EQ(traffic(), (std::vector<Access>{{true, kPortN + 0x00C, 0x02}}));
    EXPECT_EQ(port().pin_levels(), 0x02);
}

TEST_F(GpioDriver, LedWritesOfTheApplicationLightPinsZeroAndOneInTurn) {
    h.call("GPIOPinTypeGPIOOutput", {kPortN, 0x03});
    EXPECT_TRUE(port().events().empty()) << "no LED lights before the first write";

    h.call("GPIOPinWrite", {kPortN, 0x03, 1});
    EXPECT_TRUE(port().pin_level(0));
    EXPECT_FALSE(port().pin_level(1));
    h.run_for(1us);
    h.call("GPIOPinWrite", {kPortN, 0x03, 2});
    EXPECT_FALSE(port().pin_level(0));
    EXPECT_TRUE(port().pin_level(1));

    const auto& events = port().events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].pin, 0u);
    EXPECT_TRUE(events[0].level);
    EXPECT_EQ(events[1].pin, 0u);
    EXPECT_FALSE(events[1].level);
    EXPECT_EQ(events[2].pin, 1u);
    EXPECT_TRUE(events[2].level);
    EXPECT_GT(events[1].time, events[0].time);
    EXPECT_EQ(events[2].time, events[1].time) << "one store moves both LEDs at once";
}

TEST_F(GpioDriver, PinTypeOutputTurnsPulledUpInputsIntoDrivingOutputs) {
    h.call("GPIOPadConfigSet", {kPortN, 0x03, kStrength2mA, kPinTypeStd | kPinTypePullUp});
    h.call("GPIODirModeSet", {kPortN, 0x03, 0});
    ASSERT_EQ(port().pin_levels(), 0x03) << "pulled-up inputs read high";

    h.call("GPIOPinTypeGPIOOutput", {kPortN, 0x03});
    EXPECT_EQ(reg(kPullUp), 0u);
    EXPECT_EQ(reg(kDirection), 0x03u);
    EXPECT_EQ(port().pin_levels(), 0x00) << "outputs drive the latch, which holds 0";

    h.call("GPIOPinWrite", {kPortN, 0x03, 0x03});
    EXPECT_EQ(port().pin_levels(), 0x03);
}

}  // namespace
