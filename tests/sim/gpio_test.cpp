// The GPIO port model alone: masked data access, what decides a pin's level,
// the level-change events and the register map.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "peripherals/gpio.hpp"

namespace {

using sim::GpioPort;
using sim::SimTime;
using namespace std::chrono_literals;

constexpr std::uint32_t kDirection = 0x400;
constexpr std::uint32_t kAltFunction = 0x420;
constexpr std::uint32_t kPullUp = 0x510;
constexpr std::uint32_t kPullDown = 0x514;
constexpr std::uint32_t kDigitalEnable = 0x51C;

constexpr std::uint32_t data_address(std::uint8_t pins) { return std::uint32_t{pins} << 2; }

class GpioPortTest : public ::testing::Test {
protected:
    void set(std::uint32_t offset, std::uint32_t value, SimTime now = 0ns) {
        ASSERT_TRUE(port.write(offset, value, now)) << std::hex << offset;
    }
    std::uint32_t get(std::uint32_t offset) {
        const auto value = port.read(offset, 0ns);
        EXPECT_TRUE(value.has_value()) << std::hex << offset;
        return value.value_or(0xDEADBEEF);
    }
    // Software-controlled digital outputs on the given pins.
    void make_outputs(std::uint8_t pins) {
        set(kDigitalEnable, pins);
        set(kDirection, pins);
    }

