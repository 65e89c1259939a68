#include "core/cpu.hpp"

#include <array>

#include <fmt/format.h>
#include <unicorn/unicorn.h>

namespace sim {

namespace {

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK) throw CpuError(fmt::format("CPU emulator: {} failed: {}", what, uc_strerror(err)));
}

// The engine's register ids, in the order of Reg.
constexpr std::array<int, kRegCount> kEngineRegs = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC,  UC_ARM_REG_XPSR,
    UC_ARM_REG_S0,  UC_ARM_REG_S1,  UC_ARM_REG_S2,  UC_ARM_REG_S3,  UC_ARM_REG_S4,  UC_ARM_REG_S5,
    UC_ARM_REG_S6,  UC_ARM_REG_S7,  UC_ARM_REG_S8,  UC_ARM_REG_S9,  UC_ARM_REG_S10, UC_ARM_REG_S11,
    UC_ARM_REG_S12, UC_ARM_REG_S13, UC_ARM_REG_S14, UC_ARM_REG_S15, UC_ARM_REG_S16, UC_ARM_REG_S17,
    UC_ARM_REG_S18, UC_ARM_REG_S19, UC_ARM_REG_S20, UC_ARM_REG_S21, UC_ARM_REG_S22, UC_ARM_REG_S23,
    UC_ARM_REG_S24, UC_ARM_REG_S25, UC_ARM_REG_S26, UC_ARM_REG_S27, UC_ARM_REG_S28, UC_ARM_REG_S29,
    UC_ARM_REG_S30, UC_ARM_REG_S31, UC_ARM_REG_FPSCR,
    UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK,
    UC_ARM_REG_CONTROL};

int engine_reg(Reg r) { return kEngineRegs[static_cast<std::size_t>(r)]; }

MemoryFault::Kind fault_kind(uc_mem_type type)
{
    switch (type) {
    case UC_MEM_READ_UNMAPPED: return MemoryFault::Kind::ReadUnmapped;
    case UC_MEM_WRITE_UNMAPPED: return MemoryFault::Kind::WriteUnmapped;
    case UC_MEM_FETCH_UNMAPPED: return MemoryFault::Kind::FetchUnmapped;
    case UC_MEM_WRITE_PROT: return MemoryFault::Kind::WriteProtected;
    case UC_MEM_FETCH_PROT: return MemoryFault::Kind::FetchProtected;
    default: return MemoryFault::Kind::Other;
    }
}

bool on_memory_fault(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* handler)
{
    const auto& call = *static_cast<std::function<void(const MemoryFault&)>*>(handler);
    if (call) call({fault_kind(type), static_cast<std::uint32_t>(address), size});
    return false;  // the access does not complete
}

// The engine's numbers for the exceptions an M-profile instruction raises.
constexpr std::uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpBkpt = 7, kExcpExceptionExit = 8, kExcpNoCp = 17,
                        kExcpInvState = 18;

CpuTrap trap_of(std::uint32_t number)
{
    switch (number) {
    case kExcpUdef: return CpuTrap::UndefinedInstruction;
    case kExcpSwi: return CpuTrap::SupervisorCall;
    case kExcpBkpt: return CpuTrap::Breakpoint;
    case kExcpExceptionExit: return CpuTrap::ExceptionReturn;
    case kExcpNoCp: return CpuTrap::NoCoprocessor;
    case kExcpInvState: return CpuTrap::InvalidState;
    default: return CpuTrap::Other;
    }
}

void on_trap(uc_engine*, std::uint32_t number, void* handler)
{
    const auto& call = *static_cast<std::function<void(CpuTrap, std::uint32_t)>*>(handler);
    if (call) call(trap_of(number), number);
}

}  // namespace

Cpu::Cpu()
{
    const auto mappings_before = CodeBuffer::executable_mappings();
    uc_engine* engine = nullptr;
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &engine),
          "opening a Cortex-M engine");
    engine_ = engine;
    try {
        check(uc_ctl_set_cpu_model(engine_, UC_CPU_ARM_CORTEX_M4), "selecting the Cortex-M4 model");
        uc_hook hook;
        check(uc_hook_add(engine_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&sim::on_memory_fault),
                          &memory_fault_, 1, 0),
              "adding the memory fault hook");
        check(uc_hook_add(engine_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&sim::on_trap), &trap_, 1, 0),
              "adding the trap hook");
        code_buffer_.find(mappings_before);  // the engine has set itself up by its first hook
    } catch (...) {
        uc_close(engine_);
        throw;
    }
}

Cpu::~Cpu() { uc_close(engine_); }

