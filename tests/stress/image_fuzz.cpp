// A mutation fuzzer of firmware images: the seed images (the firmware's ELF,
// .hex and .bin, the ROM stand-in) are changed where a loader is most easily
// fooled — the ELF header, the program and section headers, the symbol table
// and its strings, a raw image's vector table, an Intel HEX file's digits and
// lines — and in plain bytes, and each
// result is loaded; one in eight of those that load also runs for a few
// simulated milliseconds. Refusals must be one-line ImageErrors; any signal,
// sanitizer report or hang ends the fuzzer with the input saved.
#include <elf.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "machine/machine.hpp"
#include "fuzzing.hpp"
#include "loader/image.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using stress::Mutator;

constexpr std::string_view kOrigin = "fuzzed.img";

// The built-in board's memories, where an image may load.
const sim::MemoryLayout& board_layout()
{
    static const sim::MemoryLayout layout = sim::memory_layout_of(sim::builtin_board());
    return layout;
}

// Where a seed keeps its tables, read once from the unchanged seed.
struct Layout {
    bool elf = false;
    bool hex = false;  // Intel HEX text
    std::uint64_t program_headers = 0, program_count = 0;
    std::uint64_t section_headers = 0, section_count = 0;
    std::uint64_t symbols = 0, symbols_size = 0;
    std::uint64_t strings = 0, strings_size = 0;
};

Layout layout_of(const Bytes& seed)
{
    Layout layout;
    layout.hex = !seed.empty() && seed[0] == ':';
    layout.elf = seed.size() >= sizeof(Elf32_Ehdr) && std::equal(ELFMAG, ELFMAG + SELFMAG, seed.begin());
    if (!layout.elf) return layout;
    layout.program_headers = Mutator::get(seed, offsetof(Elf32_Ehdr, e_phoff), 4);
    layout.program_count = Mutator::get(seed, offsetof(Elf32_Ehdr, e_phnum), 2);
    layout.section_headers = Mutator::get(seed, offsetof(Elf32_Ehdr, e_shoff), 4);
    layout.section_count = Mutator::get(seed, offsetof(Elf32_Ehdr, e_shnum), 2);
    for (std::uint64_t i = 0; i < layout.section_count; ++i) {
        const std::uint64_t header = layout.section_headers + i * sizeof(Elf32_Shdr);
        if (Mutator::get(seed, header + offsetof(Elf32_Shdr, sh_type), 4) != SHT_SYMTAB) continue;
        layout.symbols = Mutator::get(seed, header + offsetof(Elf32_Shdr, sh_offset), 4);
        layout.symbols_size = Mutator::get(seed, header + offsetof(Elf32_Shdr, sh_size), 4);
        const std::uint64_t link = Mutator::get(seed, header + offsetof(Elf32_Shdr, sh_link), 4);
        const std::uint64_t strings = layout.section_headers + link * sizeof(Elf32_Shdr);
        layout.strings = Mutator::get(seed, strings + offsetof(Elf32_Shdr, sh_offset), 4);
        layout.strings_size = Mutator::get(seed, strings + offsetof(Elf32_Shdr, sh_size), 4);
    }
    return layout;
}

struct Field {
    std::uint64_t offset;
    unsigned size;
};

// One field of entry `index` of a table at `base`; fields as (offset, size).
template <std::size_t N>
Field table_field(Mutator& m, std::uint64_t base, std::uint64_t entry_size, std::uint64_t count,
                  const std::array<Field, N>& fields)
{
    const Field field = fields[m.below(N)];
    return {base + m.below(std::max<std::uint64_t>(count, 1)) * entry_size + field.offset, field.size};
}

constexpr std::array<Field, 14> kHeaderFields{{{16, 2}, {18, 2}, {20, 4}, {24, 4}, {28, 4}, {32, 4}, {36, 4},
                                               {40, 2}, {42, 2}, {44, 2}, {46, 2}, {48, 2}, {50, 2}, {4, 1}}};
