// The simulated board as one object: construct it with an image, reset it,
// run it, look at its registers, memory and models, and read why it
// stopped. A thin facade over the core's units (the CPU, execution, the fast
// paths, exceptions, ROM calls, the register bridge) and the board; what is
// built on it (a call of a function, the wait for input, faults on demand,
// input events) lives in the harness.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.hpp"
#include "core/call_graph.hpp"
#include "core/cpu.hpp"
#include "core/guest_log.hpp"
#include "core/stop.hpp"
#include "core/time_base.hpp"
#include "core/trace.hpp"
#include "loader/image.hpp"
#include "machine/stall_rule.hpp"

namespace sim {

class Execution;
class ExecutedCode;
class Exceptions;
class EepromFile;
class FlashCells;
class FastPaths;
class Interrupts;
struct ExceptionEvent;
class RegisterBridge;
class RomCalls;
class RunLoop;
class Semihosting;
class SemihostingHost;
class SramBitBand;
class Watchpoints;
class MemoryProtection;

struct MachineConfig {
    SystemControl::Config system_control{};
    Hibernation::Config hibernation{};
    // The board to run on; none: the built-in one.
    std::shared_ptr<const BoardDescription> board{};
    // End the run at a poll that can never end (StopReason::Stalled). Off
    // where something from outside may still change the board (a debugger).
    bool stop_on_stall = true;
    // Skip the delay loop in one step instead of running every iteration
    // (same registers, cycles and time afterwards).
    bool fast_delay = false;
    // Skip the iterations of a poll loop that cannot see a change: a loop that
    // re-reads one register from one instruction, with the same registers,
    // no stores and the same cost every time, is advanced to just before the
    // polled block's next change (same registers, instruction count, cycles
    // and time as executing it; the skipped reads are not traced).
    bool skip_polls = false;
    // What the guest log does with misuse by the program and with behaviour
    // the models do not have: note it and go on, or fail the access.
    GuestPolicy misuse = GuestPolicy::Note;
    GuestPolicy unmodelled = GuestPolicy::Note;
    // Flash timing: every refill of the pipeline from flash (a taken branch,
    // an exception's handler) also waits the flash's wait states, as latched
    // from SYSCTL_MEMORY_TIMING0 when the clock was switched, unless it finds
    // its line in the flash's prefetch buffers (straight-line code always
    // does; the delay loop's branch back too). Off: the flash answers
    // in no time at any clock (the delay loop costs 3 cycles an iteration).
    bool flash_timing = false;
    // The file that keeps the flash's cells across runs (none: the image's
    // flash, erased around it, for this run only). One that exists wins over
    // the image's flash contents; a missing one is made from them.
    std::filesystem::path flash_file{};
    // The file that keeps the EEPROM's store (its words, protections,
    // passwords and a write power loss tore) across runs; none: the board
    // file's (boardsim,file in the EEPROM's node), else an erased EEPROM for
    // this run only. A missing one is made.
    std::filesystem::path eeprom_file{};
};

class Machine {
public:
    // The firmware image is loaded into flash/SRAM; the ROM stand-in built into
    // the simulator is mapped at 0x01000000. Throws ImageError on a bad image.
    explicit Machine(Image firmware, MachineConfig config = {});
    // Reads a firmware image (ELF, Intel HEX or raw .bin) that must fit in
    // the flash and SRAM of `board` (none: the built-in board).
    static Image load_firmware(const std::filesystem::path& path,
                               const std::shared_ptr<const BoardDescription>& board = nullptr);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const Image& firmware() const { return firmware_; }
    const Image& rom() const { return rom_; }
    // "name+0x12" for an address in the image or the ROM stand-in.
    std::string describe(std::uint32_t address) const;
    // The board's address space.
    const MemoryLayout& layout() const { return board_->memory_layout(); }
    const std::vector<MemoryRegion>& memory_regions() const { return regions_; }

    // What every word of SRAM holds at power-on (the machine's construction),
    // before the image is loaded; a reset keeps SRAM as it is.
    static constexpr std::uint32_t kSramPowerOnWord = 0xDEADBEEF;

    // Power-on reset: every block to its reset state, SP from word 0, PC from
    // word 1 of the vector table, time back to 0.
    void reset();
    // Resets so far (the one at construction included): tells a record of the
    // run that time has started again.
    std::uint64_t resets() const { return resets_; }
    // The system resets of the run since power-on, one line each: "reset by
    // watchdog 0 at 3.210 s". A system reset keeps SRAM and time going.
    const std::vector<std::string>& reset_history() const { return reset_history_; }
    // What the run says of its flash file: that the file, not the image,
    // gave the flash ("flash from f.bin: ..."); empty where the image did.
    std::string flash_note() const;
    // The flash file could not take a change the program made (a full disk).
    bool flash_file_failed() const;
    // "cannot keep the EEPROM in FILE: ..." where the flash or the EEPROM
    // file could not take a change during the run; empty where both could.
    std::string kept_file_failure() const;

