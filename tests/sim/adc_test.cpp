// The ADC model: conversion timing, FIFOs, interrupts and misuse at the
// registers, and a test image that reads the temperature sensor and a channel.
#include "peripherals/adc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "harness/board_inputs.hpp"
#include "harness/harness.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kActss = 0x000, kRis = 0x004, kIm = 0x008, kIsc = 0x00C, kOstat = 0x010, kEmux = 0x014,
                        kUstat = 0x018, kPssi = 0x028, kSac = 0x030, kSsmux3 = 0x0A0, kSsctl3 = 0x0A4,
                        kSsfifo3 = 0x0A8, kSsfstat3 = 0x0AC, kSsctl1 = 0x064, kSsfifo1 = 0x068, kCc = 0xFC8;
constexpr std::uint32_t kSs3 = 1u << 3, kEnd = 1u << 1, kIe = 1u << 2, kTs = 1u << 3;
constexpr std::uint32_t kPllDiv15 = 14u << 4;  // 480 MHz / 15 = 32 MHz

bool logged(const Adc& adc, const std::string& part)
{
    for (const GuestNote& note : adc.log().notes())
        if (note.message.find(part) != std::string::npos) return true;
    return false;
}

// Sequencer 3 set to sample the temperature sensor with an interrupt, on 32 MHz.
void set_up_sequencer3(Adc& adc, std::uint32_t control = kTs | kIe | kEnd)
{
    adc.reset();
    adc.write(kCc, kPllDiv15, SimTime{0});
    adc.write(kSsctl3, control, SimTime{0});
    adc.write(kIm, kSs3, SimTime{0});
    adc.write(kActss, kSs3, SimTime{0});
}

// 16 ADC clocks a sample, 2^AVG samples a step, at the clock ADCCC gives.
TEST(Adc, ConversionTakesSixteenAdcClocksTimesTheAveraging)
{
    const struct {
        std::uint32_t clock_config;
        std::uint32_t averaging;
        SimTime takes;
    } kCases[] = {
        {kPllDiv15, 0, 500ns},  // 2 Msps
        {kPllDiv15, 2, 2us},
        {1, 0, 1us},            // ALTCLK, the 16 MHz PIOSC
        {1, 6, 64us},
    };
    Adc adc(0, {});
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.takes.count());
        set_up_sequencer3(adc);
        adc.write(kCc, c.clock_config, SimTime{0});
        adc.write(kSac, c.averaging, SimTime{0});
        const SimTime start{1'000'000};
        adc.write(kPssi, kSs3, start);
        EXPECT_EQ(adc.next_event(start), start + c.takes);
        adc.advance(start + c.takes - SimTime{1});
        EXPECT_FALSE(adc.interrupt_asserted(3));
        EXPECT_EQ(*adc.read(kActss, start + c.takes - SimTime{1}) & (1u << 16), 1u << 16) << "busy";
        adc.advance(start + c.takes);
        EXPECT_TRUE(adc.interrupt_asserted(3));
        EXPECT_FALSE(adc.interrupt_asserted(0)) << "each sequencer has its own line";
        EXPECT_EQ(*adc.read(kActss, start + c.takes), kSs3) << "no longer busy";
    }
}

// The sensor's voltage at a temperature is the datasheet's line: read back
// through TEMP = 147.5 - 75 * VREF * code / 4096, within one code's step.
TEST(Adc, TemperatureSensorFollowsTheDatasheetFormula)
{
    Adc adc(0, {});
    for (const double celsius : {-40.0, 0.0, 25.0, 85.0, 125.0}) {
        set_up_sequencer3(adc);
        adc.set_celsius(celsius, SimTime{0});
        adc.write(kPssi, kSs3, SimTime{0});
        const std::uint32_t code = *adc.read(kSsfifo3, 1us);
        EXPECT_NEAR(147.5 - 75.0 * 3.3 * code / 4096.0, celsius, 75.0 * 3.3 / 4096.0) << celsius;
    }
    EXPECT_THROW(adc.set_celsius(130, SimTime{0}), std::invalid_argument);
}

// The always trigger converts back to back: the one-deep FIFO of sequencer 3
// fills, then overflows; an empty FIFO read underflows and is noted.
TEST(Adc, AlwaysTriggerOverflowsAndEmptyReadUnderflows)
{
    Adc adc(0, {});
    set_up_sequencer3(adc);
    EXPECT_EQ(*adc.read(kSsfifo3, SimTime{0}), 0u);
    EXPECT_EQ(*adc.read(kUstat, SimTime{0}), kSs3);
    EXPECT_TRUE(logged(adc, "read of ADCSSFIFO3 while it is empty"));
    EXPECT_EQ(*adc.read(kSsfstat3, SimTime{0}), 1u << 8) << "empty";

    adc.write(kActss, 0, SimTime{0});
    adc.write(kEmux, 0xFu << 12, SimTime{0});
    adc.write(kActss, kSs3, SimTime{0});
    adc.advance(SimTime{0} + 500ns);
    EXPECT_EQ(*adc.read(kSsfstat3, 500ns), (1u << 12) | (1u << 4)) << "full with one";
    EXPECT_EQ(*adc.read(kOstat, 500ns), 0u);
    adc.advance(SimTime{0} + 1us);
    EXPECT_EQ(*adc.read(kOstat, 1us), kSs3);
    adc.write(kOstat, kSs3, 1us);
    EXPECT_EQ(*adc.read(kOstat, 1us), 0u);
}

