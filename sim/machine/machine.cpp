#include "machine/machine.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/exceptions.hpp"
#include "core/executed_code.hpp"
#include "core/execution.hpp"
#include "core/delay_loops.hpp"
#include "core/fast_paths.hpp"
#include "core/interrupts.hpp"
#include "core/memory_protection.hpp"
#include "core/register_bridge.hpp"
#include "core/rom_calls.hpp"
#include "core/run_loop.hpp"
#include "core/semihosting.hpp"
#include "core/sram_bit_band.hpp"
#include "core/watchpoints.hpp"
#include "machine/eeprom_file.hpp"
#include "machine/flash_cells.hpp"

namespace sim {

extern const std::uint8_t kRomImage[];
extern const std::size_t kRomImageSize;


namespace {

constexpr std::uint32_t kThumbBit = 1;
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrExceptionMask = 0x1FF;

// Our ROM stand-in goes where the board's ROM is: it is linked for the
// device's ROM address, so a board that puts its ROM elsewhere refuses it.
Image rom_stand_in(const std::shared_ptr<const BoardDescription>& board)
{
    const AddressSpan rom = memory_layout_of(board_or_builtin(board)).rom;
    const LoadRegion regions[] = {{rom.base, rom.size, "ROM"}};
    return Image::from_bytes({kRomImage, kRomImageSize}, "built-in ROM stand-in", regions);
}

unsigned permissions_of(MemoryRegion::Kind kind)
{
    if (kind == MemoryRegion::Kind::Sram) return Cpu::kRead | Cpu::kWrite | Cpu::kExecute;
    return Cpu::kRead | Cpu::kExecute;
}

}  // namespace

// ---- Construction ------------------------------------------------------------------

Machine::Machine(Image firmware, MachineConfig config)
    : firmware_(std::move(firmware)),
      rom_(rom_stand_in(config.board)),
      config_(config),
      board_(std::make_unique<Board>(BoardConfig{config.system_control, config.hibernation, {}, config.board}, guest_log_)),
      regions_(board_->memory_layout().regions()),
      cpu_(std::make_unique<Cpu>()),
      execution_(std::make_unique<Execution>(*cpu_, time_, board_->memory_layout())),
      fast_paths_(std::make_unique<FastPaths>(*cpu_, time_, *execution_, board_->bus(), config.skip_polls)),
      exceptions_(std::make_unique<Exceptions>(*cpu_, time_, *execution_, board_->system_control_space(),
                                               board_->memory_layout().sram)),
      rom_calls_(std::make_unique<RomCalls>(*cpu_, time_, board_->memory_layout())),
      bridge_(std::make_unique<RegisterBridge>(*cpu_, board_->bus(), time_, *execution_, *fast_paths_, *exceptions_)),
      sram_bit_band_(std::make_unique<SramBitBand>(*cpu_)),
      watchpoints_(std::make_unique<Watchpoints>(*cpu_, *execution_, *fast_paths_, board_->bus(), memory_regions())),
      interrupts_(std::make_unique<Interrupts>(board_->system_control_space(), board_->interrupt_lines(), time_)),
      run_loop_(std::make_unique<RunLoop>(*cpu_, time_, *execution_, *exceptions_, *interrupts_, *bridge_, board_->bus(),
                                          board_->system_control_space().nvic(),
                                          [this](StopReason reason, std::string message) {
                                              return make_stop(reason, std::move(message));
                                          }))
{
    guest_log_.set_policy(GuestEventKind::Misuse, config.misuse);
    guest_log_.set_policy(GuestEventKind::Unmodelled, config.unmodelled);
    guest_log_.set_locator([this] { return GuestPlace{board_->bus().pc_in_access().value_or(reg(Reg::PC)), now()}; });

    map_memory();
    fill_sram_at_power_on();
    flash_cells_ = std::make_unique<FlashCells>(*cpu_, *execution_, layout().flash);
    flash_cells_->erase_all();
    bridge_->map(memory_regions());
    cpu_->on_memory_fault([this](const MemoryFault& fault) { exceptions_->raise_memory_fault(fault); });
    cpu_->on_trap([this](CpuTrap trap, std::uint32_t number) {
        if (trap == CpuTrap::Breakpoint && semihosting_ && semihosting_->take_call()) return;
        exceptions_->raise_trap(trap, number);
    });
    execution_->attach(*fast_paths_, *exceptions_, *rom_calls_);

    load(firmware_);
    if (!config.flash_file.empty()) flash_cells_->keep_in(config.flash_file);
    if (board_->has_flash_controller()) board_->flash_controller().connect_array(*flash_cells_);
    if (board_->has_eeprom()) {
        const BlockDescription* eeprom = board_->description().block(board_->eeprom().name());
        const std::filesystem::path file =
            !config.eeprom_file.empty() ? config.eeprom_file : std::filesystem::path(eeprom ? eeprom->file : "");
        if (!file.empty()) eeprom_file_ = std::make_unique<EepromFile>(board_->eeprom(), file);
    }
    load(rom_);
    rom_calls_->find_entries(rom_);
    exceptions_->name_undefined([this](std::uint32_t pc) { return rom_calls_->unprovided_entry(pc); });
    execution_->install(delay_loops_in_flash(), rom_calls_->entry_addresses(), config.fast_delay);
    execution_->set_flash_timing(config.flash_timing);

    board_->on_system_clock([this](std::uint32_t hz) { follow_system_clock(hz); });
    ClockControl& clock = board_->system_control().clock();
    clock.configuration_error.connect([this](const std::string& message) { follow_configuration_error(message); });
    if (config.stop_on_stall)
        board_->system_control().lacking_polled.connect([this](const std::string& what) { follow_lacking_poll(what); });
    clock.flash_wait_states_changed.connect([this](unsigned states) { execution_->set_flash_wait_states(states); });
    board_->system_control_space().interrupt_state_changed.connect([this] { run_loop_->interrupts_changed(); });
    board_->system_control_space().system_reset_requested.connect([this] {
        software_reset_requested_ = true;
        run_loop_->look_at_interrupts_soon();
    });
    bridge_->after_write([this] { run_loop_->look_at_interrupts_soon(); });
    follow_debug_units();
    exceptions_->on_deactivate([this] { interrupts_->sample_lines(); });
    // The board's scheduled changes (pins driven from outside, resets the
    // blocks ask for) come at their cycles, as resets do.
    run_loop_->on_sleep([this](bool asleep, SimTime at) {
        board_->core_sleeps(asleep, board_->system_control_space().sleep_deep(), at);
    });
    run_loop_->set_resets(
        {[this](SimTime at) { return board_->next_scheduled(at); }, [this] { return take_reset_requests(); }});
    reset();
}

Machine::~Machine() = default;

// The engine keeps a record of the code it has translated for each MiB of its
// own memory, in the order the regions are mapped, and every store into a MiB
// that has such a record takes a path several times slower than a store into
// one that has none. Mapped in table order, SRAM would share its MiB with the
// ROM's code; mapped after the ROM and the flash, it shares it with the far
// end of the flash, where no code lies.
void Machine::map_memory()
{
    const auto map_kind = [&](bool rom) {
        for (const MemoryRegion& region : memory_regions()) {
            if (!region.is_memory() || (region.kind == MemoryRegion::Kind::Rom) != rom) continue;
            if (region.kind == MemoryRegion::Kind::SramAlias) {
                const std::uint32_t first_word = std::max(layout().sram.base, architecture::kSramBitBandRegion);
                sram_bit_band_->map({region.base, region.size}, first_word);
            } else {
                cpu_->map_memory(region.base, region.size, permissions_of(region.kind));
            }
        }
    };
    map_kind(true);
    map_kind(false);
}

// SRAM comes up holding no zeros: a program that reads a static its start-up
// did not set, or stack it did not write, sees the pattern, and code run from
// it stops at the first halfword (0xBEEF is a BKPT, 0xDEAD a permanently
// undefined instruction).
void Machine::fill_sram_at_power_on()
{
    const AddressSpan sram = layout().sram;
    std::vector<std::uint32_t> words(sram.size / 4, kSramPowerOnWord);
    cpu_->write(sram.base, words.data(), words.size() * 4);
}

Image Machine::load_firmware(const std::filesystem::path& path, const std::shared_ptr<const BoardDescription>& board)
{
    return Image::load(path, image_regions(memory_layout_of(board_or_builtin(board))));
}

void Machine::load(const Image& image)
{
    for (const Segment& segment : image.segments()) {
        if (!cpu_->write(segment.address, segment.bytes.data(), segment.bytes.size())) {
            throw ImageError(fmt::format("{}: segment at 0x{:08X} could not be placed", image.origin(),
                                         segment.address));
        }
    }
}

std::string Machine::flash_note() const
{
    if (!flash_cells_->from_file()) return {};
    return fmt::format("flash from {}: the image's flash contents are not loaded", config_.flash_file.string());
}

bool Machine::flash_file_failed() const { return flash_cells_->file_failed(); }

std::string Machine::kept_file_failure() const
{
    constexpr const char* kLost = "a change the program made could not be written, so the file is not what it wrote";
    if (flash_file_failed()) return fmt::format("cannot keep the flash in {}: {}", config_.flash_file.string(), kLost);
    if (eeprom_file_ && eeprom_file_->failed())
        return fmt::format("cannot keep the EEPROM in {}: {}", eeprom_file_->path().string(), kLost);
    return {};
}

// The delay loops of the code in flash: the image's, or what a flash file
// that won over it holds.
std::vector<std::uint32_t> Machine::delay_loops_in_flash() const
{
    if (!flash_cells_->from_file()) return find_delay_loops(firmware_, layout().flash);
    Segment cells{layout().flash.base, std::vector<std::uint8_t>(layout().flash.size)};
    flash_cells_->read(0, cells.bytes);
    return find_delay_loops(std::span<const Segment>(&cells, 1), layout().flash);
}

// The cycle counter counts the time base's cycles; the FPB's comparators are
// breakpoints as a debugger's; the DWT's comparators are watchpoints, taken
// by its DebugMonitor handler where DEMCR.MON_EN asks for that, else a stop
// as at a debugger's.
void Machine::follow_debug_units()
{
    CoreUnits& units = board_->core_units();
    units.dwt.count_cycles_of(time_);
    exceptions_->attach_floating_point(units.fp);
    memory_protection_ = std::make_unique<MemoryProtection>(*cpu_, *execution_, *exceptions_, units.mpu);
    exceptions_->before_fault_entry([this] { memory_protection_->undo_refused_store(); });
    units.fpb.breakpoints_changed.connect([this] { follow_program_breakpoints(); });
    units.dwt.watches_changed.connect([this] {
        CoreUnits& units = board_->core_units();
        std::vector<Watchpoints::ProgramWatch> watches;
        for (const auto& w : units.dwt.data_watches()) watches.push_back({w.comparator, w.address, w.length, w.kind});
        watchpoints_->set_program_watches(std::move(watches), [this](unsigned comparator) {
            CoreUnits& units = board_->core_units();
            units.dwt.matched(comparator);
            if (!units.debug.monitor_enabled()) return false;
            board_->system_control_space().nvic().set_pending(Nvic::kDebugMonitor, true);
            run_loop_->interrupts_changed();
            return true;
        });
    });
}

// ---- Followers of the board's clock ---------------------------------------------------

// The clock was switched: re-time the simulation, and the run's budget with
// it (as it would be planned now).
void Machine::follow_system_clock(std::uint32_t hz)
{
    if (hz != 0) board_->system_control_space().set_processor_clock(hz, now());
    if (hz == time_.frequency_hz() || hz == 0) return;
    time_.set_frequency(hz);
    run_loop_->clock_changed();
}

// A set-up the hardware could not run ends the run, whoever made it.
void Machine::follow_configuration_error(const std::string& message)
{
    run_loop_->configuration_error(message);
}

// A read of a ready bit that cannot rise: the run ends where the poll
// provably never does (stall_rule.hpp).
void Machine::follow_lacking_poll(const std::string& waits_for)
{
    StallRule::Registers registers{};
    for (unsigned r = 0; r < registers.size(); ++r) registers[r] = reg(static_cast<Reg>(r));
    // The engine's PC is the block's; the bus knows the instruction.
    registers[static_cast<unsigned>(Reg::PC)] = board_->bus().access_pc();
    if (stall_rule_.repeats(registers, waits_for)) run_loop_->stalled(waits_for);
}

// ---- Reset ---------------------------------------------------------------------------------

void Machine::reset()
{
    ++resets_;
    stall_rule_.forget();
    board_->reset();
    time_.reset(board_->system_control().system_clock_hz());
    rom_calls_->clear();
    if (semihosting_) semihosting_->reset();
    if (call_graph_) call_graph_->reset();
    instructions_before_reset_ = 0;
    reset_history_.clear();
    software_reset_requested_ = false;
    restart_core();
    reset_followers_.call();
}

// A system reset (a watchdog's, or the core's own request): the blocks reset
// but the hibernation module, SRAM keeps what it holds, and simulated time
// goes on.
void Machine::system_reset(std::uint32_t cause, const std::string& by)
{
    reset_history_.push_back(fmt::format("reset by {} at {}", by, format_short_time(now())));
    board_->system_reset(cause, now());
    instructions_before_reset_ += execution_->instructions();
    restart_core();
}

// Resets the core asked for, or a block, since the last look: taken before
// anything else.
bool Machine::take_reset_requests()
{
    if (const auto request = board_->take_due(now())) {
        using Kind = Board::ResetRequest::Kind;
        if (request->kind == Kind::Hibernate) hibernate();
        else if (request->kind == Kind::Wake) wake(request->by);
        else system_reset(request->cause, request->by);
        return true;
    }
    if (board_->take_nmi()) board_->system_control_space().nvic().set_pending(Nvic::kNmi, true);
    if (!std::exchange(software_reset_requested_, false)) return false;
    system_reset(SystemControl::kResetSoftware, "software request (AIRCR SYSRESETREQ)");
    return true;
}

// The processor's power is removed: every block but the hibernation module
// is held at reset and the core in the ROM's loop, asleep with nothing
// enabled, until the wake.
void Machine::hibernate()
{
    reset_history_.push_back(fmt::format("hibernated at {}", format_short_time(now())));
    board_->system_reset(0, now());
    instructions_before_reset_ += execution_->instructions();
    restart_core(rom_.find("RomHibernating"));
}

// The power comes back: SRAM holds what a power-on leaves in it, and the
// core starts from its reset vector.
void Machine::wake(const std::string& by)
{
    reset_history_.push_back(fmt::format("woken from hibernation by {} at {}", by, format_short_time(now())));
    fill_sram_at_power_on();
    board_->wake_from_hibernation(SystemControl::kResetHibernation, now());
    instructions_before_reset_ += execution_->instructions();
    restart_core();
}

// The core from its reset vector, with its registers as at reset.
void Machine::restart_core(std::optional<std::uint32_t> parked)
{
    exceptions_->reset();
    fast_paths_->reset();
    run_loop_->reset();
    for (Reg r : kCoreRegs) cpu_->set_reg(r, 0);
    cpu_->set_reg(Reg::XPSR, kXpsrThumb);
    // Thread mode first, so that CONTROL 0 selects the main stack, which the
    // SP write below then sets.
    for (std::size_t r = static_cast<std::size_t>(Reg::S0); r < kRegCount; ++r) cpu_->set_reg(static_cast<Reg>(r), 0);
    const std::uint32_t sp = read32(0);
    const std::uint32_t pc = parked ? *parked & ~kThumbBit : read32(4) & ~kThumbBit;
    cpu_->set_reg(Reg::SP, sp);
    cpu_->set_reg(Reg::LR, 0xFFFFFFFF);
    cpu_->set_reg(Reg::PC, pc);
    execution_->reset(pc, sp);
    execution_->set_flash_wait_states(board_->system_control().clock().flash_wait_states());
    exceptions_->check_reset_vector(read32(4));
}

// ---- Running ------------------------------------------------------------------------------

StopInfo Machine::make_stop(StopReason reason, std::string message) const
{
    const std::uint32_t pc = reg(Reg::PC);
    StopInfo info{reason,          pc,
                  describe(pc),    time_.now(),
                  instructions(),  time_.cycles(),
                  lowest_sp(),     exceptions_->last_fault(),
                  std::nullopt,    std::move(message),
                  guest_log_.notes(), {}, std::nullopt,
                  {}, std::nullopt, reset_history_};
    if (reason == StopReason::TimeLimit || reason == StopReason::CycleLimit || reason == StopReason::Interrupted) {
        info.poll_loop = fast_paths_->current_poll_loop();
    }
    stop_notes_.collect([&info](std::vector<std::string> notes) {
        for (std::string& note : notes) info.fault_notes.push_back(std::move(note));
    });
    if (const auto most = exceptions_->most_taken()) {
        const std::string name = most->exception < Nvic::kFirstInterrupt
                                     ? fmt::format("exception {} ({})", most->exception, describe_exception(most->exception))
                                     : fmt::format("exception {}, {}", most->exception, describe_exception(most->exception));
        info.storm = storm_line(name, most->times, time_.now());
    }
    if (reason == StopReason::Watchpoint) info.watch = watchpoints_->take_hit();
    if (reason == StopReason::Exited) info.exit_status = semihosting_->exit_status();
    const unsigned exception = reg(Reg::XPSR) & kXpsrExceptionMask;
    if (exception != 0) info.context = "in the handler of " + interrupts_->describe(exception);
    const char* asleep = board_->hibernation().hibernating() ? "hibernating until its wake" : "asleep until an interrupt";
    if (run_loop_->asleep()) info.context += std::string(info.context.empty() ? "" : ", ") + asleep;
    return info;
}

StopInfo Machine::run(const RunLimits& limits)
{
    RunLoop::Limits loop{limits.until_address, limits.max_cycles, limits.max_time, {}, limits.slice,
                         limits.wall_slice};
    if (limits.between_slices) loop.between_slices = [this, &limits] { return limits.between_slices(*this); };
    return run_loop_->run(loop);
}

void Machine::request_stop() { run_loop_->request_stop(); }
bool Machine::asleep() const { return run_loop_->asleep(); }

void Machine::set_exception_sink(std::function<void(const ExceptionEvent&)> sink)
{
    exception_sink_ = std::move(sink);
    follow_exceptions();
}

// The user's sink and the profile's call graph both see the exceptions.
void Machine::follow_exceptions()
{
    if (!call_graph_) return exceptions_->set_sink(exception_sink_);
    exceptions_->set_sink([this](const ExceptionEvent& event) {
        if (exception_sink_) exception_sink_(event);
        call_graph_->exception(event, instructions());
    });
}

std::string Machine::describe_exception(unsigned exception) const { return interrupts_->describe(exception); }

// ---- Registers, memory, models ---------------------------------------------------------

// BASEPRI and CONTROL as the core holds them (the engine keeps bits of them
// the core lacks).
std::uint32_t Machine::reg(Reg r) const
{
    if (r == Reg::BASEPRI || r == Reg::CONTROL) exceptions_->settle_special_registers();
    return cpu_->reg(r);
}

void Machine::set_reg(Reg r, std::uint32_t value) { cpu_->set_reg(r, value); }

Machine::CoreRegisters Machine::core_registers() const
{
    CoreRegisters registers{};
    for (std::size_t i = 0; i < registers.size(); ++i) registers[i] = reg(kCoreRegs[i]);
    return registers;
}

void Machine::set_core_registers(const CoreRegisters& registers)
{
    for (std::size_t i = 0; i < registers.size(); ++i) set_reg(kCoreRegs[i], registers[i]);
    execution_->registers_replaced(registers[static_cast<std::size_t>(Reg::PC)]);
}

// A range of memory asked for from outside (a script, a test) lies inside
// one region of the map: checked before anything is allocated for it.
void Machine::check_mapped(std::uint32_t address, std::size_t size) const
{
    const bool inside = std::ranges::any_of(regions_, [&](const MemoryRegion& region) {
        return region.contains(address) && size <= std::size_t{region.size} - (address - region.base);
    });
    if (!inside && size > 0) {
        throw std::out_of_range(fmt::format("memory at 0x{:08X} (+{} bytes) is not mapped", address, size));
    }
}

const MemoryRegion* Machine::region_at(std::uint32_t address) const
{
    for (const MemoryRegion& region : regions_) {
        if (region.contains(address)) return &region;
    }
    return nullptr;
}

// Register words are read as a debugger reads them, without side effects;
// a word the bus refuses reads 0, as in gdb.
std::vector<std::uint8_t> Machine::read_memory(std::uint32_t address, std::size_t size) const
{
    check_mapped(address, size);
    std::vector<std::uint8_t> bytes(size);
    if (const auto region = region_at(address); region && !region->is_memory()) {
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint32_t at = address + static_cast<std::uint32_t>(i);
            const std::uint32_t word = board_->bus().debug_read(at & ~3u, now()).value_or(0);
            bytes[i] = static_cast<std::uint8_t>(word >> (8 * (at & 3)));
        }
        return bytes;
    }
    if (!cpu_->read(address, bytes.data(), size)) {
        throw std::out_of_range(fmt::format("memory at 0x{:08X} (+{} bytes) is not mapped", address, size));
    }
    return bytes;
}

