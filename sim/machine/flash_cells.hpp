// The board's flash as the flash controller programs it: the core's memory
// at the flash's place, kept in a file where the run names one (--flash), so
// that what a program writes there (a boot loader's update) is there at the
// next start. Every change reaches the core as code rewritten, and the file
// at once, so a run cut short keeps every word it programmed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "core/memory_layout.hpp"
#include "peripherals/flash_controller.hpp"

namespace sim {

class Cpu;
class Execution;

class FlashCells final : public FlashArray {
public:
    FlashCells(Cpu& cpu, Execution& execution, AddressSpan flash);

    // Every cell erased (all ones), as a new part's flash reads.
    void erase_all();
    // The file that keeps the flash: an existing one is read into the cells
    // (true); a missing one is made from the cells as they are (false).
    // Throws ImageError for a file of another size or one that cannot be
    // read or written.
    bool keep_in(const std::filesystem::path& file);

    std::uint32_t size() const override { return flash_.size; }
    void read(std::uint32_t offset, std::span<std::uint8_t> bytes) const override;
    void write(std::uint32_t offset, std::span<const std::uint8_t> bytes) override;
    // A change the file could not take (a full disk): the run goes on with
    // the cells as programmed.
    bool file_failed() const { return file_failed_; }
    // Whether the file, not the image, gave the cells.
    bool from_file() const { return from_file_; }

private:
    bool write_file(std::uint32_t offset, std::span<const std::uint8_t> bytes);

    Cpu& cpu_;
    Execution& execution_;
    AddressSpan flash_;
    std::filesystem::path path_;
    std::fstream file_;
    bool file_failed_ = false;
    bool from_file_ = false;
};

}  // namespace sim
