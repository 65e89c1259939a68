// Reading firmware images. Everything in a file is untrusted: every offset and
// size is checked against the file length before it is read, and whatever is
// wrong becomes an ImageError with one line that names the file and the fault.
#include "loader/image.hpp"

#include <elf.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>

namespace sim {

// ELF structures are read by copying file bytes straight into <elf.h> types.
static_assert(std::endian::native == std::endian::little,
              "the loader reads little-endian ELF fields in host byte order");

namespace {

using Bytes = std::span<const std::uint8_t>;

[[noreturn]] void fail(std::string_view origin, std::string_view problem) {
    throw ImageError(fmt::format("{}: {}", origin, problem));
}

std::string hex32(std::uint64_t value) { return fmt::format("{:#010x}", value); }

std::string machine_name(std::uint16_t machine) {
    switch (machine) {
    case EM_386: return "x86 (32-bit)";
    case EM_X86_64: return "x86-64";
    case EM_AARCH64: return "AArch64";
    case EM_ARM: return "ARM";
    case EM_RISCV: return "RISC-V";
    case EM_MIPS: return "MIPS";
    case EM_PPC: return "PowerPC";
    case EM_PPC64: return "PowerPC 64";
    case EM_S390: return "IBM S/390";
    case EM_SPARC:
    case EM_SPARCV9: return "SPARC";
    case EM_AVR: return "AVR";
    case EM_MSP430: return "MSP430";
    case EM_XTENSA: return "Xtensa";
    default: return fmt::format("machine {:#x}", machine);
    }
}

// Region that holds all of [address, address + size), if any.
const LoadRegion* region_holding(std::span<const LoadRegion> regions, std::uint64_t address,
                                 std::uint64_t size) {
    for (const LoadRegion& region : regions) {
        const std::uint64_t end = std::uint64_t{region.start} + region.size;
        if (address >= region.start && address + size <= end) return &region;
    }
    return nullptr;
}

std::string region_names(std::span<const LoadRegion> regions) {
    if (regions.empty()) return "any memory";
    std::string names;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        if (i > 0) names += i + 1 == regions.size() ? " and " : ", ";
        names += regions[i].name;
    }
    return names;
}

void check_inside_regions(std::string_view origin, std::span<const LoadRegion> regions,
                          std::uint64_t address, std::uint64_t size) {
    if (region_holding(regions, address, size) != nullptr) return;
    fail(origin, fmt::format("segment {}-{} lies outside {}", hex32(address),
                             hex32(address + size - 1), region_names(regions)));
}

// --- Symbol names ---------------------------------------------------------

std::string demangle(const std::string& name) {
    // Only mangled names go to the demangler: it would read "i" as the type "int".
    if (!name.starts_with("_Z")) return name;
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

bool only_qualifiers(std::string_view tail) {
    static constexpr std::array<std::string_view, 5> kWords{"const", "volatile", "&&", "&",
                                                            "noexcept"};
    while (!tail.empty()) {
        if (tail.front() == ' ') {
            tail.remove_prefix(1);
            continue;
        }
        const auto word = std::ranges::find_if(kWords, [&](auto w) { return tail.starts_with(w); });
        if (word == kWords.end()) return false;
        tail.remove_prefix(word->size());
    }
    return true;
}

// "f(int, char const*) const" -> "f"; an object name is returned unchanged.
std::string_view without_parameters(std::string_view text) {
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || !only_qualifiers(text.substr(close + 1))) return text;
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')') ++depth;
        if (text[i] == '(' && --depth == 0) return text.substr(0, i);
    }
    return text;
}