// Sequencer 1 takes four results; the interrupt comes at the step with IE.
TEST(Adc, SequenceOfStepsFillsTheFifoInOrder)
{
    Adc adc(0, {});
    adc.write(kCc, kPllDiv15, SimTime{0});
    adc.set_input(0, 0.0, SimTime{0});
    adc.set_input(1, 3.3, SimTime{0});
    adc.write(0x040 + 0x20, 0x0101, SimTime{0});                        // AIN1, AIN0, AIN1, AIN0
    adc.write(kSsctl1, (kIe | kEnd) << 12, SimTime{0});
    adc.write(kIm, 1u << 1, SimTime{0});
    adc.write(kActss, 1u << 1, SimTime{0});
    adc.write(kPssi, 1u << 1, SimTime{0});
    adc.advance(SimTime{0} + 1500ns);
    EXPECT_FALSE(adc.interrupt_asserted(1));
    adc.advance(SimTime{0} + 2us);
    EXPECT_TRUE(adc.interrupt_asserted(1));
    for (const std::uint32_t code : {4095u, 0u, 4095u, 0u}) EXPECT_EQ(*adc.read(kSsfifo1, 2us), code);
    adc.write(kIsc, 1u << 1, 2us);
    EXPECT_FALSE(adc.interrupt_asserted(1));
    EXPECT_EQ(*adc.read(kRis, 2us), 0u);
}

// Misuse is caught and named: configuring an enabled sequencer, a sequence
// with no END, a processor trigger for a disabled one, a pin not in analog
// mode (the sample reads 0), a timer trigger (not modelled).
TEST(Adc, MisuseIsNamedInTheGuestLog)
{
    Adc adc(0, {});
    set_up_sequencer3(adc, kIe);
    adc.write(kSsmux3, 2, SimTime{0});
    EXPECT_TRUE(logged(adc, "sequencer 3 is configured (its steps) while ADCACTSS enables it"));
    adc.write(kPssi, kSs3, SimTime{0});
    adc.advance(SimTime{0} + 1us);
    EXPECT_TRUE(logged(adc, "sequencer 3 has no END bit in ADCSSCTL3"));
    adc.write(kPssi, 1u << 2, 1us);
    EXPECT_TRUE(logged(adc, "ADCPSSI starts sequencer 2, which ADCACTSS has not enabled"));
    adc.write(kEmux, 0x5, 1us);
    EXPECT_TRUE(logged(adc, "trigger 0x5 (a timer)"));
    adc.write(kCc, 0, 1us);
    EXPECT_TRUE(logged(adc, "ADC clock of 480000000 Hz"));

    set_up_sequencer3(adc, kIe | kEnd);
    adc.set_input(0, 1.65, SimTime{0});
    adc.connect_pin_check([](unsigned) { return std::optional<std::string>("PE3 is not in analog mode"); });
    adc.write(kPssi, kSs3, SimTime{0});
    EXPECT_EQ(*adc.read(kSsfifo3, 1us), 0u);
    EXPECT_TRUE(logged(adc, "AIN0 is sampled while PE3 is not in analog mode"));
    EXPECT_THROW(adc.set_input(20, 1.0, SimTime{0}), std::invalid_argument);
    EXPECT_THROW(adc.set_input(0, 3.4, SimTime{0}), std::invalid_argument);
}

// ---- The test image -------------------------------------------------------------------

std::filesystem::path image(const std::string& name)
{
    return std::filesystem::path(INTERRUPT_IMAGES_DIR) / (name + ".elf");
}

MachineConfig mode(bool fast) { return fast ? MachineConfig{.fast_delay = true, .skip_polls = true} : MachineConfig{}; }

struct AdcRun {
    std::uint32_t temperature_code = 0;
    std::uint32_t ain0_code = 0;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    SimTime now{0};
};

AdcRun run_adc_image(bool fast)
{
    Harness h(image("adc_sensor"), mode(fast));
    for (const char* input : {"0s adc0.celsius=30", "0s adc0.ain0=1650mV"})
        schedule_input(h.machine(), parse_input_event(input), "test");
    h.run_for(5ms);
    EXPECT_EQ(h.read32("g_ui32Done"), 1u);
    EXPECT_TRUE(h.machine().guest_log().notes().empty()) << h.machine().guest_log().notes().front().message;
    return {h.read32("g_ui32TemperatureCode"), h.read32("g_ui32Ain0Code"), h.machine().cycles(),
            h.machine().instructions(), h.machine().now()};
}

// The image's codes: the sensor's at 30 degC and AIN0's at half the
// reference, alike in both ways of counting, to the cycle.
TEST(AdcImage, ReadsTheTemperatureSensorAndAChannelInBothModes)
{
    const AdcRun every = run_adc_image(false);
    const AdcRun fast = run_adc_image(true);
    EXPECT_NEAR(147.5 - 75.0 * 3.3 * every.temperature_code / 4096.0, 30.0, 0.07);
    EXPECT_EQ(every.ain0_code, 2048u);
    EXPECT_EQ(fast.temperature_code, every.temperature_code);
    EXPECT_EQ(fast.ain0_code, every.ain0_code);
    EXPECT_EQ(fast.cycles, every.cycles);
    EXPECT_EQ(fast.now, every.now);
}

}  // namespace
}  // namespace sim
