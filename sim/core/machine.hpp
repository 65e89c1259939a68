// The simulated board: a Cortex-M4 on Unicorn, the memory map, the register
// models of the on-chip blocks, the ROM stand-in and the time base.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/time_base.hpp"
#include "loader/image.hpp"
#include "peripherals/gpio.hpp"
#include "peripherals/hibernation.hpp"
#include "peripherals/peripheral.hpp"
#include "peripherals/system_control.hpp"
#include "peripherals/uart.hpp"

namespace sim {

class Bus;
class Cpu;
class SystemControlSpace;

namespace memory_map {
inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 0x00100000;
inline constexpr std::uint32_t kRomBase = 0x01000000;
inline constexpr std::uint32_t kRomSize = 0x00010000;
inline constexpr std::uint32_t kSramBase = 0x20000000;
inline constexpr std::uint32_t kSramSize = 0x00040000;
inline constexpr std::uint32_t kPeripheralBase = 0x40000000;
inline constexpr std::uint32_t kPeripheralSize = 0x00100000;
inline constexpr std::uint32_t kBitBandBase = 0x42000000;
inline constexpr std::uint32_t kBitBandSize = 0x02000000;
inline constexpr std::uint32_t kSystemControlSpaceBase = 0xE000E000;
inline constexpr std::uint32_t kSystemControlSpaceSize = 0x00001000;
}  // namespace memory_map

enum class Reg { R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, XPSR };

// Why a run ended.
enum class StopReason {
    TimeLimit,         // the simulated time asked for has passed
    CycleLimit,        // the cycle count asked for has been reached
    ReachedAddress,    // execution arrived at the address (symbol) asked for
    Returned,          // a harness call returned to its caller
    StuckInHandler,    // an exception handler sits in its branch-to-self
    Halted,            // thread-mode code sits in a branch-to-self (e.g. the exit path)
    Lockup,            // a fault the core could not take (the processor locks up)
    Interrupted,       // the user asked the run to stop (Ctrl-C)
    ConfigurationError // the simulated hardware was set up in a way it cannot run
};

std::string_view to_string(StopReason reason);

struct FaultInfo {
    std::string kind;                      // "bus fault", "usage fault", ...
    std::optional<std::uint32_t> address;  // the data address, if any
    std::uint32_t pc;                      // address of the faulting instruction
    std::string detail;                    // one line for a person
};

// A core that spins reading the same register with nothing else happening.
struct PollLoop {
    std::uint32_t pc;
    std::uint32_t address;
    std::string register_name;  // e.g. "HIB_CONTROL"
};

struct StopInfo {
    StopReason reason;
    std::uint32_t pc;
    std::string where;  // pc as symbol+offset
    SimTime time;
    std::uint64_t instructions;
    std::uint64_t cycles;
    std::uint32_t lowest_sp;
    std::optional<FaultInfo> fault;     // the last fault taken, if any
    std::optional<PollLoop> poll_loop;  // set when the core was polling a register
    std::string message;                // extra detail for ConfigurationError etc.

    // Multi-line report for a person.
    std::string report() const;
};

struct RegisterAccess {
    SimTime time;
    std::uint32_t address;  // the register's address (bit-band accesses are resolved)
    std::uint8_t size;      // bytes
    bool write;
    std::uint32_t value;    // the value read or written (whole register for bit-band)
    std::uint32_t pc;
    bool bit_band;          // made through the bit-band alias
    std::int8_t bit;        // the aliased bit for bit-band accesses, else -1
};

struct RomCall {
    SimTime time;
    unsigned group;
    unsigned entry;
    std::string name;                  // the ROM function's name
    std::vector<std::uint32_t> args;   // as many as the entry takes
    std::uint32_t return_address;
};

struct MachineConfig {
    SystemControl::Config system_control{};
    Hibernation::Config hibernation{};
    // Skip the delay loop in one step instead of running every iteration
    // (same registers, cycles and time afterwards).
    bool fast_delay = false;
    // Skip the iterations of a poll loop that cannot see a change: a loop that
    // re-reads one register from one instruction, with the same registers,
    // no stores and the same cost every time, is advanced to just before the
    // polled block's next change (same registers, instruction count, cycles
    // and time as executing it; the skipped reads are not traced).
    bool skip_polls = false;
};

class Machine {
public:
    // The firmware image is loaded into flash/SRAM; the ROM stand-in built into
    // the simulator is mapped at 0x01000000. Throws ImageError on a bad image.
    explicit Machine(Image firmware, MachineConfig config = {});
    // Reads a firmware image (ELF or raw .bin) that must fit in flash and SRAM.
    static Image load_firmware(const std::filesystem::path& path);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const Image& firmware() const { return firmware_; }
    const Image& rom() const { return rom_; }

    // Core reset: SP from word 0, PC from word 1 of the vector table.
    void reset();