// Drops scopes and a template's return type: the text after the last "::" or
// space that is not inside (), <> or [].
std::string_view without_scope(std::string_view text) {
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(' || c == '<' || c == '[') ++depth;
        if (c == ')' || c == '>' || c == ']') --depth;
        if (depth != 0) continue;
        if (c == ' ') start = i + 1;
        if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') start = i + 2;
    }
    return text.substr(start);
}

// The name a person types: "UARTwrite" for "UARTwrite(char const*, unsigned long)",
// "_SysCtlMemTimingGet" for "(anonymous namespace)::_SysCtlMemTimingGet(unsigned long)".
std::string plain_name(const std::string& name) {
    std::string text = demangle(name);
    if (const auto clone = text.find(" [clone "); clone != std::string::npos) text.resize(clone);
    const std::string_view plain = without_scope(without_parameters(text));
    return plain.empty() ? name : std::string(plain);
}

// --- ELF ------------------------------------------------------------------

struct ParsedImage {
    std::vector<Segment> segments;
    std::vector<Symbol> symbols;
};

class ElfReader {
public:
    ElfReader(Bytes bytes, std::string_view origin, std::span<const LoadRegion> regions)
        : bytes_(bytes), origin_(origin), regions_(regions) {}

    ParsedImage read() {
        check_header();
        return {load_segments(), read_symbols()};
    }

private:
    template <typename T>
    T at(std::uint64_t offset, std::string_view what) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T))
            corrupt(fmt::format("the {} lies beyond the end of the file", what));
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    // A table of `count` entries of `entry_size` bytes at `offset`, all inside the file.
    void check_table(std::uint64_t offset, std::uint64_t count, std::uint64_t entry_size,
                     std::size_t expected_entry_size, std::string_view what) const {
        if (count > 0 && entry_size != expected_entry_size)
            corrupt(fmt::format("the {} has entries of {} bytes", what, entry_size));
        check_range(offset, count * entry_size, what);
    }

    void check_range(std::uint64_t offset, std::uint64_t size, std::string_view what) const {
        if (offset > bytes_.size() || bytes_.size() - offset < size)
            corrupt(fmt::format("the {} lies beyond the end of the file", what));
    }

    [[noreturn]] void corrupt(std::string_view problem) const {
        fail(origin_, fmt::format("is not a valid ELF image: {}", problem));
    }

    void check_header() {
        if (bytes_.size() < EI_NIDENT) corrupt("the file ends inside the ELF header");
        const std::uint8_t elf_class = bytes_[EI_CLASS];
        if (elf_class == ELFCLASS64) {
            const auto header = at<Elf64_Ehdr>(0, "ELF header");
            fail(origin_, fmt::format("is a 64-bit ELF image for {}; the board runs 32-bit ARM images",
                                      machine_name(header.e_machine)));
        }
        if (elf_class != ELFCLASS32) corrupt(fmt::format("unknown ELF class {}", elf_class));
        if (bytes_[EI_DATA] != ELFDATA2LSB)
            fail(origin_, "is a big-endian ELF image; the board runs little-endian ARM images");
        header_ = at<Elf32_Ehdr>(0, "ELF header");
        if (header_.e_machine != EM_ARM)
            fail(origin_, fmt::format("is an ELF image for {}, not for ARM",
                                      machine_name(header_.e_machine)));
        if (header_.e_type != ET_EXEC)
            fail(origin_, header_.e_type == ET_REL
                              ? "is an ARM object file, not a linked executable"
                              : "is not an ARM executable (ELF type is not EXEC)");
        check_table(header_.e_phoff, header_.e_phnum, header_.e_phentsize, sizeof(Elf32_Phdr),
                    "program header table");
    }

    // Loadable bytes go to their load (physical) address: initialised data to its
    // image in flash, which the start-up code copies to SRAM. Segments without
    // file bytes (stack, .bss) are the start-up's to clear and load nothing.
    std::vector<Segment> load_segments() const {
        std::vector<Segment> segments;
        for (unsigned i = 0; i < header_.e_phnum; ++i) {
            const auto ph = at<Elf32_Phdr>(header_.e_phoff + std::uint64_t{i} * sizeof(Elf32_Phdr),
                                           "program header table");
            if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
            check_range(ph.p_offset, ph.p_filesz, fmt::format("segment {}", i));
            check_inside_regions(origin_, regions_, ph.p_paddr, ph.p_filesz);
            const auto first = bytes_.begin() + ph.p_offset;
            segments.push_back({ph.p_paddr, {first, first + ph.p_filesz}});
        }
        if (segments.empty()) fail(origin_, "is an ELF image with nothing to load");
        return segments;
    }

    Elf32_Shdr section(unsigned index) const {
        if (index >= header_.e_shnum) corrupt(fmt::format("section {} does not exist", index));
        return at<Elf32_Shdr>(header_.e_shoff + std::uint64_t{index} * sizeof(Elf32_Shdr),
                              "section header table");
    }

    // Functions and objects, local and global; a stripped image has none.
    std::vector<Symbol> read_symbols() const {
        std::vector<Symbol> symbols;
        if (header_.e_shoff == 0) return symbols;
        check_table(header_.e_shoff, header_.e_shnum, header_.e_shentsize, sizeof(Elf32_Shdr),
                    "section header table");
        for (unsigned i = 0; i < header_.e_shnum; ++i) {
            const Elf32_Shdr table = section(i);
            if (table.sh_type == SHT_SYMTAB) read_symbol_table(table, symbols);
        }
        return symbols;
    }

    void read_symbol_table(const Elf32_Shdr& table, std::vector<Symbol>& symbols) const {
        if (table.sh_entsize != sizeof(Elf32_Sym))
            corrupt(fmt::format("the symbol table has entries of {} bytes", table.sh_entsize));
        check_range(table.sh_offset, table.sh_size, "symbol table");
        const Elf32_Shdr strings = section(table.sh_link);
        check_range(strings.sh_offset, strings.sh_size, "symbol string table");
        const auto* text = reinterpret_cast<const char*>(bytes_.data() + strings.sh_offset);
        const std::string_view names(text, strings.sh_size);

        for (std::uint64_t offset = 0; offset + sizeof(Elf32_Sym) <= table.sh_size;
             offset += sizeof(Elf32_Sym)) {
            const auto entry = at<Elf32_Sym>(table.sh_offset + offset, "symbol table");
            const unsigned type = ELF32_ST_TYPE(entry.st_info);
            if ((type != STT_FUNC && type != STT_OBJECT) || entry.st_shndx == SHN_UNDEF) continue;
            const std::string name = name_at(names, entry.st_name);
            if (name.empty()) continue;
            const bool function = type == STT_FUNC;
            symbols.push_back({.name = name,
                               .demangled = plain_name(name),
                               .address = function ? entry.st_value & ~1U : entry.st_value,
                               .size = entry.st_size,
                               .is_function = function,
                               .is_global = ELF32_ST_BIND(entry.st_info) != STB_LOCAL});
        }
    }

    std::string name_at(std::string_view names, std::uint32_t offset) const {
        const std::size_t end = offset < names.size() ? names.find('\0', offset) : names.npos;
        if (end == names.npos) corrupt("a symbol name lies outside the string table");
        return std::string(names.substr(offset, end - offset));
    }

    Bytes bytes_;
    std::string_view origin_;
    std::span<const LoadRegion> regions_;
    Elf32_Ehdr header_{};
};