    struct RunLimits {
        std::optional<std::uint32_t> until_address;
        std::optional<std::uint64_t> max_cycles;   // total, since reset
        std::optional<SimTime> max_time;           // total, since reset
        // Called between slices (every `slice` of simulated time); return false to stop.
        std::function<bool(Machine&)> between_slices;
        SimTime slice = std::chrono::milliseconds(10);
        // If set, slices last about this much wall-clock time instead: their
        // simulated length follows the measured speed, from `slice` up.
        std::optional<std::chrono::nanoseconds> wall_slice;
    };
    StopInfo run(const RunLimits& limits);

    // Core registers and memory as the CPU sees them (memory: flash, SRAM, ROM).
    std::uint32_t reg(Reg r) const;
    void set_reg(Reg r, std::uint32_t value);
    // The core registers at once, e.g. to put them back after a call made
    // from outside: the program goes on from the PC set, as after a branch.
    using CoreRegisters = std::array<std::uint32_t, std::size(kCoreRegs)>;
    CoreRegisters core_registers() const;
    void set_core_registers(const CoreRegisters& registers);
    std::vector<std::uint8_t> read_memory(std::uint32_t address, std::size_t size) const;
    void write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    std::uint32_t read32(std::uint32_t address) const;
    void write32(std::uint32_t address, std::uint32_t value);

    // Register access as the bus performs it (with the models' side effects);
    // nullopt on a bus error.
    std::optional<std::uint32_t> bus_read(std::uint32_t address);
    bool bus_write(std::uint32_t address, std::uint32_t value);
    // A debugger's read of the register word at `address`: what the block
    // answers now, neither traced nor noted in the guest log (the program
    // made no access); nullopt where the bus refuses it.
    std::optional<std::uint32_t> debug_read(std::uint32_t address);

    // Register trace (off by default). The filter selects blocks by address range.
    void set_trace(bool on);
    void set_trace_filter(std::function<bool(std::uint32_t address)> filter);
    const std::vector<RegisterAccess>& trace() const;
    void clear_trace();
    // Streamed trace: called for every traced access as it happens.
    void set_trace_sink(std::function<void(const RegisterAccess&)> sink);
    // Calls `watch` for every register access the program makes, traced or
    // not; the reads of a skipped poll loop are not made (only the last).
    // Unlike a watchpoint it never stops the run, and costs the engine
    // nothing: it follows the accesses the bus serves anyway.
    using WatchId = Bus::Watches::Id;
    WatchId watch_accesses(Bus::Watches::Slot watch);
    void remove_access_watch(WatchId id);
    // Called for every exception entry, tail-chain and return as it happens.
    void set_exception_sink(std::function<void(const ExceptionEvent&)> sink);
    // "interrupt 5 (UART0)", "SysTick": an exception by its number.
    std::string describe_exception(unsigned exception) const;
    // Whether the core sleeps (WFI, WFE, sleep-on-exit) until an interrupt.
    bool asleep() const;

    // The address of entry `entry` of group `group` of the ROM's function
    // table, read from the table as a caller would.
    std::uint32_t rom_entry(unsigned group, unsigned entry) const;
    // ROM calls, logged always.
    const std::vector<RomCall>& rom_calls() const;
    void clear_rom_calls();
    void set_rom_call_sink(std::function<void(const RomCall&)> sink);

    // Breakpoints: a run stops (StopReason::Breakpoint) before the instruction
    // at the address; a run that starts at one leaves it first.
    void add_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);

