// Reading firmware images. Everything in a file is untrusted: every offset and
// size is checked against the file length before it is read, and whatever is
// wrong becomes an ImageError with one line that names the file and the fault.
#include "loader/image.hpp"
#include "loader/intel_hex.hpp"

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
#include <deque>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace sim {

// ELF structures are read by copying file bytes straight into <elf.h> types.
static_assert(std::endian::native == std::endian::little,
              "the loader reads little-endian ELF fields in host byte order");

namespace {

using Bytes = std::span<const std::uint8_t>;

// Every refusal in the loader ends here. Being noreturn, it lets callers go on without a return,
// relying on the condition they just tested.
[[noreturn]] void fail(std::string_view origin, std::string_view problem) {
    throw ImageError(fmt::format("{}: {}", origin, problem));
}

// The width of 10 counts the "0x", so 0x1f prints as 0x0000001f; a value beyond 32 bits simply
// prints wider.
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
        // Widened before adding: a region at 0xf0000000 of 0x10000000 bytes ends at 0x100000000,
        // which would wrap to 0 in 32 bits. A range that runs from one region into its neighbour
        // is held by neither.
        const std::uint64_t end = std::uint64_t{region.start} + region.size;
        if (address >= region.start && address + size <= end) return &region;
    }
    return nullptr;
}

std::string region_names(std::span<const LoadRegion> regions) {
    if (regions.empty()) return "any memory";
    std::string names;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        // The separator depends on whether this is the last name: three regions read "A, B and C",
        // two read "A and B".
        if (i > 0) names += i + 1 == regions.size() ? " and " : ", ";
        names += regions[i].name;
    }
    return names;
}

// --- Symbol names ---------------------------------------------------------

std::string demangle(const std::string& name) {
    // Only mangled names go to the demangler: it would read "i" as the type "int".
    if (!name.starts_with("_Z")) return name;
    int status = 0;
    // With no buffer given, __cxa_demangle allocates the result with malloc, so it has to be
    // released with std::free and not delete.
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    // A name that starts with "_Z" but does not demangle is kept as it is, not refused.
    return status == 0 && text ? std::string(text.get()) : name;
}

// Tells whether the text after a closing parenthesis can belong to a function signature. An empty
// tail counts, as in "f(int)"; a tail such as "::counter" does not.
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
    // Keeps "(anonymous namespace)::counter" whole: its last parenthesis closes a scope, not a
    // parameter list.
    if (close == std::string_view::npos || !only_qualifiers(text.substr(close + 1))) return text;
    int depth = 0;
    // Walks back from the last ')' to the '(' that balances it, because parameters may hold
    // parentheses themselves. In "f(void (*)(int))" the depth goes 1, 2, 1, 2, 1, 0 and reaches 0
    // at the outermost '(', which leaves "f". Text that never balances is returned unchanged.
    for (std::size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')') ++depth;
        if (text[i] == '(' && --depth == 0) return text.substr(0, i);
    }
    return text;
}

// Drops scopes and a template's return type: the text after the last "::" or
// space that is not inside (), <> or [].
std::string_view without_scope(std::string_view text) {
    // Each separator outside brackets moves the start on, so the last one decides. "int
    // sim::twice<int>" sets it to 4 after the space, then to 9 after the "::", giving
    // "twice<int>"; a space or "::" between the angle brackets would not count.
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
    // The clone suffix has to go first: it follows the parameter list, and only_qualifiers() would
    // reject it as a tail.
    if (const auto clone = text.find(" [clone "); clone != std::string::npos) text.resize(clone);
    // Parameters are dropped before scopes, or the space in "f(int) const" would leave just
    // "const". Step by step, "ns::f(int) const [clone .part.0]" becomes "ns::f(int) const",
    // "ns::f" and then "f".
    const std::string_view plain = without_scope(without_parameters(text));
    // The view points into the local text, so it is copied into a new string before that goes
    // away.
    return plain.empty() ? name : std::string(plain);
}

// --- Names ----------------------------------------------------------------

}  // namespace

// Every distinct name once, in strings that never move: the symbols' views
// point into them.
struct Image::NameStore {
    // Adding at the end of a deque leaves its elements where they are. A vector would move them as
    // it grows, and short strings keep their characters inside the string object, so views into
    // them would dangle.
    std::deque<std::string> names;
    // Characters of all the names together, the figure held against the cap.
    std::size_t bytes = 0;
};

