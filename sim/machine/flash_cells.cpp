#include "machine/flash_cells.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/cpu.hpp"
#include "core/execution.hpp"
#include "loader/image.hpp"

namespace sim {

FlashCells::FlashCells(Cpu& cpu, Execution& execution, AddressSpan flash)
    : cpu_(cpu), execution_(execution), flash_(flash)
{
}

void FlashCells::erase_all()
{
    const std::vector<std::uint8_t> erased(flash_.size, 0xFF);
    cpu_.write(flash_.base, erased.data(), erased.size());
}

bool FlashCells::keep_in(const std::filesystem::path& file)
{
    path_ = file;
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    std::vector<std::uint8_t> cells(flash_.size);
    if (exists) {
        const auto bytes = std::filesystem::file_size(file, error);
        if (error || bytes != flash_.size) {
            throw ImageError(fmt::format("{}: a flash file holds the whole flash, {} bytes (this one has {})",
                                         file.string(), flash_.size, error ? 0 : bytes));
        }
        file_.open(file, std::ios::in | std::ios::out | std::ios::binary);
        if (!file_ || !file_.read(reinterpret_cast<char*>(cells.data()), static_cast<std::streamsize>(cells.size())))
            throw ImageError(fmt::format("{}: the flash file cannot be read and written", file.string()));
        cpu_.write(flash_.base, cells.data(), cells.size());
        from_file_ = true;
        return true;
    }
    file_.open(file, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file_) throw ImageError(fmt::format("{}: the flash file cannot be made", file.string()));
    file_.close();
    file_.open(file, std::ios::in | std::ios::out | std::ios::binary);
    cpu_.read(flash_.base, cells.data(), cells.size());
    if (!write_file(0, cells)) throw ImageError(fmt::format("{}: the flash file cannot be written", file.string()));
    return false;
}

void FlashCells::read(std::uint32_t offset, std::span<std::uint8_t> bytes) const
{
    cpu_.read(flash_.base + offset, bytes.data(), bytes.size());
}

void FlashCells::write(std::uint32_t offset, std::span<const std::uint8_t> bytes)
{
    cpu_.write(flash_.base + offset, bytes.data(), bytes.size());
    const std::uint32_t begin = flash_.base + offset;
    execution_.code_rewritten(begin, begin + static_cast<std::uint32_t>(bytes.size()));
    if (file_.is_open() && !write_file(offset, bytes)) file_failed_ = true;
}

bool FlashCells::write_file(std::uint32_t offset, std::span<const std::uint8_t> bytes)
{
    file_.seekp(offset);
    file_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file_.flush();
    return static_cast<bool>(file_);
}

}  // namespace sim