    // Watchpoints: a run stops (StopReason::Watchpoint, StopInfo::watch) after
    // a load or store of the program that touches [address, address + length)
    // in SRAM, flash, the ROM or a register, for the accesses of `kind`. While
    // any is set, every instruction is hooked. remove_watchpoint: false if no
    // such watchpoint was set.
    void add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
    bool remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);

    // Calls `callback` each time execution reaches `address` (Thumb bit ignored),
    // before that instruction runs; e.g. to record the arguments of a function.
    using HookId = std::uint64_t;
    HookId on_execute(std::uint32_t address, std::function<void(Machine&)> callback);
    void remove_execute_hook(HookId id);
    void clear_execute_hooks();

    // Coverage: from now on, which instructions of the image run; kept across
    // resets. See coverage/coverage.hpp for the lcov tracefile made from it.
    void record_coverage();
    bool recording_coverage() const { return executed_ != nullptr; }
    const ExecutedCode& executed_code() const;
    // A profile: from now on the calls made too, with what each cost (and
    // what ran, as for coverage). See coverage/profile.hpp.
    void record_profile();
    bool recording_profile() const { return call_graph_ != nullptr; }
    // The calls made, those still under way counted up to now.
    CallGraph::Edges calls() const;

    // Semihosting (core/semihosting.hpp): from now on a BKPT 0xAB is a call
    // to `host` rather than a debug event; `command_line` is what
    // SYS_GET_CMDLINE answers.
    void enable_semihosting(SemihostingHost& host, std::string command_line);

    // Time base.
    SimTime now() const { return time_.now(); }
    std::uint64_t cycles() const { return time_.cycles(); }
    std::uint64_t instructions() const;
    std::uint32_t lowest_sp() const;
    void reset_lowest_sp();

    // The stop report of the machine as it stands, for a stop made outside
    // run() (e.g. before a run began).
    StopInfo stop_here(StopReason reason, std::string message = {}) const { return make_stop(reason, std::move(message)); }
    // Lines every stop report carries from now on (StopInfo::fault_notes),
    // asked for at each stop: what the program did about injected faults.
    using StopNotes = Followers<std::vector<std::string>>;
    StopNotes::Id add_stop_notes(StopNotes::Slot notes) { return stop_notes_.add(std::move(notes)); }
    void remove_stop_notes(StopNotes::Id id) { stop_notes_.remove(id); }
    // Called at the end of every reset(), e.g. by what follows the program's
    // doings since reset.
    using ResetFollowers = Followers<void>;
    ResetFollowers::Id on_reset(ResetFollowers::Slot follower) { return reset_followers_.add(std::move(follower)); }
    void remove_reset_follower(ResetFollowers::Id id) { reset_followers_.remove(id); }

    // Asks a running run() to stop at its next slice boundary (safe from a
    // signal handler); only runs with a between_slices callback have slices.
    void request_stop();

    // The board and its models.
    Board& board() { return *board_; }
    SystemControl& system_control() { return board_->system_control(); }
    Hibernation& hibernation() { return board_->hibernation(); }
    Uart& uart(unsigned index) { return board_->uart(index); }
    GpioPort& gpio(char letter) { return board_->gpio(letter); }
    SystemControlSpace& system_control_space() { return board_->system_control_space(); }
    const std::vector<Peripheral*>& peripherals() const { return board_->bus().peripherals(); }
    // Name of the register at an absolute address, e.g. "UART0.UART_FLAGS".
    std::string register_name(std::uint32_t address) const;
    // The model that owns an absolute peripheral address.
    Peripheral* peripheral_at(std::uint32_t address) const;
    // What the models noted about the program's use of them.
    GuestLog& guest_log() { return guest_log_; }

    // Bytes from outside on UART `index`'s receive line, arriving back to back
    // from now on, one frame time each at the UART's settings.
    void receive(unsigned uart, std::string_view bytes);
    // The poll loop the core sits in now, if any (fast_paths.hpp).
    std::optional<PollLoop> current_poll_loop() const;
    // The cycle at which a source that can interrupt may next change, if any.
    std::optional<std::uint64_t> next_interrupt_event_cycle() const;

private:
    void check_mapped(std::uint32_t address, std::size_t size) const;
    // The region that holds `address`, if any.
    const MemoryRegion* region_at(std::uint32_t address) const;
    void map_memory();
    void fill_sram_at_power_on();
    void follow_exceptions();
    // From the reset vector, or held at `parked` (the ROM's hibernation loop).
    void restart_core(std::optional<std::uint32_t> parked = std::nullopt);
    void hibernate();
    void wake(const std::string& by);
    void system_reset(std::uint32_t cause, const std::string& by);
    bool take_reset_requests();
    void load(const Image& image);
    std::vector<std::uint32_t> delay_loops_in_flash() const;
    void follow_debug_units();
    void follow_program_breakpoints();
    void follow_system_clock(std::uint32_t hz);
    void follow_configuration_error(const std::string& message);
    void follow_lacking_poll(const std::string& waits_for);
    StopInfo make_stop(StopReason reason, std::string message = {}) const;

    Image firmware_;
    Image rom_;
    MachineConfig config_;
    TimeBase time_;
    GuestLog guest_log_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<FlashCells> flash_cells_;
    std::unique_ptr<EepromFile> eeprom_file_;
    std::vector<MemoryRegion> regions_;
    std::unique_ptr<Cpu> cpu_;
    std::unique_ptr<Execution> execution_;
    std::unique_ptr<FastPaths> fast_paths_;
    std::unique_ptr<Exceptions> exceptions_;
    std::unique_ptr<RomCalls> rom_calls_;
    std::unique_ptr<RegisterBridge> bridge_;
    std::unique_ptr<ExecutedCode> executed_;
    std::unique_ptr<CallGraph> call_graph_;
    std::function<void(const ExceptionEvent&)> exception_sink_;  // the user's
    std::unique_ptr<SramBitBand> sram_bit_band_;
    std::unique_ptr<Watchpoints> watchpoints_;
    std::unique_ptr<MemoryProtection> memory_protection_;
    std::unique_ptr<Interrupts> interrupts_;
    std::unique_ptr<RunLoop> run_loop_;
    StallRule stall_rule_;  // the last poll of a ready bit that cannot rise
    std::unique_ptr<Semihosting> semihosting_;
    std::uint64_t resets_ = 0;
    std::vector<std::string> reset_history_;
    bool software_reset_requested_ = false;
    std::uint64_t instructions_before_reset_ = 0;
    StopNotes stop_notes_;
    ResetFollowers reset_followers_;
    std::set<std::uint32_t> debugger_breakpoints_;
    std::set<std::uint32_t> program_breakpoints_;  // the FPB's
};

}  // namespace sim