// --- Raw binary -----------------------------------------------------------

std::uint32_t word_at(Bytes bytes, std::size_t offset) {
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + offset, sizeof(word));
    return word;
}

// A raw flash image has no header; the vector table at its start is what tells
// it from any other file: word 0 is an initial stack pointer into RAM (another
// region than the flash, up to and including its top) and word 1 a Thumb
// reset handler address inside the flash.
bool has_vector_table(Bytes bytes, const LoadRegion& flash, std::span<const LoadRegion> regions) {
    if (bytes.size() < 8) return false;
    const std::uint32_t stack_pointer = word_at(bytes, 0);
    const std::uint32_t reset = word_at(bytes, 4);
    const bool stack_in_ram = (stack_pointer & 3U) == 0 &&
                              std::ranges::any_of(regions, [&](const LoadRegion& region) {
                                  return &region != &flash && stack_pointer > region.start &&
                                         stack_pointer - region.start <= region.size;
                              });
    const bool reset_in_flash =
        (reset & 1U) != 0 && region_holding(std::span(&flash, 1), reset & ~1U, 2) != nullptr;
    return stack_in_ram && reset_in_flash;
}

Segment read_raw(Bytes bytes, std::string_view origin, std::span<const LoadRegion> regions) {
    const LoadRegion* flash = region_holding(regions, 0, 1);
    if (flash == nullptr) fail(origin, "is a raw image, but no memory starts at address 0 to hold it");
    if (!has_vector_table(bytes, *flash, regions))
        fail(origin, "is neither an ELF image nor a raw flash image with a vector table");
    if (bytes.size() > flash->size)
        fail(origin, fmt::format("is a raw image of {} bytes, larger than {} ({} bytes)",
                                 bytes.size(), flash->name, flash->size));
    return {0, {bytes.begin(), bytes.end()}};
}

