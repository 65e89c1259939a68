// An analog-to-digital converter (ADC0, ADC1): a 12-bit converter shared by
// four sample sequencers of 8, 4, 4 and 1 steps, each with its own result
// FIFO of that depth and its own end-of-sequence interrupt. A sequencer
// starts on its trigger (the processor's ADCPSSI, or always); the converter
// runs one sequence at a time, the pending one of highest priority first.
// Register by register see adc.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/register_table.hpp"

namespace sim {

class Adc final : public RegisterModel<Adc> {
public:
    static constexpr unsigned kSequencers = 4;
    static constexpr unsigned kChannels = 20;
    static constexpr std::array<unsigned, kSequencers> kDepth = {8, 4, 4, 1};
    static constexpr std::uint32_t kActiveSampleSequencer = 0x000;
    static constexpr std::uint32_t kRawIntStatus = 0x004;
    static constexpr std::uint32_t kIntMask = 0x008;
    static constexpr std::uint32_t kIntStatusClear = 0x00C;
    static constexpr std::uint32_t kOverflowStatus = 0x010;
    static constexpr std::uint32_t kEventMux = 0x014;
    static constexpr std::uint32_t kUnderflowStatus = 0x018;
    static constexpr std::uint32_t kPriority = 0x020;
    static constexpr std::uint32_t kProcessorTrigger = 0x028;
    static constexpr std::uint32_t kAveraging = 0x030;
    static constexpr std::uint32_t kControl = 0x038;
    // A sequencer's registers, at kSequencerBase + n * kSequencerStride.
    static constexpr std::uint32_t kSequencerBase = 0x040;
    static constexpr std::uint32_t kSequencerStride = 0x20;
    static constexpr std::uint32_t kMux = 0x00, kStepControl = 0x04, kFifo = 0x08, kFifoStatus = 0x0C,
                                   kExtendedMux = 0x18, kHoldWidth = 0x1C;
    static constexpr std::uint32_t kPeripheralProperties = 0xFC0;
    static constexpr std::uint32_t kPeripheralConfig = 0xFC4;
    static constexpr std::uint32_t kClockConfig = 0xFC8;

    // The converter's reference and its clock sources.
    struct Config {
        double reference_volts = 3.3;          // VDDA: VREFP - VREFN
        std::uint32_t pll_vco_hz = 480'000'000;  // ADCCC source 0, before CLKDIV
        std::uint32_t alternate_hz = 16'000'000; // ADCCC source 1 (ALTCLK, the PIOSC)
        std::uint32_t main_oscillator_hz = 25'000'000;  // ADCCC source 2
        double celsius = 25.0;                 // the die's temperature at power-on
    };
    // Why channel `channel`'s pin does not reach the converter now (not in
    // analog mode), or nullopt when it does.
    using PinCheck = std::function<std::optional<std::string>(unsigned channel)>;

    Adc(unsigned index, Config config);

    std::string_view name() const override { return name_; }
    void advance(SimTime now) override;
    std::optional<SimTime> next_event(SimTime now) const override;
    // Output n: sequencer n's interrupt.
    bool interrupt_asserted(unsigned output) const override;
    std::string interrupt_output_name(unsigned output) const override;

    void connect_pin_check(PinCheck check) { pin_check_ = std::move(check); }
    // Channel `channel` (AINn) sees `volts` from `at` on; the internal
    // temperature sensor the die's `celsius`. Throw std::invalid_argument for
    // a channel the block lacks or a value it cannot take.
    void set_input(unsigned channel, double volts, SimTime at);
    void set_celsius(double celsius, SimTime at);
    // The code a sample of the temperature sensor gives at `celsius`.
    std::uint32_t temperature_code(double celsius) const;
    // The time one step's sample takes at the present settings.
    SimTime sample_time() const;

private:
    friend class RegisterModel<Adc>;
    static const Register<Adc> kRegisters[];
    struct Point {
        SimTime at;
        double value;
        template <class Fields>
        void fields(Fields& f) { f(at, value); }
    };
    template <class Fields>
    void fields(Fields& f)
    {
        f(fifos_, raw_, pending_, active_, step_, step_done_, present_, inputs_, temperature_, noted_pins_);
    }

    std::uint32_t read_activity(unsigned index, SimTime now);
    std::uint32_t read_raw(unsigned index, SimTime now);
    std::uint32_t read_masked(unsigned index, SimTime now);
    template <unsigned sequencer>
    std::uint32_t read_fifo(unsigned index, SimTime now);
    template <unsigned sequencer>
    std::uint32_t peek_fifo(unsigned index, SimTime now);
    template <unsigned sequencer>
    std::uint32_t read_fifo_status(unsigned index, SimTime now);
    bool write_activity(const RegisterWrite& write, SimTime now);
    bool clear_interrupts(const RegisterWrite& write, SimTime now);
    bool write_event_mux(const RegisterWrite& write, SimTime now);
    bool write_processor_trigger(const RegisterWrite& write, SimTime now);
    template <unsigned sequencer>
    bool write_sequencer_setup(const RegisterWrite& write, SimTime now);
    bool write_clock_config(const RegisterWrite& write, SimTime now);
    std::string element_name(const Register<Adc>& row, unsigned index) const override;
    void on_reset() override;

    bool enabled(unsigned sequencer) const;
    unsigned trigger_of(unsigned sequencer) const;
    std::uint32_t sequencer_register(unsigned sequencer, std::uint32_t which) const;
    std::uint32_t step_control(unsigned sequencer, unsigned step) const;
    std::optional<unsigned> next_sequencer() const;
    void start_next(SimTime at);
    void finish_step(SimTime at);
    std::uint32_t convert(unsigned sequencer, unsigned step, SimTime at);
    double channel_volts(unsigned channel, SimTime at);
    std::uint32_t code_of(double volts) const;
    std::uint32_t adc_clock_hz() const;
    void check_configurable(unsigned sequencer, std::string_view what);

    std::string name_;
    Config config_;
    PinCheck pin_check_;
    std::array<std::vector<std::uint32_t>, kSequencers> fifos_;
    std::uint32_t raw_ = 0;      // ADCRIS bits 3:0
    std::uint32_t pending_ = 0;  // sequencers triggered and not yet started
    int active_ = -1;            // the sequencer converting, or -1
    unsigned step_ = 0;
    SimTime step_done_{0};
    SimTime present_{0};
    std::array<std::vector<Point>, kChannels> inputs_;
    std::vector<Point> temperature_;
    std::uint32_t noted_pins_ = 0;  // channels whose pin was reported once
};

}  // namespace sim
