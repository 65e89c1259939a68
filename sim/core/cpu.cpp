#include "core/cpu.hpp"

#include <fmt/format.h>

namespace sim {

namespace {
void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK) throw CpuError(fmt::format("CPU emulator: {} failed: {}", what, uc_strerror(err)));
}
}  // namespace

Cpu::Cpu()
{
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &engine_),
          "opening a Cortex-M engine");
    try {
        check(uc_ctl_set_cpu_model(engine_, UC_CPU_ARM_CORTEX_M4), "selecting the Cortex-M4 model");
    } catch (...) {
        uc_close(engine_);
        throw;
    }
}

Cpu::~Cpu() { uc_close(engine_); }

void Cpu::map_memory(std::uint32_t address, std::uint32_t size, std::uint32_t permissions)
{
    check(uc_mem_map(engine_, address, size, permissions), "mapping memory");
}

void Cpu::map_registers(std::uint32_t address, std::uint32_t size, uc_cb_mmio_read_t read,
                        uc_cb_mmio_write_t write, void* context)
{
    check(uc_mmio_map(engine_, address, size, read, context, write, context), "mapping registers");
}

uc_hook Cpu::add_hook(int type, void* callback, void* context, std::uint64_t begin, std::uint64_t end)
{
    uc_hook hook;
    check(uc_hook_add(engine_, &hook, type, callback, context, begin, end), "adding a hook");
    return hook;
}

void Cpu::remove_hook(uc_hook hook) { check(uc_hook_del(engine_, hook), "removing a hook"); }

void Cpu::forget_code(std::uint32_t begin, std::uint32_t end)
{
    check(uc_ctl_remove_cache(engine_, begin, end), "dropping translated code");
}

std::uint32_t Cpu::reg(int id) const
{
    std::uint32_t value = 0;
    uc_reg_read(engine_, id, &value);
    return value;
}

void Cpu::regs(const int* ids, std::uint32_t* values, int count) const
{
    void* pointers[32];
    for (int i = 0; i < count && i < 32; ++i) pointers[i] = &values[i];
    uc_reg_read_batch(engine_, const_cast<int*>(ids), pointers, count);
}

void Cpu::set_reg(int id, std::uint32_t value) { uc_reg_write(engine_, id, &value); }

bool Cpu::read(std::uint32_t address, void* bytes, std::size_t size) const
{
    return uc_mem_read(engine_, address, bytes, size) == UC_ERR_OK;
}

bool Cpu::write(std::uint32_t address, const void* bytes, std::size_t size)
{
    return uc_mem_write(engine_, address, bytes, size) == UC_ERR_OK;
}

uc_err Cpu::start(std::uint32_t begin, std::uint32_t until) { return uc_emu_start(engine_, begin, until, 0, 0); }

void Cpu::stop() { uc_emu_stop(engine_); }

}  // namespace sim
