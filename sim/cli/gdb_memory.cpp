#include "cli/gdb_memory.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "cli/gdb_protocol.hpp"

namespace boardsim::gdb_memory {

namespace {

using sim::Machine;
using sim::MemoryRegion;

const MemoryRegion* region_at(const Machine& machine, std::uint64_t address)
{
    for (const MemoryRegion& region : machine.memory_regions()) {
        if (address >= region.base && address - region.base < region.size) return &region;
    }
    return nullptr;
}

bool whole_words(std::uint64_t begin, std::uint64_t end) { return begin % 4 == 0 && end % 4 == 0; }

// The register words of [begin, end), each as the block answers; one the bus
// refuses reads 0.
void read_registers(Machine& machine, std::uint64_t begin, std::uint64_t end, std::vector<std::uint8_t>& bytes)
{
    for (std::uint64_t address = begin; address < end; address += 4) {
        rsp::append_word(bytes, machine.debug_read(static_cast<std::uint32_t>(address)).value_or(0));
    }
}

bool read_memory(const Machine& machine, std::uint64_t begin, std::uint64_t end, std::vector<std::uint8_t>& bytes)
{
    try {
        const auto piece = machine.read_memory(static_cast<std::uint32_t>(begin), static_cast<std::size_t>(end - begin));
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    } catch (const std::out_of_range&) {
        return false;
    }
}

const char* map_type(MemoryRegion::Kind kind) { return kind == MemoryRegion::Kind::Rom ? "rom" : "ram"; }

}  // namespace

std::string memory_map_xml(const Machine& machine)
{
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
                      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
                      "<memory-map>\n";
    for (const MemoryRegion& region : machine.memory_regions()) {
        if (region.size == 0) continue;
        xml += fmt::format("  <memory type=\"{}\" start=\"0x{:08x}\" length=\"0x{:x}\"/>\n", map_type(region.kind),
                           region.base, region.size);
    }
    return xml + "</memory-map>\n";
}

std::optional<std::vector<std::uint8_t>> read(Machine& machine, std::uint32_t address, std::uint32_t length)
{
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{address} + length, 0x1'0000'0000);
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t at = address; at < end;) {
        const MemoryRegion* region = region_at(machine, at);
        if (!region) break;
        const std::uint64_t piece_end = std::min<std::uint64_t>(end, std::uint64_t{region->base} + region->size);
        if (region->is_memory()) {
            if (!read_memory(machine, at, piece_end, bytes)) break;
        } else {
            if (!whole_words(at, piece_end)) break;
            read_registers(machine, at, piece_end, bytes);
        }
        at = piece_end;
    }
    if (bytes.empty() && length != 0) return std::nullopt;
    return bytes;
}

bool write(Machine& machine, std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty()) return true;
    const std::uint64_t end = std::uint64_t{address} + bytes.size();
    const MemoryRegion* region = region_at(machine, address);
    if (!region || end > std::uint64_t{region->base} + region->size) return false;
    if (region->is_memory()) {
        try {
            machine.write_memory(address, bytes);
            return true;
        } catch (const std::out_of_range&) {
            return false;
        }
    }
    // Never through the core's memory: a refused access there would raise a
    // fault in the image.
    if (!whole_words(address, end)) return false;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 4) {
        if (!machine.bus_write(address + static_cast<std::uint32_t>(offset), rsp::word_at(bytes, offset))) return false;
    }
    return true;
}

}  // namespace boardsim::gdb_memory