    GpioPort port{'N'};
};

TEST_F(GpioPortTest, MaskedWriteChangesOnlySelectedOutputPins) {
    struct Case {
        const char* what;
        std::uint8_t outputs;
        std::uint8_t before;  // written through the full mask first
        std::uint8_t mask;
        std::uint32_t value;
        std::uint8_t after;
    };
    const Case cases[] = {
        {"mask selects pins 0 and 1", 0xFF, 0x00, 0x03, 0x01, 0x01},
        {"unselected pins keep their level", 0xFF, 0xF0, 0x03, 0x02, 0xF2},
        {"value bits outside the mask are ignored", 0xFF, 0x00, 0x01, 0xFF, 0x01},
        {"mask 0 changes nothing", 0xFF, 0xA5, 0x00, 0x5A, 0xA5},
        {"value bits above bit 7 are ignored", 0xFF, 0x00, 0xFF, 0xFFFFFF00, 0x00},
        {"input pins do not take the level", 0x0F, 0x00, 0xFF, 0xFF, 0x0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port.reset();
        make_outputs(c.outputs);
        set(data_address(0xFF), c.before);
        set(data_address(c.mask), c.value);
        EXPECT_EQ(port.pin_levels(), c.after);
        EXPECT_EQ(get(data_address(0xFF)), c.after);
    }
}

TEST_F(GpioPortTest, MaskedReadReturnsSelectedPinsAndZeroForTheRest) {
    make_outputs(0xFF);
    set(data_address(0xFF), 0b1011'0110);
    EXPECT_EQ(get(data_address(0x00)), 0x00u);
    EXPECT_EQ(get(data_address(0x0F)), 0b0110u);
    EXPECT_EQ(get(data_address(0xF0)), 0b1011'0000u);
    EXPECT_EQ(get(data_address(0x01)), 0x00u);
    EXPECT_EQ(get(data_address(0x04)), 0x04u);
}

// The forgotten digital enable: a pad driven high reads 0 and raises no
// interrupt until GPIO_DIGITAL_ENABLE turns its input buffer on.
TEST_F(GpioPortTest, APinWithItsDigitalEnableClearReadsZeroAndSeesNoEdge) {
    constexpr std::uint32_t kRawStatus = 0x414, kEvent = 0x40C;
    struct Case {
        const char* what;
        std::uint32_t digital_enable;
        std::uint32_t reads, raw_status;
    };
    const Case cases[] = {
        {"digital enable clear", 0x00, 0x00, 0x00},
        {"digital enable set", 0x01, 0x01, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port.reset();
        set(kDigitalEnable, c.digital_enable);
        set(kEvent, 0x01);  // rising edges
        port.drive_input(0, false, 1us);  // (what drives the pad stays over a reset)
        port.drive_input(0, true, 2us);
        EXPECT_TRUE(port.pin_level(0)) << "the pad is high either way";
        EXPECT_EQ(get(data_address(0x01)), c.reads);
        EXPECT_EQ(get(kRawStatus), c.raw_status);
    }
}

TEST_F(GpioPortTest, LatchWrittenWhileInputIsNotDrivenLater) {
    // A write to an input pin is lost: turning the pin into an output later
    // drives the level last written while it was an output (here reset, 0).
    set(kDigitalEnable, 0x01);
    set(data_address(0x01), 0x01);
    set(kDirection, 0x01);
    EXPECT_FALSE(port.pin_level(0));
}

TEST_F(GpioPortTest, OnlyDigitalSoftwareOutputsDriveTheDataBit) {
    struct Case {
        const char* what;
        std::uint32_t direction, digital_enable, alt_function, pull_up, pull_down;
        bool level;  // with the data bit 1 written while the pin was an output
    };
    const Case cases[] = {
        {"digital output drives", 1, 1, 0, 0, 0, true},
        {"without digital enable the pin floats low", 1, 0, 0, 0, 0, false},
        {"handed to the peripheral it is not driven by the port", 1, 1, 1, 0, 0, false},
        {"input floats low", 0, 1, 0, 0, 0, false},
        {"input with pull-up is high", 0, 1, 0, 1, 0, true},
        {"input with pull-down is low", 0, 1, 0, 0, 1, false},
        {"peripheral pin with pull-up is high", 1, 1, 1, 1, 0, true},
        {"output ignores its pull-up when driving", 1, 1, 0, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port.reset();
        make_outputs(0x01);
        set(data_address(0x01), 1);
        set(kDirection, c.direction);
        set(kDigitalEnable, c.digital_enable);
        set(kAltFunction, c.alt_function);
        set(kPullUp, c.pull_up);
        set(kPullDown, c.pull_down);
        EXPECT_EQ(port.pin_level(0), c.level);
        EXPECT_EQ(get(data_address(0x01)), c.level ? 1u : 0u);
    }
}

TEST_F(GpioPortTest, EventsRecordLevelChangesOnlyWithTheirTime) {
    make_outputs(0x03);
    EXPECT_TRUE(port.events().empty()) << "configuring outputs that drive 0 changes no level";

    set(data_address(0x03), 0x01, 10us);
    set(data_address(0x03), 0x01, 20us);  // same levels again: no event
    set(data_address(0x03), 0x02, 30us);
    set(data_address(0x01), 0x01, 40us);  // pin 1 not selected: only pin 0 rises
    set(kDirection, 0x00, 50us);          // both released: both fall

    const std::vector<GpioPort::PinEvent> expected = {
        {10us, 0, true}, {30us, 0, false}, {30us, 1, true}, {40us, 0, true}, {50us, 0, false}, {50us, 1, false},
    };
    ASSERT_EQ(port.events().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(port.events()[i].time, expected[i].time);
        EXPECT_EQ(port.events()[i].pin, expected[i].pin);
        EXPECT_EQ(port.events()[i].level, expected[i].level);
    }
}

TEST_F(GpioPortTest, RegistersResetAndKeepTheirImplementedBits) {
    struct Case {
        std::uint32_t offset;
        const char* name;
        std::uint32_t reset;
        std::uint32_t implemented;
    };
    const Case cases[] = {
        {0x400, "GPIO_DIRECTION", 0, 0xFF},        {0x404, "GPIO_INTERRUPT_SENSE", 0, 0xFF},
        {0x408, "GPIO_INTERRUPT_BOTH_EDGES", 0, 0xFF}, {0x40C, "GPIO_INTERRUPT_EVENT", 0, 0xFF},
        {0x410, "GPIO_INTERRUPT_MASK", 0, 0xFF},   {0x420, "GPIO_ALT_FUNCTION", 0, 0xFF},
        {0x500, "GPIO_DRIVE_2MA", 0xFF, 0xFF},     {0x504, "GPIO_DRIVE_4MA", 0, 0xFF},
        {0x508, "GPIO_DRIVE_8MA", 0, 0xFF},        {0x50C, "GPIO_OPEN_DRAIN", 0, 0xFF},
        {0x510, "GPIO_PULL_UP", 0, 0xFF},          {0x514, "GPIO_PULL_DOWN", 0, 0xFF},
        {0x518, "GPIO_SLEW_CONTROL", 0, 0xFF},     {0x51C, "GPIO_DIGITAL_ENABLE", 0, 0xFF},
        {0x528, "GPIO_ANALOG_SELECT", 0, 0xFF},    {0x52C, "GPIO_PORT_CONTROL", 0, 0xFFFFFFFF},
        {0x530, "GPIO_ADC_CONTROL", 0, 0xFF},      {0x534, "GPIO_DMA_CONTROL", 0, 0xFF},
        {0x538, "GPIO_SELECT_INTERRUPT", 0, 0x1},  {0x53C, "GPIO_DRIVE_12MA", 0, 0xFF},
        {0x540, "GPIO_WAKE_ENABLE", 0, 0xFF},      {0x544, "GPIO_WAKE_LEVEL", 0, 0xFF},
        {0xFC4, "GPIO_PERIPH_CONFIG", 0, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(port.register_name(c.offset), c.name);
        EXPECT_EQ(get(c.offset), c.reset);
        set(c.offset, 0xFFFFFFFF);
        EXPECT_EQ(get(c.offset), c.implemented);
        set(c.offset, 0x12345678);
        EXPECT_EQ(get(c.offset), 0x12345678 & c.implemented);
    }
    EXPECT_EQ(port.register_name(0x000), "GPIO_DATA_MASKED");
    EXPECT_EQ(port.register_name(0x3FC), "GPIO_DATA_MASKED");
    EXPECT_TRUE(port.log().notes().empty());
}

TEST_F(GpioPortTest, StatusAndIdentificationRegistersAreReadOnly) {
    struct Case {
        std::uint32_t offset;
        const char* name;
        std::uint32_t value;
    };
    const Case cases[] = {
        {0x414, "GPIO_RAW_INT_STATUS", 0},       {0x418, "GPIO_MASKED_INT_STATUS", 0},
        {0x548, "GPIO_WAKE_STATUS", 0},          {0xFC0, "GPIO_PERIPH_PROPERTIES", 0x1},
        {0xFD0, "GPIO_PERIPH_ID4", 0},           {0xFE0, "GPIO_PERIPH_ID0", 0x61},
        {0xFE8, "GPIO_PERIPH_ID2", 0x18},        {0xFEC, "GPIO_PERIPH_ID3", 0x01},
        {0xFF0, "GPIO_PCELL_ID0", 0x0D},         {0xFFC, "GPIO_PCELL_ID3", 0xB1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(port.register_name(c.offset), c.name);
        EXPECT_EQ(get(c.offset), c.value);
        set(c.offset, 0xFF);
        EXPECT_EQ(get(c.offset), c.value);
    }
    EXPECT_EQ(port.log().notes().size(), std::size(cases)) << "each write to a read-only register is misuse";
}

// Edges latch until cleared; levels follow the pad. Port N pin 0 is driven by
// software, so its level is set directly.
TEST_F(GpioPortTest, InterruptDetectionFollowsThePadLevels) {
    constexpr std::uint32_t kRawStatus = 0x414, kMaskedStatus = 0x418, kClear = 0x41C;
    constexpr std::uint32_t kSense = 0x404, kBothEdges = 0x408, kEvent = 0x40C, kMask = 0x410;
    struct Case {
        const char* what;
        std::uint32_t sense, both_edges, event;
        std::uint32_t after_rise, after_fall;  // raw status of pin 0
    };
    const Case cases[] = {
        {"falling edge", 0, 0, 0, 0, 1},
        {"rising edge", 0, 0, 1, 1, 1},  // latched until cleared
        {"both edges", 0, 1, 0, 1, 1},
        {"high level", 1, 0, 1, 1, 0},
        {"low level", 1, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port.reset();
        make_outputs(0x01);
        set(kSense, c.sense);
        set(kBothEdges, c.both_edges);
        set(kEvent, c.event);
        set(kMask, 0x01);
        set(kClear, 0xFF);
        set(data_address(0x01), 1);
        EXPECT_EQ(get(kRawStatus), c.after_rise);
        set(data_address(0x01), 0);
        EXPECT_EQ(get(kRawStatus), c.after_fall);
        EXPECT_EQ(get(kMaskedStatus), c.after_fall);
        set(kClear, 0x01);
        EXPECT_EQ(get(kRawStatus), c.sense ? c.after_fall : 0u) << "a clear ends an edge, not a level";
    }
}

TEST_F(GpioPortTest, UncommittedPinsKeepTheirProtectedBitsUntilUnlockedAndCommitted) {
    GpioPort portc{'C'};
    constexpr std::uint32_t kLock = 0x520, kCommit = 0x524, kPortControl = 0x52C;
    const auto read = [&](std::uint32_t offset) { return portc.read(offset, 0ns).value(); };
    // The debug pins come up with the debug port.
    EXPECT_EQ(read(kAltFunction), 0x0Fu);
    EXPECT_EQ(read(kDigitalEnable), 0x0Fu);
    EXPECT_EQ(read(kPullUp), 0x0Fu);
    EXPECT_EQ(read(kPortControl), 0x1111u);
    EXPECT_EQ(read(kCommit), 0xF0u);
    EXPECT_EQ(read(kLock), 1u);

    EXPECT_TRUE(portc.write(kAltFunction, 0xF0, 0ns));  // debug pins stay, the others take it
    EXPECT_EQ(read(kAltFunction), 0xFFu);
    ASSERT_EQ(portc.log().notes().size(), 1u);
    EXPECT_EQ(portc.log().notes()[0].message,
              "GPIO_ALT_FUNCTION pins 0x0F are not committed: their bits change only after GPIO_LOCK is "
              "unlocked and GPIO_COMMIT set for them");

    EXPECT_TRUE(portc.write(kCommit, 0xFF, 0ns));  // locked: not taken
    EXPECT_EQ(read(kCommit), 0xF0u);
    EXPECT_TRUE(portc.write(kLock, GpioPort::kUnlockKey, 0ns));
    EXPECT_EQ(read(kLock), 0u);
    EXPECT_TRUE(portc.write(kCommit, 0xFF, 0ns));
    EXPECT_TRUE(portc.write(kLock, 0, 0ns));
    EXPECT_EQ(read(kLock), 1u);
    EXPECT_TRUE(portc.write(kAltFunction, 0x00, 0ns));
    EXPECT_EQ(read(kAltFunction), 0x00u);
    EXPECT_EQ(portc.log().notes().size(), 2u);

    EXPECT_EQ(GpioPort{'D'}.read(kCommit, 0ns), 0x7Fu);  // the NMI pin
    EXPECT_EQ(port.read(kCommit, 0ns), 0xFFu);
}

TEST_F(GpioPortTest, APinCarriesAPeripheralSignalOnlyWhenDigitalHandedOverAndMuxed) {
    constexpr std::uint32_t kPortControl = 0x52C;
    unsigned changes = 0;
    port.routing_changed.connect([&](SimTime) { ++changes; });
    EXPECT_EQ(port.function_problem(1, 1), "PN1 is not a digital pin (bit 1 of GPIO_DIGITAL_ENABLE is 0)");
    set(kDigitalEnable, 0x02);
    EXPECT_EQ(port.function_problem(1, 1),
              "PN1 is not handed to its alternate function (bit 1 of GPIO_ALT_FUNCTION is 0)");
    set(kAltFunction, 0x02);
    EXPECT_EQ(port.function_problem(1, 1), "GPIO_PORT_CONTROL selects function 0 for PN1, not 1");
    set(kPortControl, 0x10);
    EXPECT_EQ(port.function_problem(1, 1), std::nullopt);
    EXPECT_EQ(port.function_problem(1, 2), "GPIO_PORT_CONTROL selects function 1 for PN1, not 2");
    EXPECT_EQ(changes, 3u);
    set(kDirection, 0x02);  // not a routing register
    EXPECT_EQ(changes, 3u);
    EXPECT_THROW(port.function_problem(8, 1), std::out_of_range);
}

TEST_F(GpioPortTest, ReservedOffsetsReadZeroTakeNoWriteAndAreNotedAsMisuse) {
    for (const std::uint32_t offset : {0x424u, 0x4FCu, 0x54Cu, 0x800u, 0xFC8u}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(port.read(offset, 0ns), 0u);
        EXPECT_TRUE(port.write(offset, 0xFF, 0ns));
        EXPECT_EQ(port.read(offset, 0ns), 0u);
        EXPECT_EQ(port.register_name(offset), "");
    }
    ASSERT_EQ(port.log().notes().size(), 10u);
    EXPECT_EQ(port.log().notes()[0].kind, sim::GuestEventKind::Misuse);
    EXPECT_EQ(port.log().notes()[0].message, "read of the reserved offset 0x424 (reads 0, takes no write)");
}

TEST(GpioPortIdentity, NamesPortsAndRejectsWhatDoesNotExist) {
    const GpioPort port{'A'};
    EXPECT_EQ(port.name(), "GPIOA");
    EXPECT_EQ(port.letter(), 'A');
    EXPECT_THROW(port.pin_level(8), std::out_of_range);
    for (const char letter : {'I', 'O', 'R', 'a'}) {
        EXPECT_THROW((GpioPort{letter}), std::invalid_argument) << letter;
    }
}

}  // namespace