bool starts_with_elf_magic(Bytes bytes) {
    return bytes.size() >= SELFMAG && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) fail(name, "no such file");
    if (error) fail(name, fmt::format("cannot be read: {}", error.message()));
    if (std::filesystem::is_directory(status)) fail(name, "is a directory, not an image file");
    if (!std::filesystem::is_regular_file(status)) fail(name, "is not a regular file");

    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(name.c_str(), "rb"),
                                                            &std::fclose);
    if (!file) fail(name, fmt::format("cannot be read: {}", std::strerror(errno)));
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 64 * 1024> chunk;
    while (const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), file.get()))
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
    if (std::ferror(file.get())) fail(name, fmt::format("cannot be read: {}", std::strerror(errno)));
    return bytes;
}

}  // namespace

Image Image::load(const std::filesystem::path& path, std::span<const LoadRegion> regions) {
    return from_bytes(read_file(path), path.string(), regions);
}

Image Image::from_bytes(std::span<const std::uint8_t> bytes, std::string_view origin,
                        std::span<const LoadRegion> regions) {
    if (bytes.empty()) fail(origin, "is empty; neither an ELF image nor a raw flash image");
    Image image;
    image.origin_ = origin;
    image.is_elf_ = starts_with_elf_magic(bytes);
    if (image.is_elf_) {
        ParsedImage parsed = ElfReader(bytes, origin, regions).read();
        image.segments_ = std::move(parsed.segments);
        image.symbols_ = std::move(parsed.symbols);
    } else {
        image.segments_.push_back(read_raw(bytes, origin, regions));
    }
    image.index_names();
    return image;
}

// Both the file's name and the plain name find a symbol. When names clash,
// global symbols win over file-local ones, and a file name over a plain name.
void Image::index_names() {
    const auto add = [&](bool global, auto name_of) {
        for (std::size_t i = 0; i < symbols_.size(); ++i)
            if (symbols_[i].is_global == global) by_name_.try_emplace(name_of(symbols_[i]), i);
    };
    for (const bool global : {true, false}) {
        add(global, [](const Symbol& s) { return s.name; });
        add(global, [](const Symbol& s) { return s.demangled; });
    }
}

std::optional<std::uint32_t> Image::find(std::string_view name) const {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return symbols_[it->second].address;
}

// The tightest symbol around the address (a global one on a tie); a symbol of
// size 0 holds only its own address.
const Symbol* Image::symbol_at(std::uint32_t address) const {
    const Symbol* best = nullptr;
    for (const Symbol& symbol : symbols_) {
        const std::uint64_t end = std::uint64_t{symbol.address} + std::max(symbol.size, 1U);
        if (address < symbol.address || address >= end) continue;
        if (best == nullptr || symbol.size < best->size ||
            (symbol.size == best->size && symbol.is_global && !best->is_global))
            best = &symbol;
    }
    return best;
}

std::string Image::describe(std::uint32_t address) const {
    const Symbol* symbol = symbol_at(address);
    if (symbol == nullptr) return hex32(address);
    const std::uint32_t offset = address - symbol->address;
    return offset == 0 ? symbol->demangled : fmt::format("{}+{:#x}", symbol->demangled, offset);
}

}  // namespace sim
