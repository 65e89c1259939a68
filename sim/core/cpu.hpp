// The Cortex-M4 core: an owning handle on one Unicorn engine in Thumb,
// M-profile mode with the Cortex-M4 model. The engine's names stay in this
// unit: the rest of the simulator speaks of our registers, memory faults,
// traps and typed hooks. Errors come back as exceptions that say what failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include "core/code_buffer.hpp"

struct uc_struct;  // the engine, opaque outside cpu.cpp

namespace sim {

enum class Reg {
    // The core registers.
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, XPSR,
    // The floating-point unit: the single-precision registers and the status
    // and control register.
    S0, S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12, S13, S14, S15,
    S16, S17, S18, S19, S20, S21, S22, S23, S24, S25, S26, S27, S28, S29, S30, S31, FPSCR,
    // The special registers: the two stack pointers, the exception masks and
    // the control register.
    MSP, PSP, PRIMASK, BASEPRI, FAULTMASK, CONTROL,
};
inline constexpr std::size_t kRegCount = static_cast<std::size_t>(Reg::CONTROL) + 1;

inline constexpr Reg kCoreRegs[] = {Reg::R0, Reg::R1, Reg::R2,  Reg::R3,  Reg::R4,  Reg::R5,
                                    Reg::R6, Reg::R7, Reg::R8,  Reg::R9,  Reg::R10, Reg::R11,
                                    Reg::R12, Reg::SP, Reg::LR, Reg::PC, Reg::XPSR};

class CpuError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A memory access the core could not make.
struct MemoryFault {
    enum class Kind { ReadUnmapped, WriteUnmapped, FetchUnmapped, WriteProtected, FetchProtected, Other };
    Kind kind;
    std::uint32_t address;
    int size;
};

// An exception an instruction raised inside the engine.
enum class CpuTrap {
    UndefinedInstruction,
    SupervisorCall,
    Breakpoint,
    ExceptionReturn,
    InvalidState,   // an instruction to run with EPSR.T clear (BLX to an even address)
    NoCoprocessor,  // a coprocessor instruction for one that does not exist
    Other
};

class Cpu {
public:
    using HookId = std::size_t;
    enum Permission : unsigned { kRead = 1, kWrite = 2, kExecute = 4 };

    // How a start() ended.
    enum class End { Stopped, InvalidInstruction, Error };
    struct RunEnd {
        End end;
        std::string error;  // for Error: the engine's words
    };

    Cpu();
    ~Cpu();
    // The engine's name and version, e.g. "Unicorn 2.0.1".
    static std::string engine_version();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    void map_memory(std::uint32_t address, std::uint32_t size, unsigned permissions);

    // Accesses to [address, address + size) call target.*Read(offset, size)
    // and target.*Write(offset, size, value), the offset counted from address.
    template <class T, std::uint32_t (T::*Read)(std::uint32_t, unsigned),
              void (T::*Write)(std::uint32_t, unsigned, std::uint32_t)>
    void map_registers(std::uint32_t address, std::uint32_t size, T& target)
    {
        map_registers_raw(address, size, reinterpret_cast<void*>(&mmio_read<T, Read>),
                          reinterpret_cast<void*>(&mmio_write<T, Write>), &target);
    }