constexpr std::array<Field, 8> kProgramFields{{{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}}};
constexpr std::array<Field, 10> kSectionFields{
    {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4}, {36, 4}}};
constexpr std::array<Field, 6> kSymbolFields{{{0, 4}, {4, 4}, {8, 4}, {12, 1}, {13, 1}, {14, 2}}};

// Names a demangler has to work at: nested names, templates, substitutions.
std::string mangled_noise(Mutator& m)
{
    static constexpr std::array<std::string_view, 16> kPieces{"N", "E", "I", "S_", "S0_", "T_", "3abc", "1x",
                                                              "St", "Sa", "v", "i", "PKc", "L", "Z", "12"};
    std::string name = "_Z";
    for (std::uint64_t i = m.below(200); i > 0; --i) name += kPieces[m.below(kPieces.size())];
    return name;
}

void mutate_strings(Mutator& m, Bytes& bytes, const Layout& layout)
{
    if (layout.strings_size == 0) return;
    const std::uint64_t at = layout.strings + m.below(layout.strings_size);
    if (at >= bytes.size()) return;
    switch (m.below(3)) {
    case 0: {  // names run into each other
        for (std::uint64_t i = at; i < bytes.size() && i < at + 64; ++i)
            if (bytes[i] == 0) bytes[i] = 'a';
        break;
    }
    case 1: {
        const std::string name = mangled_noise(m);
        for (std::size_t i = 0; i < name.size() && at + i < bytes.size(); ++i) bytes[at + i] = name[i];
        break;
    }
    default: bytes[at] = static_cast<std::uint8_t>(m.below(256));
    }
}

void mutate_elf(Mutator& m, Bytes& bytes, const Layout& layout)
{
    Field field{0, 1};
    switch (m.below(6)) {
    case 0: field = kHeaderFields[m.below(kHeaderFields.size())]; break;
    case 1:
        field = table_field(m, layout.program_headers, sizeof(Elf32_Phdr), layout.program_count, kProgramFields);
        break;
    case 2:
        field = table_field(m, layout.section_headers, sizeof(Elf32_Shdr), layout.section_count, kSectionFields);
        break;
    case 3:
        field = table_field(m, layout.symbols, sizeof(Elf32_Sym), layout.symbols_size / sizeof(Elf32_Sym),
                            kSymbolFields);
        break;
    case 4: mutate_strings(m, bytes, layout); return;
    default: m.mutate_bytes(bytes); return;
    }
    const std::uint32_t old = Mutator::get(bytes, field.offset, field.size);
    Mutator::put(bytes, field.offset, field.size, m.interesting(m.one_in(2) ? old : bytes.size()));
}

void mutate_raw(Mutator& m, Bytes& bytes)
{
    switch (m.below(4)) {
    case 0: Mutator::put(bytes, 4 * m.below(2), 4, m.interesting(bytes.size())); break;  // stack pointer, reset
    case 1: Mutator::put(bytes, 4 * m.below(std::min<std::uint64_t>(bytes.size() / 4, 256)), 4,
                         m.interesting(0x20000000));
        break;
    case 2: bytes.resize(m.one_in(16) ? board_layout().flash.size + m.below(16) : m.below(bytes.size() + 64), 0xFF);
        break;
    default: m.mutate_bytes(bytes);
    }
}

