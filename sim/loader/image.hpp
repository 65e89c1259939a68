// Firmware images as the loader reads them: ELF executables for 32-bit ARM
// (segments at their load addresses, symbols kept), Intel HEX files
// (intel_hex.hpp) and raw binaries at 0.
//
// What an image may cost is bounded by what the board can run: a file is
// measured before it is read, and refused at once if it is larger than the
// memory it may load into plus an allowance for symbols and debug
// information; of an ELF file only the headers, the loaded bytes and the
// symbol tables are read (never the debug information); the loaded bytes,
// the symbols kept and their names are capped, and each distinct name is
// kept once however many symbols share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A file that cannot be loaded; what() is one line that names the file and the problem.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Segment {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
};

// The names point into their image's store of names, shared by its copies:
// they are valid while the image or a copy of it lives.
struct Symbol {
    std::string_view name;       // as in the file (possibly mangled)
    std::string_view demangled;  // plain name, e.g. "UARTwrite" or "g_ui32Base"
    std::uint32_t address;  // for functions without the Thumb bit
    std::uint32_t size;
    bool is_function;
    bool is_global = false;  // global or weak binding; false for file-local symbols
    bool is_label = false;   // of no type: an assembly label or a linker-script symbol
};

// Where an image may put its bytes.
struct LoadRegion {
    std::uint32_t start;
    std::uint32_t size;
    std::string_view name;
};

// The limits of what an image may hold besides the bytes it loads.
namespace image_limits {
// Allowance on top of the load regions' size for an image file's symbols,
// debug information and headers.
inline constexpr std::uint64_t kFileAllowance = 32u << 20;
inline constexpr std::size_t kSymbols = 65536;            // symbols kept
inline constexpr std::uint64_t kStringTable = 16u << 20;  // bytes of one symbol string table
inline constexpr std::size_t kNameBytes = 32u << 20;      // all names and plain names kept
inline constexpr std::size_t kDemangledName = 2048;       // longer mangled names stay as they are
}  // namespace image_limits

class Image {
public:
    // Reads an ELF, Intel HEX or raw .bin file; throws ImageError. Each segment's file
    // bytes must lie inside one of `regions` (flash and SRAM for a firmware
    // image) at their load address and its memory inside one where it runs,
    // with no fewer bytes than the file has; no two segments may load file
    // bytes at the same address.
    static Image load(const std::filesystem::path& path, std::span<const LoadRegion> regions);
    // The same from bytes already in memory (the built-in ROM image).
    static Image from_bytes(std::span<const std::uint8_t> bytes, std::string_view origin,
                            std::span<const LoadRegion> regions);

    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }
    bool is_elf() const { return is_elf_; }
    const std::string& origin() const { return origin_; }

    // Address of a symbol by its file name or plain name (functions without the
    // Thumb bit); nullopt if the image has no such symbol (a raw .bin has none).
    std::optional<std::uint32_t> find(std::string_view name) const;
    const Symbol* symbol_at(std::uint32_t address) const;  // symbol containing address
    // "name+0x12" for an address inside a known symbol ("name" at its start),
    // else "0x000004d2".
    std::string describe(std::uint32_t address) const;

    struct NameStore;

private:
    Image(std::string_view origin, bool is_elf, std::vector<Segment> segments, std::vector<Symbol> symbols,
          std::shared_ptr<const NameStore> names);
    void index_names();
    const Symbol* tightest_at(std::uint32_t address, bool labels) const;

    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;
    std::shared_ptr<const NameStore> names_;  // what the symbols' names point into
    std::map<std::string_view, std::size_t, std::less<>> by_name_;
    bool is_elf_ = false;
    std::string origin_;
};

}  // namespace sim
