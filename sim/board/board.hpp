// The board its description gives (board/description.hpp): the board builds a
// model for each block the chip has and boardsim models, a stand-in for each
// block it does not (named in the guest log on every access, or a stub the
// board file asks for), attaches them to the bus behind their clock gates,
// connects their interrupt lines, gives them the one guest log, connects each
// UART line the board brings out to its GPIO pin, and passes a change of the
// system clock on to the blocks that follow it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/description.hpp"
#include "board/i2c_devices.hpp"
#include "board/shared_page.hpp"
#include "board/spi_devices.hpp"
#include "core/bus.hpp"
#include "core/core_units.hpp"
#include "core/guest_log.hpp"
#include "core/interrupt_line.hpp"
#include "core/memory_layout.hpp"
#include "loader/image.hpp"
#include "core/signal.hpp"
#include "core/system_control_space.hpp"
#include "peripherals/eeprom.hpp"
#include "peripherals/adc.hpp"
#include "peripherals/flash_controller.hpp"
#include "peripherals/general_purpose_timer.hpp"
#include "peripherals/watchdog.hpp"
#include "peripherals/gpio.hpp"
#include "peripherals/hibernation.hpp"
#include "peripherals/system_control.hpp"
#include "peripherals/uart.hpp"
#include "peripherals/unmodelled_block.hpp"

namespace sim {

// The address space the description gives: its memories, and the
// peripheral window where its blocks answer.
MemoryLayout memory_layout_of(const BoardDescription& board);
// Where an image may place its bytes on such a board: flash and SRAM.
std::vector<LoadRegion> image_regions(const MemoryLayout& layout);
// The board a configuration names; none: the built-in one.
const BoardDescription& board_or_builtin(const std::shared_ptr<const BoardDescription>& board);

struct BoardConfig {
    SystemControl::Config system_control{};
    Hibernation::Config hibernation{};
    Watchdog::Config watchdog{};
    // The board; none: the built-in one.
    std::shared_ptr<const BoardDescription> description{};
};

class Board {
public:
    // One block of the board: its model, where it answers and which bit of
    // the system-control banks clocks it (and says it is ready).
    struct Block {
        Peripheral* model;
        std::uint32_t base;
        std::optional<PeripheralId> gate;
        std::optional<unsigned> interrupt;
    };
    Board(const BoardConfig& config, GuestLog& log);
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Every block back to its power-on state, and the system clock passed on.
    void reset();

    Bus& bus() { return bus_; }
    const Bus& bus() const { return bus_; }
    const std::vector<Block>& blocks() const { return blocks_; }
    // Where the block whose model is `model` answers (also where it shares
    // its page with another block). Throws std::out_of_range for another model.
    std::uint32_t base_of(const Peripheral& model) const;
    // The interrupt controller's lines that blocks drive, each with its sources.
    const std::vector<InterruptLine>& interrupt_lines() const { return interrupt_lines_; }
    // Where the board's memories and peripheral window lie.
    const MemoryLayout& memory_layout() const { return layout_; }
    // What the board was built from: its blocks, LEDs, buttons and console.
    const BoardDescription& description() const { return *description_; }
    // The UART the console is on (chosen/stdout-path), if the board names one.
    std::optional<unsigned> console_uart() const { return description_->console_uart; }

    SystemControl& system_control() { return system_control_; }
    Hibernation& hibernation() { return hibernation_; }
    SystemControlSpace& system_control_space() { return scs_; }
    CoreUnits& core_units() { return core_units_; }
    Uart& uart(unsigned index);
    unsigned uart_count() const { return static_cast<unsigned>(uarts_.size()); }
    GpioPort& gpio(char letter);
    const std::vector<std::unique_ptr<GpioPort>>& gpio_ports() { return gpios_; }
    const GpioPort& gpio(char letter) const { return const_cast<Board*>(this)->gpio(letter); }
    GeneralPurposeTimer& timer(unsigned index);
    // I2C block `index` (I2C0 ...); the chips on the board's buses by name.
    I2c& i2c(unsigned index);
    // Throws std::out_of_range for a converter the board lacks.
    Adc& adc(unsigned index);
    const I2cDevices& i2c_chips() const { return i2c_chips_; }
    // SSI block `index` (SSI0 ...); the chips on the board's SSI buses by name.
    Ssi& ssi(unsigned index);
    const SpiDevices& spi_chips() const { return spi_chips_; }
    Watchdog& watchdog(unsigned index);
    bool has_flash_controller() const { return flash_controller_ != nullptr; }
    FlashController& flash_controller();
    bool has_eeprom() const { return eeprom_ != nullptr; }
    Eeprom& eeprom();