void Machine::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    check_mapped(address, bytes.size());
    if (!cpu_->write(address, bytes.data(), bytes.size())) {
        throw std::out_of_range(fmt::format("memory at 0x{:08X} (+{} bytes) is not mapped", address, bytes.size()));
    }
    // Code may have changed: forget what was decoded there.
    execution_->forget_decoded(address, bytes.size());
    fast_paths_->code_changed();
}

std::uint32_t Machine::read32(std::uint32_t address) const
{
    if (const auto region = region_at(address); region && !region->is_memory()) {
        const auto value = board_->bus().debug_read(address, now());
        if (!value) throw std::out_of_range(fmt::format("the bus refuses a read of 0x{:08X} now", address));
        return *value;
    }
    std::uint32_t value = 0;
    if (!cpu_->read(address, &value, 4)) {
        throw std::out_of_range(fmt::format("memory at 0x{:08X} is not mapped", address));
    }
    return value;
}

void Machine::write32(std::uint32_t address, std::uint32_t value)
{
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    write_memory(address, bytes);
}

std::optional<std::uint32_t> Machine::bus_read(std::uint32_t address)
{
    return board_->bus().read(address, 4, {now(), reg(Reg::PC)});
}

bool Machine::bus_write(std::uint32_t address, std::uint32_t value)
{
    return board_->bus().write(address, 4, value, {now(), reg(Reg::PC)});
}