namespace {

// Gives each symbol name and its plain name a place in the store, once per
// distinct name, within the cap on all names together.
class NameInterner {
public:
    explicit NameInterner(std::string_view origin) : origin_(origin) {}

    // Both views point into the store and last as long as it does; they are the same view if the
    // plain name equals the name.
    struct Names {
        std::string_view name;
        std::string_view plain;
    };

    Names intern(std::string_view name) {
        // Returns the key kept in the map, not the argument, since the caller's text may not
        // outlive this call.
        if (const auto known = plain_of_.find(name); known != plain_of_.end()) return {known->first, known->second};
        const std::string_view stored = store(std::string(name));
        // A name over the length limit is not demangled and serves as its own plain name, which
        // bounds the work one name can cause.
        const std::string_view plain =
            name.size() > image_limits::kDemangledName ? stored : store(plain_name(std::string(name)));
        // The key has to be the stored view: the string table that `name` points into is freed
        // once its symbol table has been read.
        plain_of_.emplace(stored, plain);
        return {stored, plain};
    }

    // Hands the store over and leaves none behind, so intern() must not be called afterwards.
    std::shared_ptr<const Image::NameStore> release() { return std::move(store_); }

private:
    std::string_view store(std::string text) {
        // Names and plain names share this set, so a C function whose two names are equal takes
        // one entry and counts once towards the cap.
        if (const auto known = stored_.find(text); known != stored_.end()) return *known;
        // Counted before the text is added, so a name that would pass the cap is never stored. A
        // total exactly at the cap is accepted.
        store_->bytes += text.size();
        if (store_->bytes > image_limits::kNameBytes)
            fail(origin_, fmt::format("has more than {} bytes of symbol names, more than the simulator keeps",
                                      image_limits::kNameBytes));
        // The view is taken from the string in the deque, after the move: moving a short string
        // gives its characters a new address.
        const std::string_view view = store_->names.emplace_back(std::move(text));
        stored_.insert(view);
        return view;
    }

    std::string_view origin_;
    std::shared_ptr<Image::NameStore> store_ = std::make_shared<Image::NameStore>();
    std::unordered_set<std::string_view> stored_;
    std::unordered_map<std::string_view, std::string_view> plain_of_;
};

// --- Reading ---------------------------------------------------------------

// The bytes of an image, read piece by piece: from memory, or from a file of
// which only the pieces asked for are ever read. Callers check each range
// against size() first.
class ByteSource {
public:
    // Neither constructor takes ownership: the memory or the descriptor, and the text behind
    // origin, must outlive the source. Here fd_ stays at -1, which is how read() knows to copy
    // from memory.
    ByteSource(Bytes memory, std::string_view origin) : memory_(memory), size_(memory.size()), origin_(origin) {}
    ByteSource(int fd, std::uint64_t size, std::string_view origin) : fd_(fd), size_(size), origin_(origin) {}

    std::uint64_t size() const { return size_; }