    // Pins driven from outside at set times (--drive): each drive is kept
    // across resets and comes again after each power-on reset. A drive of
    // a pin the program drives as an output is refused, and drive_refused
    // says so in one line.
    // kWakePin as the port names the hibernation module's WAKE pin (active
    // low; let go, it reads high), which is no GPIO's.
    static constexpr char kWakePin = 'W';
    struct PinDrive {
        char port;
        unsigned pin;
        std::optional<bool> level;  // nullopt: let go
        SimTime at;
        std::string origin;         // "--drive PJ0=0@1s", for the refusal
    };
    void schedule_drive(PinDrive drive);
    // The drives due by `now` put on their pins (a script's drive for now
    // shows at once, before the board runs on).
    void apply_drives(SimTime now);
    Signal<std::string> drive_refused;

    // What the board does by itself at set times: the drives, and resets
    // asked for by the blocks (a watchdog's second time-out). When the next
    // comes; and at `now` the drives due applied and the reset that came by
    // the time the blocks last caught up, with its cause (a
    // SystemControl::kReset bit) and who asked.
    struct ResetRequest {
        enum class Kind { Reset, Hibernate, Wake };
        SimTime at;
        std::uint32_t cause;
        std::string by;
        Kind kind = Kind::Reset;
    };
    std::optional<SimTime> next_scheduled(SimTime now);
    // The core goes to sleep (deeply, with SCR.SLEEPDEEP) or wakes at `now`:
    // a timer, UART or GPIO port whose gate for that sleep is off stops until
    // it wakes (SYSCTL_SLEEP_CLOCK_GATE, SYSCTL_DEEP_SLEEP_CLOCK_GATE), so it
    // cannot wake the core either.
    void core_sleeps(bool asleep, bool deep, SimTime now);
    std::optional<ResetRequest> take_due(SimTime now);
    // Whether a block raised the processor's NMI since the last look (a
    // watchdog set to it); taking clears it.
    bool take_nmi();
    // A system reset: every block but the battery-backed hibernation module
    // back to its reset state at `at`, the reset causes kept and `cause` added.
    void system_reset(std::uint32_t cause, SimTime at);
    // The power comes back after hibernation: every block but the
    // hibernation module from power-on, with `cause` the only reset cause.
    void wake_from_hibernation(std::uint32_t cause, SimTime at);

    // The system clock as the clock tree sets it; followers are called on
    // every change (and at reset).
    void on_system_clock(std::function<void(std::uint32_t hz)> follower);

private:
    void build();
    void reset_block(PeripheralId id, SimTime at);
    Peripheral* make_model(const BlockDescription& block);
    void lend_ranges(const BlockDescription& block,
                     const std::vector<std::pair<const BlockDescription*, Peripheral*>>& models);
    void connect_interrupts(const BlockDescription& block, Peripheral& model);
    void connect_interrupt(unsigned interrupt, InterruptSource source);
    void wire_line_pins();
    void wire_bus_pins();
    void wire_ccp_pins();
    void wire_timer_chain();
    void wire_analog_pins();
    bool ccp_routed(const CcpPinDescription& row);
    std::optional<SimTime> next_timer_change(SimTime now);
    void publish_system_clock(SimTime at);

    std::shared_ptr<const BoardDescription> description_;
    MemoryLayout layout_;
    SystemControl system_control_;
    Hibernation hibernation_;
    SystemControlSpace scs_;
    CoreUnits core_units_;
    std::vector<std::unique_ptr<GpioPort>> gpios_;
    std::vector<std::optional<PeripheralId>> gpio_gates_;  // beside gpios_
    std::vector<std::unique_ptr<Uart>> uarts_;
    std::vector<std::optional<PeripheralId>> uart_gates_;  // beside uarts_
    std::vector<std::unique_ptr<GeneralPurposeTimer>> timers_;
    std::vector<std::optional<PeripheralId>> timer_gates_;  // beside timers_
    Watchdog::Config watchdog_config_;
    std::vector<std::unique_ptr<Watchdog>> watchdogs_;
    std::vector<PinDrive> drives_;  // in time order
    std::size_t next_drive_ = 0;
    std::vector<std::unique_ptr<I2c>> i2cs_;
    std::vector<std::unique_ptr<Adc>> adcs_;
    I2cDevices i2c_chips_;
    std::vector<std::unique_ptr<Ssi>> ssis_;
    SpiDevices spi_chips_;
    std::vector<std::unique_ptr<UnmodelledBlock>> stand_ins_;
    std::unique_ptr<FlashController> flash_controller_;
    std::unique_ptr<Eeprom> eeprom_;
    // Pages another block has registers in, by their owner's model.
    std::map<Peripheral*, std::unique_ptr<SharedPage>> shared_pages_;
    Bus bus_;
    std::vector<Block> blocks_;
    std::vector<InterruptLine> interrupt_lines_;
    std::vector<std::function<void(std::uint32_t)>> clock_followers_;
};

}  // namespace sim