std::optional<std::uint32_t> Machine::debug_read(std::uint32_t address) { return board_->bus().debug_read(address, now()); }

std::string Machine::describe(std::uint32_t address) const
{
    return (layout().rom.contains(address) ? rom_ : firmware_).describe(address);
}

void Machine::set_trace(bool on) { board_->bus().set_trace(on); }

void Machine::set_trace_filter(std::function<bool(std::uint32_t)> filter)
{
    board_->bus().set_trace_filter(std::move(filter));
}

void Machine::set_trace_sink(std::function<void(const RegisterAccess&)> sink)
{
    board_->bus().set_trace_sink(std::move(sink));
}

Machine::WatchId Machine::watch_accesses(Bus::Watches::Slot watch)
{
    return board_->bus().add_watch(std::move(watch));
}

void Machine::remove_access_watch(WatchId id) { board_->bus().remove_watch(id); }

const std::vector<RegisterAccess>& Machine::trace() const { return board_->bus().trace(); }
void Machine::clear_trace() { board_->bus().clear_trace(); }

std::uint32_t Machine::rom_entry(unsigned group, unsigned entry) const
{
    const std::uint32_t table = read32(layout().rom_table + 4 * group);
    return read32(table + 4 * entry) & ~kThumbBit;
}

const std::vector<RomCall>& Machine::rom_calls() const { return rom_calls_->calls(); }
void Machine::clear_rom_calls() { rom_calls_->clear(); }
void Machine::set_rom_call_sink(std::function<void(const RomCall&)> sink) { rom_calls_->set_sink(std::move(sink)); }