    struct RunLimits {
        std::optional<std::uint32_t> until_address;
        std::optional<std::uint64_t> max_cycles;   // total, since reset
        std::optional<SimTime> max_time;           // total, since reset
        // Called between slices (every `slice` of simulated time); return false to stop.
        std::function<bool(Machine&)> between_slices;
        SimTime slice = std::chrono::milliseconds(10);
    };
    StopInfo run(const RunLimits& limits);

    // Calls a function at `address` with AAPCS arguments (first four in r0-r3,
    // the rest on the stack) and runs until it returns. Returns r0.
    struct CallResult {
        std::uint32_t r0;
        std::uint64_t instructions;
        std::uint64_t cycles;
        StopInfo stop;  // reason Returned when it came back
    };
    CallResult call(std::uint32_t address, const std::vector<std::uint32_t>& args,
                    std::optional<SimTime> limit = std::chrono::seconds(10));

    // Core registers and memory as the CPU sees them (memory: flash, SRAM, ROM).
    std::uint32_t reg(Reg r) const;
    void set_reg(Reg r, std::uint32_t value);
    std::vector<std::uint8_t> read_memory(std::uint32_t address, std::size_t size) const;
    void write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    std::uint32_t read32(std::uint32_t address) const;
    void write32(std::uint32_t address, std::uint32_t value);

    // Register access as the bus performs it (with the models' side effects);
    // nullopt on a bus error.
    std::optional<std::uint32_t> bus_read(std::uint32_t address);
    bool bus_write(std::uint32_t address, std::uint32_t value);

    // Register trace (off by default). The filter selects blocks by address range.
    void set_trace(bool on);
    void set_trace_filter(std::function<bool(std::uint32_t address)> filter);
    const std::vector<RegisterAccess>& trace() const;
    void clear_trace();
    // Streamed trace: called for every traced access as it happens.
    void set_trace_sink(std::function<void(const RegisterAccess&)> sink);

    // ROM calls, logged always.
    const std::vector<RomCall>& rom_calls() const { return rom_calls_; }
    void clear_rom_calls() { rom_calls_.clear(); }
    void set_rom_call_sink(std::function<void(const RomCall&)> sink);

    // Calls `callback` each time execution reaches `address` (Thumb bit ignored),
    // before that instruction runs; e.g. to record the arguments of a function.
    void on_execute(std::uint32_t address, std::function<void(Machine&)> callback);
    void clear_execute_hooks();

    // Time base.
    SimTime now() const { return time_.now(); }
    std::uint64_t cycles() const { return time_.cycles(); }
    std::uint64_t instructions() const { return instructions_; }
    std::uint32_t lowest_sp() const { return lowest_sp_; }
    void reset_lowest_sp();

    // Asks a running run() to stop at its next slice boundary (safe from a
    // signal handler); only runs with a between_slices callback have slices.
    void request_stop() { stop_requested_.store(true); }

    // Models.
    SystemControl& system_control() { return *system_control_; }
    Hibernation& hibernation() { return *hibernation_; }
    Uart& uart(unsigned index) { return *uarts_.at(index); }
    GpioPort& gpio(char letter);
    std::vector<Peripheral*> peripherals();
    // Name of the register at an absolute address, e.g. "UART0.UART_FLAGS".
    std::string register_name(std::uint32_t address) const;
    // The model that owns an absolute peripheral address.
    Peripheral* peripheral_at(std::uint32_t address) const;

    SystemControlSpace& system_control_space() { return *scs_; }

    // Used by the core's hooks.
    struct Internals;
    struct Execution;

private:
    friend struct Internals;
    void build_models();
    void map_memory();
    void load(const Image& image);
    void find_rom_entries();
    void install_hooks();
    StopInfo make_stop(StopReason reason, std::string message = {}) const;

    Image firmware_;
    Image rom_;
    MachineConfig config_;
    TimeBase time_;
    std::unique_ptr<SystemControl> system_control_;
    std::unique_ptr<Hibernation> hibernation_;
    std::vector<std::unique_ptr<Uart>> uarts_;
    std::vector<std::unique_ptr<GpioPort>> gpios_;
    std::unique_ptr<SystemControlSpace> scs_;
    std::unique_ptr<Bus> bus_;
    std::unique_ptr<Cpu> cpu_;
    std::unique_ptr<Execution> exec_;
    struct RegionContext {
        Machine* machine;
        std::uint32_t base;
    };
    std::vector<std::unique_ptr<RegionContext>> regions_;
    bool trace_on_ = false;
    std::function<bool(std::uint32_t)> trace_filter_;
    std::function<void(const RegisterAccess&)> trace_sink_;
    std::vector<RomCall> rom_calls_;
    std::function<void(const RomCall&)> rom_call_sink_;
    std::uint64_t instructions_ = 0;
    std::uint32_t lowest_sp_ = 0xFFFFFFFF;
    std::atomic<bool> stop_requested_{false};
};

}  // namespace sim