// An Intel HEX seed: a digit changed (mostly a checksum that no longer
// holds), the rest of a line cut, a line given twice, or plain bytes.
void mutate_hex(Mutator& m, Bytes& bytes)
{
    if (bytes.empty()) return;
    const auto at = static_cast<std::ptrdiff_t>(m.below(bytes.size()));
    const auto line_end = std::find(bytes.begin() + at, bytes.end(), '\n');
    switch (m.below(4)) {
    case 0: bytes[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>("0123456789ABCDEF"[m.below(16)]); break;
    case 1: bytes.erase(bytes.begin() + at, line_end); break;
    case 2: {
        const auto line_start = std::find(std::make_reverse_iterator(bytes.begin() + at), bytes.rend(), '\n').base();
        const Bytes line(line_start, line_end == bytes.end() ? line_end : line_end + 1);
        bytes.insert(line_start, line.begin(), line.end());
        break;
    }
    default: m.mutate_bytes(bytes);
    }
}

struct Tally {
    std::uint64_t tried = 0, refused = 0, loaded = 0, ran = 0;
    std::map<std::string, std::uint64_t> other_errors;  // what other than ImageError was thrown, by message
    std::set<std::string> refusals;                     // distinct problems, for the record
};

// Looks up what a loaded image holds, as the simulator does when it reports.
void look_up(Mutator& m, const sim::Image& image)
{
    for (const sim::Symbol& symbol : image.symbols()) {
        (void)image.describe(symbol.address + static_cast<std::uint32_t>(m.below(8)));
        (void)image.find(symbol.demangled);
    }
    (void)image.describe(static_cast<std::uint32_t>(m.below(0x30000000)));
}

void run_briefly(sim::Image image, Tally& tally)
{
    sim::MachineConfig config;
    config.fast_delay = config.skip_polls = true;
    sim::Machine machine(std::move(image), config);
    sim::Machine::RunLimits limits;
    limits.max_time = machine.now() + std::chrono::milliseconds(5);
    (void)machine.run(limits).report();
    ++tally.ran;
}

void try_image(Mutator& m, const Bytes& bytes, Tally& tally)
{
    const stress::Trial trial(bytes);
    ++tally.tried;
    try {
        sim::Image image = sim::Image::from_bytes(bytes, kOrigin, sim::image_regions(board_layout()));
        ++tally.loaded;
        look_up(m, image);
        if (m.one_in(8)) run_briefly(std::move(image), tally);
    } catch (const sim::ImageError& error) {
        ++tally.refused;
        const std::string message = error.what();
        if (!message.starts_with(std::string(kOrigin) + ": ") || message.find('\n') != std::string::npos) {
            std::fprintf(stderr, "a refusal that is not one line naming the image: %s\n", message.c_str());
            std::abort();
        }
        if (tally.refusals.size() < 200) tally.refusals.insert(message.substr(0, message.find_first_of("0123456789")));
    } catch (const std::exception& error) {
        ++tally.other_errors[error.what()];
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const stress::FuzzOptions options = stress::parse_fuzz_options(argc, argv, "image_fuzz");
    stress::watch_trials(options.crash_file, 20s);
    Mutator m(options.seed);
    Tally tally;
    const auto start = std::chrono::steady_clock::now();
    if (options.replay) {
        for (const auto& path : options.inputs) try_image(m, stress::read_bytes(path), tally);
    } else {
        std::vector<std::pair<Bytes, Layout>> seeds;
        for (const auto& path : options.inputs) {
            Bytes bytes = stress::read_bytes(path);
            const Layout layout = layout_of(bytes);
            seeds.emplace_back(std::move(bytes), layout);
        }
        while (stress::seconds_since(start) < options.seconds) {
            const auto& [seed, layout] = seeds[m.below(seeds.size())];
            Bytes bytes = seed;
            for (std::uint64_t changes = 1 + m.below(4); changes > 0; --changes) {
                if (layout.elf) mutate_elf(m, bytes, layout);
                else if (layout.hex) mutate_hex(m, bytes);
                else mutate_raw(m, bytes);
            }
            try_image(m, bytes, tally);
        }
    }
    std::printf("image_fuzz: %llu images in %.0f s: %llu refused with one line, %llu loaded, %llu of them run\n",
                static_cast<unsigned long long>(tally.tried), stress::seconds_since(start),
                static_cast<unsigned long long>(tally.refused), static_cast<unsigned long long>(tally.loaded),
                static_cast<unsigned long long>(tally.ran));
    std::printf("  %zu kinds of refusal\n", tally.refusals.size());
    for (const auto& [message, count] : tally.other_errors)
        std::printf("  other error (%llu times): %s\n", static_cast<unsigned long long>(count), message.c_str());
    return 0;
}