void Machine::add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind)
{
    watchpoints_->add(address, length, kind);
}

bool Machine::remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind)
{
    return watchpoints_->remove(address, length, kind);
}

// The debugger's breakpoints and the program's own (its FPB comparators)
// share the core's; one stays while either side still has it.
void Machine::add_breakpoint(std::uint32_t address)
{
    debugger_breakpoints_.insert(address);
    execution_->add_breakpoint(address);
}

void Machine::remove_breakpoint(std::uint32_t address)
{
    debugger_breakpoints_.erase(address);
    if (!program_breakpoints_.contains(address)) execution_->remove_breakpoint(address);
}

void Machine::follow_program_breakpoints()
{
    const std::set<std::uint32_t> wanted = board_->core_units().fpb.breakpoints();
    for (const std::uint32_t address : program_breakpoints_) {
        if (!wanted.contains(address) && !debugger_breakpoints_.contains(address)) execution_->remove_breakpoint(address);
    }
    for (const std::uint32_t address : wanted) execution_->add_breakpoint(address);
    program_breakpoints_ = wanted;
}

Machine::HookId Machine::on_execute(std::uint32_t address, std::function<void(Machine&)> callback)
{
    return execution_->add_execute_hook(address, [this, callback = std::move(callback)] { callback(*this); });
}