std::string Cpu::engine_version()
{
    unsigned major = 0;
    unsigned minor = 0;
    uc_version(&major, &minor);
    // The library reports no patch level: the headers it was built with do.
    return fmt::format("Unicorn {}.{}.{}", major, minor, UC_API_PATCH);
}

void Cpu::map_memory(std::uint32_t address, std::uint32_t size, unsigned permissions)
{
    std::uint32_t prot = UC_PROT_NONE;
    if (permissions & kRead) prot |= UC_PROT_READ;
    if (permissions & kWrite) prot |= UC_PROT_WRITE;
    if (permissions & kExecute) prot |= UC_PROT_EXEC;
    check(uc_mem_map(engine_, address, size, prot), "mapping memory");
}

void Cpu::map_registers_raw(std::uint32_t address, std::uint32_t size, void* read, void* write, void* target)
{
    check(uc_mmio_map(engine_, address, size, reinterpret_cast<uc_cb_mmio_read_t>(read), target,
                      reinterpret_cast<uc_cb_mmio_write_t>(write), target),
          "mapping registers");
}

Cpu::HookId Cpu::add_code_hook_raw(void* callback, void* target, std::uint32_t begin, std::uint32_t end)
{
    uc_hook hook;
    check(uc_hook_add(engine_, &hook, UC_HOOK_CODE, callback, target, begin, end), "adding a code hook");
    return hook;
}

Cpu::HookId Cpu::add_block_hook_raw(void* callback, void* target, std::uint32_t begin, std::uint32_t end)
{
    uc_hook hook;
    check(uc_hook_add(engine_, &hook, UC_HOOK_BLOCK, callback, target, begin, end), "adding a block hook");
    return hook;
}

Cpu::HookId Cpu::add_memory_hook_raw(void* callback, void* target)
{
    uc_hook hook;
    check(uc_hook_add(engine_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, callback, target, 1, 0),
          "adding a memory hook");
    return hook;
}

const int Cpu::kEngineWrite = UC_MEM_WRITE;

void Cpu::remove_hook(HookId hook) { check(uc_hook_del(engine_, hook), "removing a hook"); }

void Cpu::on_memory_fault(std::function<void(const MemoryFault&)> handler) { memory_fault_ = std::move(handler); }

void Cpu::on_trap(std::function<void(CpuTrap, std::uint32_t)> handler) { trap_ = std::move(handler); }

void Cpu::forget_code(std::uint32_t begin, std::uint32_t end)
{
    if (begin >= end) return;
    check(uc_ctl_remove_cache(engine_, begin, end), "dropping translated code");
}

std::uint32_t Cpu::reg(Reg r) const
{
    std::uint32_t value = 0;
    uc_reg_read(engine_, engine_reg(r), &value);
    return value;
}

void Cpu::set_reg(Reg r, std::uint32_t value)
{
    // The engine takes bit 0 of a PC write as the Thumb state; an M-profile
    // core is always in Thumb state.
    if (r == Reg::PC) value |= 1;
    uc_reg_write(engine_, engine_reg(r), &value);
}

void Cpu::read_regs(std::span<const Reg> regs, std::span<std::uint32_t> values) const
{
    constexpr std::size_t kMax = 32;
    int ids[kMax];
    void* pointers[kMax];
    const std::size_t count = std::min({regs.size(), values.size(), kMax});
    for (std::size_t i = 0; i < count; ++i) {
        ids[i] = engine_reg(regs[i]);
        pointers[i] = &values[i];
    }
    uc_reg_read_batch(engine_, ids, pointers, static_cast<int>(count));
}

bool Cpu::read(std::uint32_t address, void* bytes, std::size_t size) const
{
    return uc_mem_read(engine_, address, bytes, size) == UC_ERR_OK;
}

bool Cpu::write(std::uint32_t address, const void* bytes, std::size_t size)
{
    return uc_mem_write(engine_, address, bytes, size) == UC_ERR_OK;
}

Cpu::RunEnd Cpu::start(std::uint32_t begin, std::uint32_t until)
{
    if (code_buffer_.nearly_full()) {
        check(uc_ctl_flush_tlb(engine_), "dropping all translated code");
        code_buffer_.release_unused();
        ++translation_flushes_;
    }
    const uc_err err = uc_emu_start(engine_, begin, until, 0, 0);
    if (err == UC_ERR_OK) return {End::Stopped, {}};
    if (err == UC_ERR_INSN_INVALID) return {End::InvalidInstruction, {}};
    return {End::Error, uc_strerror(err)};
}

void Cpu::stop() { uc_emu_stop(engine_); }

}  // namespace sim