    std::vector<std::uint8_t> read(std::uint64_t offset, std::uint64_t size) const {
        if (fd_ < 0) {
            const auto first = memory_.begin() + static_cast<std::ptrdiff_t>(offset);
            return {first, first + static_cast<std::ptrdiff_t>(size)};
        }
        std::vector<std::uint8_t> bytes(size);
        // One pread may return less than was asked, so the loop goes on from what it has. A size
        // of 0 reads nothing and returns an empty vector.
        for (std::uint64_t done = 0; done < size;) {
            const ssize_t count = ::pread(fd_, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
            // A signal interrupted the call before any byte was read; the same piece is asked for
            // again.
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) fail(origin_, fmt::format("cannot be read: {}", std::strerror(errno)));
            // The size was taken when the file was opened, so an end of file here means that the
            // file has shrunk. Without this test the loop would never finish.
            if (count == 0) fail(origin_, "became shorter while it was read");
            done += static_cast<std::uint64_t>(count);
        }
        return bytes;
    }

private:
    Bytes memory_;
    int fd_ = -1;
    std::uint64_t size_;
    std::string_view origin_;
};

std::uint64_t total_size(std::span<const LoadRegion> regions) {
    std::uint64_t total = 0;
    for (const LoadRegion& region : regions) total += region.size;
    return total;
}

// Larger than anything the regions could hold plus the allowance: refused
// before a byte of it is read.
void check_file_size(std::uint64_t size, std::string_view origin, std::span<const LoadRegion> regions) {
    const std::uint64_t limit = total_size(regions) + image_limits::kFileAllowance;
    if (size <= limit) return;
    fail(origin, fmt::format("is {} bytes, larger than any image for {} ({} bytes, and with symbols and debug "
                             "information at most {} bytes)",
                             size, region_names(regions), total_size(regions), limit));
}

// --- ELF ------------------------------------------------------------------

struct ParsedImage {
    std::vector<Segment> segments;
    std::vector<Symbol> symbols;
    // Must travel with the symbols, whose views point into it. It stays null for a raw image,
    // which has no symbols.
    std::shared_ptr<const Image::NameStore> names;
    bool is_elf = true;
};

// Copies instead of casting the pointer, because a file offset need not be aligned for T. It
// checks nothing: the caller makes sure that sizeof(T) bytes follow the offset.
template <typename T>
T object_at(const std::vector<std::uint8_t>& bytes, std::uint64_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

class ElfReader {
public:
    ElfReader(const ByteSource& source, std::string_view origin, std::span<const LoadRegion> regions)
        : source_(source), origin_(origin), regions_(regions), names_(origin) {}

    ParsedImage read() {
        check_header();
        std::vector<Segment> segments = load_segments();
        std::vector<Symbol> symbols = read_symbols();
        return {std::move(segments), std::move(symbols), names_.release(), true};
    }

private:
    // A table of `count` entries of `entry_size` bytes at `offset`, all inside the file.
    void check_table(std::uint64_t offset, std::uint64_t count, std::uint64_t entry_size,
                     std::size_t expected_entry_size, std::string_view what) const {
        // The entry size matters only if there are entries: a file without the table may carry any
        // value, such as 0.
        if (count > 0 && entry_size != expected_entry_size)
            corrupt(fmt::format("the {} has entries of {} bytes", what, entry_size));
        check_range(offset, count * entry_size, what);
    }

    void check_range(std::uint64_t offset, std::uint64_t size, std::string_view what) const {
        // Written as a subtraction so that offset plus size cannot wrap; the first test keeps the
        // subtraction from going below 0. In a file of 100 bytes, 20 bytes at 90 are refused,
        // since 10 remain, while 0 bytes at 100 pass.
        if (offset > source_.size() || source_.size() - offset < size)
            corrupt(fmt::format("the {} lies beyond the end of the file", what));
    }

    std::vector<std::uint8_t> read(std::uint64_t offset, std::uint64_t size, std::string_view what) const {
        check_range(offset, size, what);
        return source_.read(offset, size);
    }

    [[noreturn]] void corrupt(std::string_view problem) const {
        fail(origin_, fmt::format("is not a valid ELF image: {}", problem));
    }

    void check_header() {
        if (source_.size() < EI_NIDENT) corrupt("the file ends inside the ELF header");
        // The identification bytes are laid out alike in both ELF classes, so they are read alone
        // before choosing which header structure fits.
        const std::uint8_t elf_class = source_.read(0, EI_NIDENT)[EI_CLASS];
        // The 64-bit header is read only to name its machine in the message.
        if (elf_class == ELFCLASS64) {
            const auto header = object_at<Elf64_Ehdr>(read(0, sizeof(Elf64_Ehdr), "ELF header"), 0);
            fail(origin_, fmt::format("is a 64-bit ELF image for {}; the board runs 32-bit ARM images",
                                      machine_name(header.e_machine)));
        }
        if (elf_class != ELFCLASS32) corrupt(fmt::format("unknown ELF class {}", elf_class));
        header_ = object_at<Elf32_Ehdr>(read(0, sizeof(Elf32_Ehdr), "ELF header"), 0);
        // Byte order comes before the machine and type tests: those fields are wider than a byte
        // and would read swapped in a big-endian file, giving a misleading message.
        if (header_.e_ident[EI_DATA] != ELFDATA2LSB)
            fail(origin_, "is a big-endian ELF image; the board runs little-endian ARM images");
        if (header_.e_machine != EM_ARM)
            fail(origin_, fmt::format("is an ELF image for {}, not for ARM",
                                      machine_name(header_.e_machine)));
        // Only images linked to fixed addresses pass. Shared objects and position-independent
        // executables have the type ET_DYN and get the second message.
        if (header_.e_type != ET_EXEC)
            fail(origin_, header_.e_type == ET_REL
                              ? "is an ARM object file, not a linked executable"
                              : "is not an ARM executable (ELF type is not EXEC)");
        // The section header table is checked later, in read_symbols(), because an image can load
        // without one.
        check_table(header_.e_phoff, header_.e_phnum, header_.e_phentsize, sizeof(Elf32_Phdr),
                    "program header table");
    }

    // Loadable bytes go to their load (physical) address: initialised data to its
    // image in flash, which the start-up code copies to SRAM. Segments without
    // file bytes (stack, .bss) are the start-up's to clear and load nothing.
    // Every segment is checked before a byte is read: its file bytes lie in a
    // loadable region at their load address, its memory (p_vaddr, p_memsz,
    // which holds the file bytes and the zero fill after them) in the region
    // it runs in, and no two segments' file bytes share a load address. A .bss
    // after an AT>FLASH .data, as GNU ld places it, has a load address in
    // flash but no file bytes, and overlaps nothing.
    std::vector<Segment> load_segments() const {
        const auto table = read(header_.e_phoff, std::uint64_t{header_.e_phnum} * sizeof(Elf32_Phdr),
                                "program header table");
        struct Loaded {
            unsigned index;
            Elf32_Phdr header;
        };
        std::vector<Loaded> loaded;
        for (unsigned i = 0; i < header_.e_phnum; ++i) {
            const auto ph = object_at<Elf32_Phdr>(table, std::uint64_t{i} * sizeof(Elf32_Phdr));
            if (ph.p_type != PT_LOAD) continue;
            check_segment(i, ph);
            if (ph.p_filesz > 0) loaded.push_back({i, ph});
        }
        if (loaded.empty()) fail(origin_, "is an ELF image with nothing to load");
        std::ranges::sort(loaded, {}, [](const Loaded& l) { return l.header.p_paddr; });
        for (std::size_t i = 1; i < loaded.size(); ++i) {
            const Loaded& before = loaded[i - 1];
            const Loaded& after = loaded[i];
            if (std::uint64_t{before.header.p_paddr} + before.header.p_filesz > after.header.p_paddr) {
                const auto [first, second] = std::minmax(before.index, after.index);
                fail(origin_, fmt::format("segments {} and {} load file bytes at the same addresses (from {})",
                                          first, second, hex32(after.header.p_paddr)));
            }
        }
        std::vector<Segment> segments;
        for (const Loaded& l : loaded) {
            segments.push_back({l.header.p_paddr, source_.read(l.header.p_offset, l.header.p_filesz)});
        }
        return segments;
    }

    void check_segment(unsigned index, const Elf32_Phdr& ph) const {
        const std::string name = fmt::format("segment {}", index);
        if (ph.p_memsz < ph.p_filesz)
            fail(origin_, fmt::format("{} has {} bytes of memory for {} bytes of file (p_memsz below p_filesz)",
                                      name, ph.p_memsz, ph.p_filesz));
        if (ph.p_filesz > 0) {
            if (region_holding(regions_, ph.p_paddr, ph.p_filesz) == nullptr)
                fail(origin_, fmt::format("{} loads file bytes at {}-{}, outside {}", name, hex32(ph.p_paddr),
                                          hex32(std::uint64_t{ph.p_paddr} + ph.p_filesz - 1),
                                          region_names(regions_)));
            check_range(ph.p_offset, ph.p_filesz, name);
        }
        if (ph.p_memsz > 0 && region_holding(regions_, ph.p_vaddr, ph.p_memsz) == nullptr)
            fail(origin_, fmt::format("{} runs in memory at {}-{}, outside {}", name, hex32(ph.p_vaddr),
                                      hex32(std::uint64_t{ph.p_vaddr} + ph.p_memsz - 1),
                                      region_names(regions_)));
    }

    // Functions and objects, local and global; a stripped image has none.
    std::vector<Symbol> read_symbols() {
        std::vector<Symbol> symbols;
        if (header_.e_shoff == 0) return symbols;
        check_table(header_.e_shoff, header_.e_shnum, header_.e_shentsize, sizeof(Elf32_Shdr),
                    "section header table");
        // Kept as a member because a symbol table names its string table by section number, which
        // section() looks up here.
        sections_ = read(header_.e_shoff, std::uint64_t{header_.e_shnum} * sizeof(Elf32_Shdr),
                         "section header table");
        for (unsigned i = 0; i < header_.e_shnum; ++i) {
            const Elf32_Shdr table = section(i);
            // The dynamic symbol table has another section type and is not read.
            if (table.sh_type == SHT_SYMTAB) read_symbol_table(table, symbols);
        }
        return symbols;
    }

    Elf32_Shdr section(unsigned index) const {
        // The index may come from a sh_link field in the file, not just from the loop over the
        // table, so it is checked at each use.
        if (index >= header_.e_shnum) corrupt(fmt::format("section {} does not exist", index));
        return object_at<Elf32_Shdr>(sections_, std::uint64_t{index} * sizeof(Elf32_Shdr));
    }

    // The entries are read a block at a time; the string table whole, once.
    void read_symbol_table(const Elf32_Shdr& table, std::vector<Symbol>& symbols) {
        // The loop below steps by sizeof(Elf32_Sym), so any other entry size would misread all but
        // the first entry.
        if (table.sh_entsize != sizeof(Elf32_Sym))
            corrupt(fmt::format("the symbol table has entries of {} bytes", table.sh_entsize));
        check_range(table.sh_offset, table.sh_size, "symbol table");
        const Elf32_Shdr strings = section(table.sh_link);
        // The limit is applied before the table is read, since it is held in memory whole.
        if (strings.sh_size > image_limits::kStringTable)
            fail(origin_, fmt::format("has a symbol string table of {} bytes, more than the {} the simulator reads",
                                      strings.sh_size, image_limits::kStringTable));
        const auto text = read(strings.sh_offset, strings.sh_size, "symbol string table");
        // A view into `text`, which is freed on return; add_symbol() keeps names only through the
        // interner, which copies them.
        const std::string_view names(reinterpret_cast<const char*>(text.data()), text.size());

        // A whole number of entries, so none straddles two blocks: 4096 entries of 16 bytes make
        // 65536.
        constexpr std::uint64_t kBlock = 4096 * sizeof(Elf32_Sym);
        // Drops an incomplete entry at the end: a table of 40 bytes is read as 32, two entries.
        const std::uint64_t entries_size = table.sh_size - table.sh_size % sizeof(Elf32_Sym);
        for (std::uint64_t block = 0; block < entries_size; block += kBlock) {
            const auto entries = source_.read(table.sh_offset + block, std::min(kBlock, entries_size - block));
            for (std::uint64_t offset = 0; offset < entries.size(); offset += sizeof(Elf32_Sym))
                add_symbol(object_at<Elf32_Sym>(entries, offset), names, symbols);
        }
    }

    // Every defined symbol with a name (functions, objects, assembly labels,
    // linker-script symbols) but those that name no place in the program:
    // sections, files and ARM's mapping symbols ($a, $t, $d, which mark
    // where code and data begin).
    void add_symbol(const Elf32_Sym& entry, std::string_view names, std::vector<Symbol>& symbols) {
        const unsigned type = ELF32_ST_TYPE(entry.st_info);
        if (type == STT_SECTION || type == STT_FILE || entry.st_shndx == SHN_UNDEF) return;
        const std::string_view name = name_at(names, entry.st_name);
        if (name.empty() || is_mapping_symbol(name)) return;
        if (symbols.size() == image_limits::kSymbols)
            fail(origin_, fmt::format("has more than {} symbols, more than the simulator keeps",
                                      image_limits::kSymbols));
        const auto interned = names_.intern(name);
        const bool function = type == STT_FUNC;
        symbols.push_back({.name = interned.name,
                           .demangled = interned.plain,
                           .address = function ? entry.st_value & ~1U : entry.st_value,
                           .size = entry.st_size,
                           .is_function = function,
                           .is_global = ELF32_ST_BIND(entry.st_info) != STB_LOCAL,
                           .is_label = type != STT_FUNC && type != STT_OBJECT});
    }

    static bool is_mapping_symbol(std::string_view name) {
        return name.size() >= 2 && name[0] == '$' && (name[1] == 'a' || name[1] == 't' || name[1] == 'd') &&
               (name.size() == 2 || name[2] == '.');
    }

    std::string_view name_at(std::string_view names, std::uint32_t offset) const {
        // An offset past the table and a name without a closing NUL both end up as npos and are
        // refused. In a table holding NUL, "main", NUL, offset 1 finds the end at 5 and yields
        // "main".
        const std::size_t end = offset < names.size() ? names.find('\0', offset) : names.npos;
        if (end == names.npos) corrupt("a symbol name lies outside the string table");
        return names.substr(offset, end - offset);
    }

    // A reference, so the source must outlive the reader; parse() uses the reader within a single
    // expression.
    const ByteSource& source_;
    std::string_view origin_;
    std::span<const LoadRegion> regions_;
    NameInterner names_;
    Elf32_Ehdr header_{};
    std::vector<std::uint8_t> sections_;  // the section header table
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
    // Also covers a file shorter than 8 bytes, for which read_raw() passes on what there is.
    if (bytes.size() < 8) return false;
    const std::uint32_t stack_pointer = word_at(bytes, 0);
    const std::uint32_t reset = word_at(bytes, 4);
    const bool stack_in_ram = (stack_pointer & 3U) == 0 &&
                              std::ranges::any_of(regions, [&](const LoadRegion& region) {
                                  // The flash is told apart by its address, so `flash` must be an
                                  // element of `regions` and not a copy. The top is included
                                  // because a push lowers the stack pointer before it writes: for
                                  // RAM at 0x20000000 of 0x8000 bytes, 0x20008000 passes and
                                  // 0x20000000 does not.
                                  return &region != &flash && stack_pointer > region.start &&
                                         stack_pointer - region.start <= region.size;
                              });
    // The handler needs room for one 16-bit Thumb instruction: 0x101 is taken as the two bytes at
    // 0x100. An even address is refused, because the core runs Thumb code only.
    const bool reset_in_flash =
        (reset & 1U) != 0 && region_holding(std::span(&flash, 1), reset & ~1U, 2) != nullptr;
    return stack_in_ram && reset_in_flash;
}

// Only its first words are read before its size is known to fit the flash.
Segment read_raw(const ByteSource& source, std::string_view origin, std::span<const LoadRegion> regions) {
    const LoadRegion* flash = region_holding(regions, 0, 1);
    if (flash == nullptr) fail(origin, "is a raw image, but no memory starts at address 0 to hold it");
    if (!has_vector_table(source.read(0, std::min<std::uint64_t>(source.size(), 8)), *flash, regions))
        fail(origin, "is neither an ELF image, an Intel HEX file nor a raw flash image with a vector table");
    if (source.size() > flash->size)
        fail(origin, fmt::format("is a raw image of {} bytes, larger than {} ({} bytes)",
                                 source.size(), flash->name, flash->size));
    return {0, source.read(0, source.size())};
}

bool starts_with_elf_magic(const ByteSource& source) {
    // read() does not check its range, so a file shorter than the magic has to be turned away
    // here.
    if (source.size() < SELFMAG) return false;
    const auto magic = source.read(0, SELFMAG);
    return std::memcmp(magic.data(), ELFMAG, SELFMAG) == 0;
}

// Owns a descriptor and closes it once.
class ReadFile {
public:
    // A failed open leaves -1, which load() tests before errno can change. O_CLOEXEC keeps the
    // descriptor out of programs this process may start.
    explicit ReadFile(const std::string& name) : fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor number a second time, by then perhaps that of another
    // file.
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

ParsedImage parse(const ByteSource& source, std::string_view origin, std::span<const LoadRegion> regions) {
    if (source.size() == 0) fail(origin, "is empty; neither an ELF image, an Intel HEX file nor a raw flash image");
    check_file_size(source.size(), origin, regions);
    if (starts_with_elf_magic(source)) return ElfReader(source, origin, regions).read();
    if (looks_like_intel_hex(source.read(0, 1))) {
        const std::vector<std::uint8_t> text = source.read(0, source.size());
        ParsedImage hex;
        hex.segments = read_intel_hex({reinterpret_cast<const char*>(text.data()), text.size()}, origin, regions);
        hex.is_elf = false;
        return hex;
    }
    ParsedImage raw;
    raw.segments.push_back(read_raw(source, origin, regions));
    raw.is_elf = false;
    return raw;
}

}  // namespace

Image::Image(std::string_view origin, bool is_elf, std::vector<Segment> segments, std::vector<Symbol> symbols,
             std::shared_ptr<const NameStore> names)
    : segments_(std::move(segments)),
      symbols_(std::move(symbols)),
      names_(std::move(names)),
      is_elf_(is_elf),
      origin_(origin) {
    // Runs once the symbols are in place. The index holds positions in symbols_, so that vector
    // must not be reordered or shortened afterwards.
    index_names();
}

Image Image::load(const std::filesystem::path& path, std::span<const LoadRegion> regions) {
    const std::string name = path.string();
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Tested before `error`, which may be set for a file that does not exist as well and would
    // give the less precise message.
    if (status.type() == std::filesystem::file_type::not_found) fail(name, "no such file");
    if (error) fail(name, fmt::format("cannot be read: {}", error.message()));
    if (std::filesystem::is_directory(status)) fail(name, "is a directory, not an image file");
    // Decided before opening, because opening a FIFO for reading would wait for a writer.
    if (!std::filesystem::is_regular_file(status)) fail(name, "is not a regular file");

    const ReadFile file(name);
    if (file.fd() < 0) fail(name, fmt::format("cannot be read: {}", std::strerror(errno)));
    struct stat opened;
    // Asks the open descriptor rather than the path, which may name another file by now. The type
    // is tested again for the same reason, and the size is that of the file actually read.
    if (::fstat(file.fd(), &opened) != 0) fail(name, fmt::format("cannot be read: {}", std::strerror(errno)));
    if (!S_ISREG(opened.st_mode)) fail(name, "is not a regular file");
    // Segments and names are copied out while parsing, so the result does not depend on the
    // descriptor, which closes on return.
    ParsedImage parsed = parse(ByteSource(file.fd(), static_cast<std::uint64_t>(opened.st_size), name), name, regions);
    return Image(name, parsed.is_elf, std::move(parsed.segments), std::move(parsed.symbols), std::move(parsed.names));
}

Image Image::from_bytes(std::span<const std::uint8_t> bytes, std::string_view origin,
                        std::span<const LoadRegion> regions) {
    // Parsing copies what it keeps, so the caller may release the bytes once this returns.
    ParsedImage parsed = parse(ByteSource(bytes, origin), origin, regions);
    return Image(origin, parsed.is_elf, std::move(parsed.segments), std::move(parsed.symbols),
                 std::move(parsed.names));
}

// Both the file's name and the plain name find a symbol. When names clash,
// global symbols win over file-local ones, and a file name over a plain name.
void Image::index_names() {
    const auto add = [&](bool global, auto name_of) {
        for (std::size_t i = 0; i < symbols_.size(); ++i)
            if (symbols_[i].is_global == global) by_name_.try_emplace(name_of(symbols_[i]), i);
    };
    // The passes run in order of precedence: global names, global plain names, local names, local
    // plain names. A global "_Z1fi", whose plain name is "f", therefore wins "f" from a file-local
    // C function f.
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
// size 0 holds only its own address. A function or object is named before a
// label at the same place (a linker-script symbol where a variable starts).
const Symbol* Image::symbol_at(std::uint32_t address) const {
    const Symbol* typed = tightest_at(address, false);
    return typed != nullptr ? typed : tightest_at(address, true);
}

const Symbol* Image::tightest_at(std::uint32_t address, bool labels) const {
    const Symbol* best = nullptr;
    for (const Symbol& symbol : symbols_) {
        if (symbol.is_label != labels) continue;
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
    // Cannot go below 0, as symbol_at() returns only symbols that start at or before the address.
    // With main at 0x100, 0x106 reads "main+0x6" and 0x100 just "main".
    const std::uint32_t offset = address - symbol->address;
    return offset == 0 ? std::string(symbol->demangled) : fmt::format("{}+{:#x}", symbol->demangled, offset);
}

}  // namespace sim