void Machine::remove_execute_hook(HookId id) { execution_->remove_execute_hook(id); }
void Machine::clear_execute_hooks() { execution_->clear_execute_hooks(); }

void Machine::enable_semihosting(SemihostingHost& host, std::string command_line)
{
    // Plain memory only: a register read has effects.
    const auto reachable = [this](std::uint32_t address, std::uint64_t size, bool write) {
        for (const MemoryRegion& region : memory_regions()) {
            if (!region.contains(address)) continue;
            const bool writable = region.kind == MemoryRegion::Kind::Sram;
            return region.kind != MemoryRegion::Kind::Registers && region.kind != MemoryRegion::Kind::SramAlias &&
                   (writable || !write) && address - region.base + size <= region.size;
        }
        return false;
    };
    semihosting_ = std::make_unique<Semihosting>(*cpu_, time_, *execution_, host, reachable, std::move(command_line));
}

void Machine::record_coverage()
{
    if (executed_) return;
    executed_ = std::make_unique<ExecutedCode>(std::vector<ExecutedCode::Range>{
        {layout().flash.base, layout().flash.size}, {layout().rom.base, layout().rom.size}});
    execution_->record_executed(executed_.get());
}

void Machine::record_profile()
{
    record_coverage();
    if (call_graph_) return;
    call_graph_ = std::make_unique<CallGraph>([this](std::uint32_t address, std::uint16_t& halfword) {
        return cpu_->read(address, &halfword, sizeof halfword);
    });
    execution_->record_calls(call_graph_.get());
    follow_exceptions();
}

CallGraph::Edges Machine::calls() const
{
    if (!call_graph_) throw std::logic_error("calls are not being recorded (Machine::record_profile)");
    return call_graph_->edges(instructions());
}

const ExecutedCode& Machine::executed_code() const
{
    if (!executed_) throw std::logic_error("coverage is not being recorded (Machine::record_coverage)");
    return *executed_;
}

std::uint64_t Machine::instructions() const { return instructions_before_reset_ + execution_->instructions(); }
std::uint32_t Machine::lowest_sp() const { return execution_->lowest_sp(); }
void Machine::reset_lowest_sp() { execution_->reset_lowest_sp(reg(Reg::SP)); }

std::string Machine::register_name(std::uint32_t address) const { return board_->bus().register_name(address); }

Peripheral* Machine::peripheral_at(std::uint32_t address) const { return board_->bus().owner(address); }

void Machine::receive(unsigned uart, std::string_view bytes) { board_->uart(uart).receive(bytes, now()); }

std::optional<PollLoop> Machine::current_poll_loop() const { return fast_paths_->current_poll_loop(); }

std::optional<std::uint64_t> Machine::next_interrupt_event_cycle() const { return interrupts_->next_event_cycle(); }

}  // namespace sim
