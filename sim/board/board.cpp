#include "board/board.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <fmt/format.h>


namespace sim {

namespace {

AddressSpan span_of(const BoardDescription& board, std::string_view name)
{
    const MemoryDescription* memory = board.memory_named(name);
    return {memory->range.base, memory->range.size};
}

}  // namespace

// The memories the description places; the registers answer in the
// peripheral bit-band region, as the architecture has it.
MemoryLayout memory_layout_of(const BoardDescription& board)
{
    MemoryLayout layout{span_of(board, "flash"), span_of(board, "ROM"), span_of(board, "SRAM"),
                        {architecture::kPeripheralBitBandRegion, architecture::kBitBandRegionSize}};
    // Our ROM stand-in's table of function groups follows its first 16 bytes.
    layout.rom_table = layout.rom.base + 0x10;
    layout.flash_prefetch = {board.flash_prefetch.buffers, board.flash_prefetch.line_bytes};
    return layout;
}

std::vector<LoadRegion> image_regions(const MemoryLayout& layout)
{
    return {{layout.flash.base, layout.flash.size, "flash"}, {layout.sram.base, layout.sram.size, "SRAM"}};
}

const BoardDescription& board_or_builtin(const std::shared_ptr<const BoardDescription>& board)
{
    return board ? *board : builtin_board();
}

namespace {

// What system control knows of the board's blocks: which it has (their
// presence bits), and what to say of the others.
SystemControl::Config with_presence(SystemControl::Config config, const BoardDescription& board)
{
    config.present.clear();
    config.lacking.clear();
    for (const BlockDescription& block : board.blocks) {
        if (!block.gate) continue;
        if (block.support == BlockSupport::Modelled || block.support == BlockSupport::Stubbed) {
            config.present.push_back(*block.gate);
        } else {
            config.lacking.push_back({*block.gate, block.name, block.support == BlockSupport::Absent
                                                       ? fmt::format("{} is not on this part", block.name)
                                                       : fmt::format("{} at 0x{:08X} is not modelled", block.name,
                                                                     block.base())});
        }
    }
    // The board's crystal, unless the caller chose another one.
    if (board.main_crystal_hz != 0 && config.clock.crystal_hz == ClockControl::Config{}.crystal_hz)
        config.clock.crystal_hz = board.main_crystal_hz;
    return config;
}

std::shared_ptr<const BoardDescription> or_builtin(std::shared_ptr<const BoardDescription> description)
{
    if (description) return description;
    return std::shared_ptr<const BoardDescription>(&builtin_board(), [](const BoardDescription*) {});
}

bool in_window(const AddressSpan& window, const BlockRange& range)
{
    return window.contains(range.base) && range.size <= window.end() - range.base;
}

}  // namespace

Board::Board(const BoardConfig& config, GuestLog& log)
    : description_(or_builtin(config.description)),
      layout_(memory_layout_of(*description_)),
      system_control_(with_presence(config.system_control, *description_)),
      hibernation_(config.hibernation),
      bus_(layout_.peripherals, system_control_)
{
    watchdog_config_ = config.watchdog;
    build();
    wire_line_pins();
    wire_bus_pins();
    wire_ccp_pins();
    wire_timer_chain();
    wire_analog_pins();
    for (const Block& block : blocks_) block.model->attach_log(log);
    i2c_chips_.build(*description_, [this](const std::string& bus) -> I2c& { return i2c(std::stoul(bus.substr(3))); },
                     log);
    for (const auto& [owner, page] : shared_pages_) page->attach_log(log);
    if (flash_controller_ && eeprom_) {
        flash_controller_->connect_eeprom([this] { return eeprom_->completion_raised(); },
                                          [this] { eeprom_->clear_completion(); });
    }
    if (flash_controller_) flash_controller_->system_registers().attach_log(log);
    spi_chips_.build(
        *description_, [this](std::string_view bus) -> Ssi& { return ssi(std::stoul(std::string(bus.substr(3)))); },
        [this](char letter) -> GpioPort& { return gpio(letter); }, log);
    spi_chips_.follow_chip_selects(SimTime{0});
    system_control_.clock().attach_log(log);
    ClockControl& clock = system_control_.clock();
    clock.clock_changed.connect([this](std::uint32_t, SimTime at) { publish_system_clock(at); });
    system_control_.block_reset.connect([this](PeripheralId id, SimTime at) { reset_block(id, at); });
    clock.alternate_clock_changed.connect([this](std::uint32_t hz, SimTime at) {
        for (auto& timer : timers_) timer->set_alternate_clock(hz, at);
    });
}

// Each block on the part gets its model, or a stand-in that names it, at its
// first range. A further range inside another block's page (the flash
// controller's BOOTCFG in system control's page) is lent to the block that
// has registers there, where it has; else it stays the page owner's.
void Board::build()
{
    std::vector<std::pair<const BlockDescription*, Peripheral*>> models;
    for (const BlockDescription& block : description_->blocks) {
        if (!block.on_part() || !in_window(layout_.peripherals, block.ranges.front())) continue;
        models.emplace_back(&block, make_model(block));
    }
    for (const auto& [block, model] : models) lend_ranges(*block, models);
    for (const auto& [block_ptr, model_ptr] : models) {
        const BlockDescription& block = *block_ptr;
        Peripheral* model = model_ptr;
        const bool gated = block.support != BlockSupport::Unmodelled;
        const std::optional<PeripheralId> gate = gated ? block.gate : std::nullopt;
        const auto shared = shared_pages_.find(model);
        bus_.attach(shared == shared_pages_.end() ? *model : *shared->second, block.base(), gate);
        const std::optional<unsigned> interrupt =
            block.interrupts.empty() ? std::nullopt : std::optional<unsigned>(block.interrupts.front());
        blocks_.push_back({model, block.base(), gate, interrupt});
        if (block.support == BlockSupport::Modelled) connect_interrupts(block, *model);
    }
    for (const CoreUnits::Placed& unit : core_units_.placed()) {
        bus_.attach(*unit.unit, unit.base);
        blocks_.push_back({unit.unit, unit.base, std::nullopt, std::nullopt});
    }
    bus_.attach(scs_, architecture::kSystemControlSpaceBase);
    blocks_.push_back({&scs_, architecture::kSystemControlSpaceBase, std::nullopt, std::nullopt});
}

// The ranges of a block past its first that lie in another block's page.
void Board::lend_ranges(const BlockDescription& block,
                        const std::vector<std::pair<const BlockDescription*, Peripheral*>>& models)
{
    Peripheral* guest = block.compatible == "boardsim,tm4c129-flash-controller" && flash_controller_
                            ? &flash_controller_->system_registers()
                            : nullptr;
    if (!guest) return;
    for (std::size_t i = 1; i < block.ranges.size(); ++i) {
        const BlockRange& range = block.ranges[i];
        for (const auto& [owner, model] : models) {
            if (owner == &block || !owner->ranges.front().contains(range.base)) continue;
            auto& page = shared_pages_[model];
            if (!page) page = std::make_unique<SharedPage>(*model);
            page->lend(range.base - owner->base(), range.size, *guest);
        }
    }
}

// A timer drives its A and B lines; the other models one line each (a
// port's summary line where it has one per pin).
void Board::connect_interrupts(const BlockDescription& block, Peripheral& model)
{
    const std::size_t outputs = block.compatible == "boardsim,tm4c129-timer" ? 2
                                : block.compatible == "boardsim,tm4c129-adc" ? Adc::kSequencers
                                                                             : 1;
    for (std::size_t output = 0; output < std::min(outputs, block.interrupts.size()); ++output)
        connect_interrupt(block.interrupts[output], {&model, static_cast<unsigned>(output)});
}

Peripheral* Board::make_model(const BlockDescription& block)
{
    if (block.support != BlockSupport::Modelled) {
        const auto guise = block.support == BlockSupport::Stubbed ? UnmodelledBlock::Guise::Stub
                                                                  : UnmodelledBlock::Guise::NotModelled;
        stand_ins_.push_back(std::make_unique<UnmodelledBlock>(block.name, block.base(), 0x1000, guise));
        return stand_ins_.back().get();
    }
    if (block.compatible == "boardsim,tm4c129-gpio") {
        gpios_.push_back(std::make_unique<GpioPort>(block.name.back()));
        gpio_gates_.push_back(block.gate);
        return gpios_.back().get();
    }
    if (block.compatible == "boardsim,tm4c129-uart") {
        const unsigned index = static_cast<unsigned>(std::stoul(block.name.substr(4)));
        if (index != uarts_.size())
            throw BoardError(fmt::format("{}: the UARTs must be numbered from 0 in address order ({} comes after "
                                         "UART{})", description_->origin, block.name, uarts_.size() - 1));
        uarts_.push_back(std::make_unique<Uart>(index, system_control_.system_clock_hz()));
        uart_gates_.push_back(block.gate);
        return uarts_.back().get();
    }
    if (block.compatible == "boardsim,tm4c129-timer") {
        const unsigned index = static_cast<unsigned>(std::stoul(block.name.substr(5)));
        timers_.push_back(std::make_unique<GeneralPurposeTimer>(index, system_control_.system_clock_hz()));
        timer_gates_.push_back(block.gate);
        return timers_.back().get();
    }
    if (block.compatible == "boardsim,tm4c129-watchdog") {
        const unsigned index = static_cast<unsigned>(std::stoul(block.name.substr(3)));
        watchdogs_.push_back(std::make_unique<Watchdog>(index, system_control_.system_clock_hz(), watchdog_config_));
        return watchdogs_.back().get();
    }
    if (block.compatible == "boardsim,tm4c129-ssi") {
        const unsigned index = static_cast<unsigned>(std::stoul(block.name.substr(3)));
        if (index >= ssis_.size()) ssis_.resize(index + 1);
        ssis_[index] = std::make_unique<Ssi>(index, system_control_.system_clock_hz());
        return ssis_[index].get();
    }
    if (block.compatible == "boardsim,tm4c129-i2c") {
        const unsigned index = static_cast<unsigned>(std::stoul(block.name.substr(3)));
        if (index >= i2cs_.size()) i2cs_.resize(index + 1);
        i2cs_[index] = std::make_unique<I2c>(index, system_control_.system_clock_hz());
        return i2cs_[index].get();
    }
    if (block.compatible == "boardsim,tm4c129-eeprom") {
        eeprom_ = std::make_unique<Eeprom>(Eeprom::Config{});
        return eeprom_.get();
    }
    if (block.compatible == "boardsim,tm4c129-adc") {
        const unsigned index = static_cast<unsigned>(std::stoul(block.name.substr(3)));
        if (index >= adcs_.size()) adcs_.resize(index + 1);
        Adc::Config config;
        config.main_oscillator_hz = description_->main_crystal_hz != 0 ? description_->main_crystal_hz
                                                                       : config.main_oscillator_hz;
        adcs_[index] = std::make_unique<Adc>(index, config);
        return adcs_[index].get();
    }
    if (block.compatible == "boardsim,tm4c129-flash-controller") {
        flash_controller_ = std::make_unique<FlashController>(layout_.sram.size, FlashController::Config{});
        return flash_controller_.get();
    }
    if (block.compatible == "boardsim,tm4c129-hibernation") return &hibernation_;
    return &system_control_;
}

// Blocks that drive the same line share it, as a wired OR.
void Board::connect_interrupt(unsigned interrupt, InterruptSource source)
{
    for (InterruptLine& line : interrupt_lines_) {
        if (line.interrupt == interrupt) {
            line.sources.push_back(source);
            return;
        }
    }
    interrupt_lines_.push_back({interrupt, {source}});
}

// The UART knows its pins only by this question and this notice; it knows
// nothing of the port's registers.
void Board::wire_line_pins()
{
    for (const LinePinDescription& row : description_->line_pins) {
        GpioPort& port = gpio(row.pin.port);
        Uart& line = uart(row.uart);
        Uart::LinePin pin{row.pin.name(), [&port, row] { return port.function_problem(row.pin.pin, row.function); }};
        if (row.transmit) {
            line.connect_tx_pin(std::move(pin));
            port.routing_changed.connect([&line](SimTime now) { line.tx_pin_changed(now); });
        } else {
            // A byte coming in is checked against the pin when its start bit
            // comes: the receiver catches up before the routing changes.
            line.connect_rx_pin(std::move(pin));
            port.routing_changed.connect([&line](SimTime now) { line.advance(now); });
        }
    }
}

// A power-on: the chips on the buses too.
// A bus's lines reach it through their pins, as a UART's do.
void Board::wire_bus_pins()
{
    for (const BusPinDescription& row : description_->bus_pins) {
        if (is_ssi(*description_, row.block)) continue;  // the SSIs' lines are wired with their chips
        const bool data = row.line == "sda";
        I2c& bus = i2c(static_cast<unsigned>(std::stoul(row.block.substr(3))));
        const I2c::BusLine line = i2c_bus_line(gpio(row.pin.port), row);
        bus.connect_line(data, line);
    }
}

bool Board::ccp_routed(const CcpPinDescription& row)
{
    return gpio(row.pin.port).carries_function(row.pin.pin, row.function);
}

// A timer's CCP signal is on every pin the mux gives it: a level change there
// is the timer's capture input, and its PWM output drives the pin.
void Board::wire_ccp_pins()
{
    for (const CcpPinDescription& row : description_->ccp_pins) {
        GpioPort& port = gpio(row.pin.port);
        GeneralPurposeTimer& line = timer(row.timer);
        port.levels_changed.connect([this, &port, &line, row](std::uint8_t changed, SimTime now) {
            if (((changed >> row.pin.pin) & 1U) && ccp_routed(row))
                line.ccp_input(row.ccp, port.pin_level(row.pin.pin), now);
        });
        const auto drive = [this, &port, &line, row](SimTime now) {
            port.drive_by_peripheral(row.pin.pin, ccp_routed(row) ? line.ccp_output(row.ccp) : std::nullopt, now);
        };
        line.output_changed.connect([drive, row](unsigned ccp, bool, SimTime at) {
            if (ccp == row.ccp) drive(at);
        });
        port.routing_changed.connect(drive);
    }
}

// The pads of the analog inputs AIN0-AIN19, the same on both converters.
void Board::wire_analog_pins()
{
    static constexpr std::array<std::pair<char, unsigned>, Adc::kChannels> kAnalogPins = {{
        {'E', 3}, {'E', 2}, {'E', 1}, {'E', 0}, {'D', 7}, {'D', 6}, {'D', 5}, {'D', 4}, {'E', 5}, {'E', 4},
        {'B', 4}, {'B', 5}, {'D', 3}, {'D', 2}, {'D', 1}, {'D', 0}, {'K', 0}, {'K', 1}, {'K', 2}, {'K', 3},
    }};
    for (auto& converter : adcs_) {
        if (!converter) continue;
        converter->connect_pin_check([this](unsigned channel) -> std::optional<std::string> {
            const auto [port, pin] = kAnalogPins.at(channel);
            return gpio(port).analog_problem(pin);
        });
    }
}

Adc& Board::adc(unsigned index)
{
    if (index >= adcs_.size() || !adcs_[index]) throw std::out_of_range(fmt::format("the board has no ADC{}", index));
    return *adcs_[index];
}

// Wait-on-trigger: each timer block's last timer triggers the next block's A.
void Board::wire_timer_chain()
{
    for (std::size_t index = 0; index + 1 < timers_.size(); ++index) {
        GeneralPurposeTimer& next = *timers_[index + 1];
        timers_[index]->chain_timeout.connect([&next](SimTime at) { next.chain_trigger(at); });
    }
}

// A PWM edge on a pin that carries it, and a time-out a waiting timer of the
// next block starts on, come at their cycles.
std::optional<SimTime> Board::next_timer_change(SimTime now)
{
    std::optional<SimTime> next;
    const auto earliest = [&](std::optional<SimTime> at) {
        if (at && (!next || *at < *next)) next = at;
    };
    // Most programs make no PWM at all: then the pin table is not walked.
    const bool any_pwm = std::any_of(timers_.begin(), timers_.end(), [](const auto& t) { return t->making_pwm(); });
    if (any_pwm) {
        for (const CcpPinDescription& row : description_->ccp_pins) {
            // (The timer first: most are not making a waveform.)
            const auto edge = timer(row.timer).next_output_edge(row.ccp, now);
            if (edge && ccp_routed(row)) earliest(edge);
        }
    }
    for (std::size_t index = 0; index + 1 < timers_.size(); ++index) {
        if (timers_[index + 1]->waits_on_previous()) earliest(timers_[index]->next_chain_timeout(now));
    }
    return next;
}

void Board::reset()
{
    for (const Block& block : blocks_) block.model->reset();
    i2c_chips_.power_on();
    spi_chips_.power_on();
    next_drive_ = 0;
    publish_system_clock(SimTime{0});
}

// A block's software reset: what it had on its way up to now is out first.
void Board::reset_block(PeripheralId id, SimTime at)
{
    for (const Block& block : blocks_) {
        if (!block.gate || block.gate->class_offset != id.class_offset || block.gate->bit != id.bit) continue;
        block.model->advance(at);
        block.model->reset();
    }
    spi_chips_.follow_chip_selects(at);
    publish_system_clock(at);
}

void Board::on_system_clock(std::function<void(std::uint32_t)> follower)
{
    clock_followers_.push_back(std::move(follower));
}

// The UARTs and timers take their clock from the system clock; so does the
// core's time base.
void Board::publish_system_clock(SimTime at)
{
    const std::uint32_t hz = system_control_.system_clock_hz();
    for (auto& uart : uarts_) uart->set_system_clock(hz);
    for (auto& bus : i2cs_) {
        if (bus) bus->set_system_clock(hz);
    }
    for (auto& bus : ssis_) {
        if (bus) bus->set_system_clock(hz);
    }
    for (auto& timer : timers_) timer->set_system_clock(hz, at);
    for (auto& watchdog : watchdogs_) watchdog->set_system_clock(hz, at);
    for (const auto& follower : clock_followers_) follower(hz);
}

Uart& Board::uart(unsigned index)
{
    if (index >= uarts_.size()) throw std::out_of_range(fmt::format("the board has no UART{}", index));
    return *uarts_[index];
}

// A system reset resets every block but the hibernation module, which has
// power of its own, and the core's debug units; the reset causes gain the
// one of this reset.
void Board::system_reset(std::uint32_t cause, SimTime at)
{
    std::vector<const Peripheral*> kept{&hibernation_};
    for (const CoreUnits::Placed& unit : core_units_.placed())
        if (unit.debug_domain) kept.push_back(unit.unit);
    for (const Block& block : blocks_) {
        if (block.model == &system_control_) system_control_.system_reset(cause);
        else if (std::find(kept.begin(), kept.end(), block.model) == kept.end()) block.model->reset();
    }
    spi_chips_.follow_chip_selects(at);
    publish_system_clock(at);
}

void Board::wake_from_hibernation(std::uint32_t cause, SimTime at)
{
    for (const Block& block : blocks_) {
        if (block.model == &system_control_) system_control_.power_on_reset(cause);
        else if (block.model != &hibernation_) block.model->reset();
    }
    publish_system_clock(at);
}

void Board::schedule_drive(PinDrive drive)
{
    if (drive.port != kWakePin) gpio(drive.port).pin_level(drive.pin);  // checks the pin
    const auto later = std::upper_bound(drives_.begin(), drives_.end(), drive.at,
                                        [](SimTime at, const PinDrive& other) { return at < other.at; });
    const auto index = static_cast<std::size_t>(later - drives_.begin());
    drives_.insert(later, std::move(drive));
    if (index < next_drive_) ++next_drive_;
}

std::optional<SimTime> Board::next_scheduled(SimTime now)
{
    std::optional<SimTime> next = next_timer_change(now);
    if (const auto wake = hibernation_.next_wake(now); wake && (!next || *wake < *next)) next = wake;
    const auto failure = system_control_.clock().next_main_osc_failure(now);
    if (failure && (!next || *failure < *next)) next = failure;
    if (next_drive_ < drives_.size() && (!next || drives_[next_drive_].at < *next)) next = drives_[next_drive_].at;
    for (const auto& watchdog : watchdogs_) {
        for (const auto at : {watchdog->next_reset(now), watchdog->next_nmi(now)}) {
            if (at && (!next || *at < *next)) next = at;
        }
    }
    if (const auto at = eeprom_ ? eeprom_->next_power_loss() : std::nullopt; at && (!next || *at < *next)) next = at;
    return next;
}

void Board::core_sleeps(bool asleep, bool deep, SimTime now)
{
    const auto held = [&](const std::optional<PeripheralId>& gate) {
        return asleep && gate && !system_control_.sleep_gate_on(*gate, deep);
    };
    // Each kind beside its gates, found when the board was made: a sleep comes
    // with every tick of an idle program, too often to look the blocks up.
    for (std::size_t index = 0; index < timers_.size(); ++index) timers_[index]->hold_clock(held(timer_gates_[index]), now);
    for (std::size_t index = 0; index < gpios_.size(); ++index) gpios_[index]->hold_clock(held(gpio_gates_[index]), now);
    for (std::size_t index = 0; index < uarts_.size(); ++index) uarts_[index]->hold_clock(held(uart_gates_[index]), now);
}

// A level from outside meets the program's own output: the drive is refused.
void Board::apply_drives(SimTime now)
{
    for (; next_drive_ < drives_.size() && drives_[next_drive_].at <= now; ++next_drive_) {
        const PinDrive& drive = drives_[next_drive_];
        if (drive.port == kWakePin) {
            hibernation_.drive_wake_pin(drive.level.value_or(true), now);
            continue;
        }
        GpioPort& port = gpio(drive.port);
        if (drive.level && port.drives_output(drive.pin)) {
            drive_refused.emit(fmt::format("{}: P{}{} is an output of the program at {}: not driven", drive.origin,
                                           drive.port, drive.pin, format_short_time(now)));
            continue;
        }
        port.drive_input(drive.pin, drive.level, now);
    }
}

std::optional<Board::ResetRequest> Board::take_due(SimTime now)
{
    for (auto& line : timers_) line->advance(now);
    apply_drives(now);
    // Power lost in an EEPROM write: the board comes up again as at power-on.
    if (const auto at = eeprom_ ? eeprom_->take_power_loss(now) : std::nullopt)
        return ResetRequest{*at, SystemControl::kResetPowerOn, "power loss during an EEPROM write"};
    if (const auto failure = system_control_.clock().take_main_osc_failure(now); failure && failure->resets)
        return ResetRequest{failure->at, SystemControl::kResetMainOscFailure, "main oscillator failure"};
    if (const auto at = hibernation_.take_hibernate_request())
        return ResetRequest{*at, 0, "hibernation", ResetRequest::Kind::Hibernate};
    if (const auto wake = hibernation_.take_wake(now))
        return ResetRequest{wake->at, SystemControl::kResetHibernation, wake->by, ResetRequest::Kind::Wake};
    for (const auto& watchdog : watchdogs_) {
        if (const auto at = watchdog->take_reset_request()) {
            const bool first = watchdog->index() == 0;
            return ResetRequest{*at, first ? SystemControl::kResetWatchdog0 : SystemControl::kResetWatchdog1,
                                fmt::format("watchdog {}", watchdog->index())};
        }
    }
    return std::nullopt;
}

std::uint32_t Board::base_of(const Peripheral& model) const
{
    for (const Block& block : blocks_) {
        if (block.model == &model) return block.base;
    }
    throw std::out_of_range(fmt::format("{} is not a block of the board", model.name()));
}

Eeprom& Board::eeprom()
{
    if (!eeprom_) throw std::out_of_range("the board has no EEPROM");
    return *eeprom_;
}

FlashController& Board::flash_controller()
{
    if (!flash_controller_) throw std::out_of_range("the board has no flash controller");
    return *flash_controller_;
}

bool Board::take_nmi()
{
    bool raised = false;
    for (const auto& watchdog : watchdogs_) raised = watchdog->take_nmi() || raised;
    return raised;
}

Watchdog& Board::watchdog(unsigned index)
{
    if (index >= watchdogs_.size()) throw std::out_of_range(fmt::format("the board has no WDT{}", index));
    return *watchdogs_[index];
}

GeneralPurposeTimer& Board::timer(unsigned index)
{
    if (index >= timers_.size()) throw std::out_of_range(fmt::format("the board has no TIMER{}", index));
    return *timers_[index];
}

Ssi& Board::ssi(unsigned index)
{
    if (index >= ssis_.size() || !ssis_[index]) throw std::out_of_range(fmt::format("the board has no SSI{}", index));
    return *ssis_[index];
}

I2c& Board::i2c(unsigned index)
{
    if (index >= i2cs_.size() || !i2cs_[index]) throw std::out_of_range(fmt::format("the board has no I2C{}", index));
    return *i2cs_[index];
}

GpioPort& Board::gpio(char letter)
{
    for (auto& port : gpios_) {
        if (port->letter() == letter) return *port;
    }
    throw std::out_of_range(fmt::format("the board has no GPIO port {}", letter));
}

}  // namespace sim