    // target.*Fn(address) before each instruction in [begin, end]; begin >
    // end covers every address.
    template <class T, void (T::*Fn)(std::uint32_t)>
    HookId add_code_hook(T& target, std::uint32_t begin = 1, std::uint32_t end = 0)
    {
        return add_code_hook_raw(reinterpret_cast<void*>(&code<T, Fn>), &target, begin, end);
    }
    // target.*Fn(address, size) before each translated block that starts in [begin, end].
    template <class T, void (T::*Fn)(std::uint32_t, std::uint32_t)>
    HookId add_block_hook(T& target, std::uint32_t begin = 1, std::uint32_t end = 0)
    {
        return add_block_hook_raw(reinterpret_cast<void*>(&code<T, Fn>), &target, begin, end);
    }
    // target.*Fn(store, address, size, value) before each load and store the
    // program makes (value: what a store writes); registered only while wanted,
    // since the engine then takes its slow path for every access.
    template <class T, void (T::*Fn)(bool, std::uint32_t, unsigned, std::uint32_t)>
    HookId add_memory_hook(T& target)
    {
        return add_memory_hook_raw(reinterpret_cast<void*>(&memory<T, Fn>), &target);
    }
    void remove_hook(HookId hook);
    // Called for every access the core cannot make; the instruction does not complete.
    void on_memory_fault(std::function<void(const MemoryFault&)> handler);
    // Called for every trap an instruction raises (number: the engine's own).
    void on_trap(std::function<void(CpuTrap, std::uint32_t number)> handler);
    // Drops translated code of [begin, end), so that hook changes take effect there.
    void forget_code(std::uint32_t begin, std::uint32_t end);

    std::uint32_t reg(Reg r) const;
    void set_reg(Reg r, std::uint32_t value);
    // Several registers in one call (much cheaper than one call each).
    void read_regs(std::span<const Reg> regs, std::span<std::uint32_t> values) const;
    // false if the range is not mapped as memory
    bool read(std::uint32_t address, void* bytes, std::size_t size) const;
    bool write(std::uint32_t address, const void* bytes, std::size_t size);

    // Runs from `begin` (Thumb bit set) until a hook stops it or the core
    // arrives at `until` (0: no such address).
    RunEnd start(std::uint32_t begin, std::uint32_t until = 0);
    void stop();

    // How often the engine's translations were all dropped before a run
    // because its buffer was nearly full; a test may lower the mark.
    unsigned translation_flushes() const { return translation_flushes_; }
    void set_translation_limit(std::size_t bytes) { code_buffer_.set_limit(bytes); }
    bool watches_translations() const { return code_buffer_.found(); }

private:
    template <class T, std::uint32_t (T::*Read)(std::uint32_t, unsigned)>
    static std::uint64_t mmio_read(uc_struct*, std::uint64_t offset, unsigned size, void* target)
    {
        return (static_cast<T*>(target)->*Read)(static_cast<std::uint32_t>(offset), size);
    }
    template <class T, void (T::*Write)(std::uint32_t, unsigned, std::uint32_t)>
    static void mmio_write(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value, void* target)
    {
        (static_cast<T*>(target)->*Write)(static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
    }
    template <class T, void (T::*Fn)(std::uint32_t)>
    static void code(uc_struct*, std::uint64_t address, std::uint32_t, void* target)
    {
        (static_cast<T*>(target)->*Fn)(static_cast<std::uint32_t>(address));
    }
    template <class T, void (T::*Fn)(std::uint32_t, std::uint32_t)>
    static void code(uc_struct*, std::uint64_t address, std::uint32_t size, void* target)
    {
        (static_cast<T*>(target)->*Fn)(static_cast<std::uint32_t>(address), size);
    }

    template <class T, void (T::*Fn)(bool, std::uint32_t, unsigned, std::uint32_t)>
    static void memory(uc_struct*, int type, std::uint64_t address, int size, std::int64_t value, void* target)
    {
        (static_cast<T*>(target)->*Fn)(type == kEngineWrite, static_cast<std::uint32_t>(address),
                                       static_cast<unsigned>(size), static_cast<std::uint32_t>(value));
    }
    static const int kEngineWrite;

    void map_registers_raw(std::uint32_t address, std::uint32_t size, void* read, void* write, void* target);
    HookId add_memory_hook_raw(void* callback, void* target);
    HookId add_code_hook_raw(void* callback, void* target, std::uint32_t begin, std::uint32_t end);
    HookId add_block_hook_raw(void* callback, void* target, std::uint32_t begin, std::uint32_t end);

    uc_struct* engine_ = nullptr;
    CodeBuffer code_buffer_;
    unsigned translation_flushes_ = 0;
    std::function<void(const MemoryFault&)> memory_fault_;
    std::function<void(CpuTrap, std::uint32_t)> trap_;
};

}  // namespace sim
