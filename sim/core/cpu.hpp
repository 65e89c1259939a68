// The Cortex-M4 core: an owning handle on one Unicorn engine in Thumb,
// M-profile mode with the Cortex-M4 model. Errors come back as exceptions that
// say what failed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <unicorn/unicorn.h>

namespace sim {

class CpuError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Cpu {
public:
    Cpu();
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    void map_memory(std::uint32_t address, std::uint32_t size, std::uint32_t permissions);
    void map_registers(std::uint32_t address, std::uint32_t size, uc_cb_mmio_read_t read,
                       uc_cb_mmio_write_t write, void* context);
    // Hooks cover [begin, end]; begin > end covers every address.
    uc_hook add_hook(int type, void* callback, void* context, std::uint64_t begin = 1,
                     std::uint64_t end = 0);
    void remove_hook(uc_hook hook);
    // Drops translated code of [begin, end), so that hook changes take effect there.
    void forget_code(std::uint32_t begin, std::uint32_t end);

    std::uint32_t reg(int id) const;
    // Several registers in one call (much cheaper than one call each).
    void regs(const int* ids, std::uint32_t* values, int count) const;
    void set_reg(int id, std::uint32_t value);
    // false if the range is not mapped as memory
    bool read(std::uint32_t address, void* bytes, std::size_t size) const;
    bool write(std::uint32_t address, const void* bytes, std::size_t size);

    // Runs from `begin` (Thumb bit set) until a hook stops it or the core
    // arrives at `until` (0: no such address); the Unicorn result.
    uc_err start(std::uint32_t begin, std::uint32_t until = 0);
    void stop();

private:
    uc_engine* engine_ = nullptr;
};

}  // namespace sim
