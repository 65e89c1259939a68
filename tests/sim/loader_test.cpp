// The image loader on the built firmware (.elf and .bin), on small ELF files
// made here to show the naming rules, and on files it must refuse.
#include <elf.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "machine/machine.hpp"
#include "loader/image.hpp"
#include "test_files.hpp"

namespace sim {
namespace {

using namespace test_files;
namespace fs = std::filesystem;

// The regions of the device's flash and SRAM, as the built-in board has them.
constexpr std::uint32_t kFlashBase = 0x00000000, kFlashSize = 0x00100000;
constexpr std::uint32_t kSramBase = 0x20000000, kSramSize = 0x00040000;
constexpr std::array<LoadRegion, 2> kRegions{{{kFlashBase, kFlashSize, "flash"},
                                              {kSramBase, kSramSize, "SRAM"}}};

std::uint32_t word_at(const Segment& segment, std::size_t offset) {
    std::uint32_t word;
    std::memcpy(&word, segment.bytes.data() + offset, sizeof(word));
    return word;
}

const Symbol& symbol_named(const Image& image, std::string_view plain) {
    for (const Symbol& symbol : image.symbols())
        if (symbol.demangled == plain) return symbol;
    throw std::runtime_error("no symbol " + std::string(plain));
}

// --- The built firmware ----------------------------------------------------

class FirmwareImage : public ::testing::Test {
protected:
    Image elf = Image::load(FIRMWARE_ELF_PATH, kRegions);
};

TEST_F(FirmwareImage, ElfLoadsTheSameBytesAsTheRawImage) {
    // objcopy lays the .bin out by load address, so each ELF segment must be
    // found at its load address in it: initialised data at its flash image.
    const std::vector<std::uint8_t> raw = read_file(FIRMWARE_BIN_PATH);
    ASSERT_TRUE(elf.is_elf());
    ASSERT_FALSE(elf.segments().empty());
    for (const Segment& segment : elf.segments()) {
        ASSERT_LT(segment.address, kFlashSize) << "segment loaded outside flash";
        ASSERT_LE(segment.address + segment.bytes.size(), raw.size());
        EXPECT_TRUE(std::equal(segment.bytes.begin(), segment.bytes.end(),
                               raw.begin() + segment.address))
            << "segment at " << segment.address;
    }
    EXPECT_EQ(elf.origin(), FIRMWARE_ELF_PATH);
}

TEST_F(FirmwareImage, VectorTableAndHandlersAreFoundByName) {
    const Segment& first = elf.segments().front();
    ASSERT_EQ(first.address, 0u);
    EXPECT_EQ(elf.find("g_pfnVectors"), 0u);
    const Symbol& vectors = symbol_named(elf, "g_pfnVectors");
    EXPECT_FALSE(vectors.is_function);
    EXPECT_EQ(vectors.size, 512u);

    EXPECT_EQ(word_at(first, 0), 0x20000100u);
    const auto reset = elf.find("ResetISR");
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset & 1u, 0u) << "function addresses come without the Thumb bit";
    EXPECT_EQ(word_at(first, 4), *reset | 1u);

    const Symbol& main = symbol_named(elf, "main");
    EXPECT_TRUE(main.is_function);
    EXPECT_GT(main.size, 0u);
    EXPECT_EQ(elf.symbol_at(main.address + main.size - 1), &main);
    EXPECT_EQ(elf.describe(main.address), "main");
    EXPECT_EQ(elf.describe(main.address + 0x12), "main+0x12");
    EXPECT_EQ(elf.describe(0x000FFF00), "0x000fff00");
    EXPECT_EQ(elf.find("no_such_symbol"), std::nullopt);
}

TEST_F(FirmwareImage, MangledAndFileLocalSymbolsAnswerToTheirPlainNames) {
    const Symbol& write = symbol_named(elf, "UARTwrite");
    EXPECT_TRUE(write.name.starts_with("_Z")) << write.name;
    EXPECT_TRUE(write.is_function && write.is_global);
    EXPECT_EQ(elf.find(write.name), write.address);
    EXPECT_EQ(elf.find("UARTwrite"), write.address);

    const Symbol& base = symbol_named(elf, "g_ui32Base");
    EXPECT_EQ(base.name, "_ZL10g_ui32Base");
    EXPECT_FALSE(base.is_function || base.is_global);
    EXPECT_EQ(elf.find("g_ui32Base"), 0x20000100u);
    EXPECT_EQ(elf.describe(0x20000102), "g_ui32Base+0x2");

    for (const Symbol& symbol : elf.symbols()) {
        SCOPED_TRACE(symbol.name);
        EXPECT_EQ(symbol.demangled.find_first_of("(): "), std::string::npos) << symbol.demangled;
    }
}

TEST_F(FirmwareImage, RawImageIsOneSegmentAtZeroWithoutSymbols) {
    const Image bin = Image::load(FIRMWARE_BIN_PATH, kRegions);
    EXPECT_FALSE(bin.is_elf());
    ASSERT_EQ(bin.segments().size(), 1u);
    EXPECT_EQ(bin.segments()[0].address, 0u);
    EXPECT_EQ(bin.segments()[0].bytes, read_file(FIRMWARE_BIN_PATH));
    EXPECT_TRUE(bin.symbols().empty());
    EXPECT_EQ(bin.find("main"), std::nullopt);
    EXPECT_EQ(bin.describe(0x200), "0x00000200");
}

// The build's .hex holds what the .bin holds: one run of bytes from 0.
TEST_F(FirmwareImage, IntelHexLoadsTheBytesOfTheRawImage) {
    const Image hex = Image::load(FIRMWARE_HEX_PATH, kRegions);
    EXPECT_FALSE(hex.is_elf());
    ASSERT_EQ(hex.segments().size(), 1u);
    EXPECT_EQ(hex.segments()[0].address, 0u);
    EXPECT_EQ(hex.segments()[0].bytes, read_file(FIRMWARE_BIN_PATH));
}

// What the records mean: addresses from extended segment and linear address
// records (a record's offset wraps within its 64 KiB), start addresses
// ignored, runs of adjacent bytes joined, lower-case digits, CRLF and blank
// lines taken.
TEST(IntelHex, RecordsPlaceTheirBytesAsTheAddressRecordsSay) {
    const std::vector<std::uint8_t> vectors = {0x00, 0x01, 0x00, 0x20, 0x41, 0x00, 0x00, 0x00};
    std::string lower = intel_hex_record(0x00, 0x0008, {0xAB, 0xCD});
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string text = intel_hex_record(0x00, 0x0000, vectors) + lower + "\r\n\n" +
                             intel_hex_record(0x02, 0x0000, {0x10, 0x00}) +  // segment 0x1000: base 0x10000
                             intel_hex_record(0x00, 0xFFFF, {0x11, 0x22}) +  // 0x1FFFF, then wraps to 0x10000
                             intel_hex_record(0x04, 0x0000, {0x20, 0x00}) +  // linear: base 0x20000000
                             intel_hex_record(0x00, 0x0010, {0x33}) +
                             intel_hex_record(0x05, 0x0000, {0x00, 0x00, 0x12, 0x35}) +
                             intel_hex_record(0x03, 0x0000, {0x00, 0x00, 0x12, 0x35}) + ":00000001FF\r\n";
    const Image image = Image::from_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                          "made-up.hex", kRegions);
    ASSERT_EQ(image.segments().size(), 4u);
    std::vector<std::uint8_t> first = vectors;
    first.insert(first.end(), {0xAB, 0xCD});
    EXPECT_EQ(image.segments()[0].address, 0u);
    EXPECT_EQ(image.segments()[0].bytes, first);
    EXPECT_EQ(image.segments()[1].address, 0x10000u);
    EXPECT_EQ(image.segments()[1].bytes, std::vector<std::uint8_t>{0x22});
    EXPECT_EQ(image.segments()[2].address, 0x1FFFFu);
    EXPECT_EQ(image.segments()[2].bytes, std::vector<std::uint8_t>{0x11});
    EXPECT_EQ(image.segments()[3].address, 0x20000010u);
    EXPECT_TRUE(image.symbols().empty());
}

// --- Names, lookup and symbol_at on a made-up image -------------------------

struct TestSymbol {
    std::string name;
    std::uint32_t value;
    std::uint32_t size;
    unsigned char type;
    unsigned char binding;
};

// How a made-up image is laid out besides its symbols.
struct ElfShape {
    std::uint32_t code_size = 16;  // bytes of code at address 0
    unsigned segments = 1;         // program headers loading those same bytes
    std::size_t extra_names = 0;   // NUL bytes appended to the string table
};

// The ELF header of a 32-bit ARM executable, its program headers after it.
Elf32_Ehdr arm_executable_header() {
    Elf32_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_ARM;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf32_Ehdr);
    header.e_ehsize = sizeof(Elf32_Ehdr);
    header.e_phentsize = sizeof(Elf32_Phdr);
    return header;
}

// A minimal ARM executable: code at 0 and a symbol table.
std::vector<std::uint8_t> make_elf(const std::vector<TestSymbol>& symbols, const ElfShape& shape = {}) {
    std::string names(1, '\0');
    std::map<std::string, Elf32_Word> offsets;  // a name used again points to its first copy
    std::vector<Elf32_Sym> entries(1);
    for (const TestSymbol& symbol : symbols) {
        Elf32_Sym entry{};
        const auto [known, added] = offsets.try_emplace(symbol.name, static_cast<Elf32_Word>(names.size()));
        entry.st_name = known->second;
        entry.st_value = symbol.value;
        entry.st_size = symbol.size;
        entry.st_info = ELF32_ST_INFO(symbol.binding, symbol.type);
        entry.st_shndx = 1;
        entries.push_back(entry);
        if (added) names += symbol.name + '\0';
    }
    names.resize(names.size() + shape.extra_names, '\0');
    const std::uint32_t kCode = sizeof(Elf32_Ehdr) + shape.segments * sizeof(Elf32_Phdr);
    const std::uint32_t symtab = kCode + shape.code_size;
    const auto symtab_size = static_cast<std::uint32_t>(entries.size() * sizeof(Elf32_Sym));
    const std::uint32_t strtab = symtab + symtab_size;
    const std::uint32_t sections = strtab + static_cast<std::uint32_t>(names.size());

    Elf32_Ehdr header = arm_executable_header();
    header.e_shoff = sections;
    header.e_phnum = static_cast<Elf32_Half>(shape.segments);
    header.e_shentsize = sizeof(Elf32_Shdr);
    header.e_shnum = 3;
    const Elf32_Phdr code{PT_LOAD, kCode, 0, 0, shape.code_size, shape.code_size, PF_R | PF_X, 4};
    const std::array<Elf32_Shdr, 3> section_headers{{
        {},
        {0, SHT_SYMTAB, 0, 0, symtab, symtab_size, 2, 1, 4, sizeof(Elf32_Sym)},
        {0, SHT_STRTAB, 0, 0, strtab, static_cast<Elf32_Word>(names.size()), 0, 0, 1, 0},
    }};

    std::vector<std::uint8_t> file;
    const auto append = [&](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        file.insert(file.end(), bytes, bytes + size);
    };
    append(&header, sizeof(header));
    for (unsigned i = 0; i < shape.segments; ++i) append(&code, sizeof(code));
    file.resize(file.size() + shape.code_size);
    append(entries.data(), symtab_size);
    append(names.data(), names.size());
    append(section_headers.data(), sizeof(section_headers));
    return file;
}

Image made_up(const std::vector<TestSymbol>& symbols) {
    return Image::from_bytes(make_elf(symbols), "made-up.elf", kRegions);
}

TEST(SymbolNames, DemangledToThePlainName) {
    const struct {
        const char* raw;
        const char* plain;
    } cases[] = {
        {"_Z9UARTwritePKcm", "UARTwrite"},
        {"_ZN12_GLOBAL__N_119_SysCtlMemTimingGetEm", "_SysCtlMemTimingGet"},
        {"_ZL10g_ui32Base", "g_ui32Base"},
        {"_ZN12_GLOBAL__N_1L14g_ui32UARTBaseE", "g_ui32UARTBase"},
        {"_ZL13_UARTputDigitj.constprop.0", "_UARTputDigit"},
        {"_ZNK3sim4Uart5ValueEv", "Value"},
        {"_ZN3sim5Table4findIiEEPKcT_", "find<int>"},
        {"NmiSR", "NmiSR"},
        {"i", "i"},
    };
    std::vector<TestSymbol> symbols;
    for (std::uint32_t i = 0; const auto& c : cases) symbols.push_back({c.raw, 4 * i++, 4, STT_FUNC, STB_GLOBAL});
    const Image image = made_up(symbols);
    for (std::uint32_t i = 0; const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(symbol_named(image, c.plain).name, c.raw);
        EXPECT_EQ(image.find(c.plain), 4 * i);
        EXPECT_EQ(image.find(c.raw), 4 * i++);
    }
}

TEST(SymbolNames, GlobalsWinNameClashesAndOnlyFunctionsLoseTheThumbBit) {
    const Image image = made_up({
        {"_ZL5countv", 0x21, 4, STT_FUNC, STB_LOCAL},      // static count()
        {"count", 0x0B, 2, STT_FUNC, STB_GLOBAL},          // extern "C" count
        {"_ZL7g_state", 0x20000001, 4, STT_OBJECT, STB_LOCAL},
        {"$t", 0x01, 0, STT_NOTYPE, STB_LOCAL},            // mapping symbols are not kept
        {"startup.cpp", 0, 0, STT_FILE, STB_LOCAL},
    });
    EXPECT_EQ(image.find("count"), 0x0Au);
    EXPECT_EQ(image.find("_ZL5countv"), 0x20u);
    EXPECT_EQ(image.find("g_state"), 0x20000001u) << "objects keep bit 0";
    EXPECT_EQ(image.symbols().size(), 3u);
    EXPECT_EQ(image.find("$t"), std::nullopt);
}

// An assembly label or a linker-script symbol has no type; it is found by
// name like a function, but a function or object at the same address names
// the place first. Mapping symbols ($t, $d, $a and their numbered forms),
// section and file symbols name nothing.
TEST(SymbolNames, LabelsWithoutATypeAreKeptButNotMappingSectionOrFileSymbols) {
    const Image image = made_up({
        {"done", 0x10, 0, STT_NOTYPE, STB_GLOBAL},
        {"count", 0x0A, 0, STT_NOTYPE, STB_LOCAL},
        {"main", 0x20, 8, STT_FUNC, STB_GLOBAL},
        {"__text_start__", 0x20, 0, STT_NOTYPE, STB_GLOBAL},
        {"$t", 0x01, 0, STT_NOTYPE, STB_LOCAL},
        {"$d.12", 0x04, 0, STT_NOTYPE, STB_LOCAL},
        {"$a", 0x06, 0, STT_NOTYPE, STB_LOCAL},
        {".text", 0, 0, STT_SECTION, STB_LOCAL},
        {"startup.S", 0, 0, STT_FILE, STB_LOCAL},
        {"$dollar", 0x08, 0, STT_NOTYPE, STB_LOCAL},  // not a mapping symbol's form
    });
    EXPECT_EQ(image.find("done"), 0x10u);
    EXPECT_EQ(image.find("count"), 0x0Au);
    EXPECT_EQ(image.find("__text_start__"), 0x20u);
    EXPECT_EQ(image.find("$dollar"), 0x08u);
    for (const char* unnamed : {"$t", "$d.12", "$a", ".text", "startup.S"}) EXPECT_EQ(image.find(unnamed), std::nullopt) << unnamed;
    EXPECT_EQ(image.symbols().size(), 5u);
    EXPECT_EQ(image.describe(0x10), "done");
    EXPECT_EQ(image.describe(0x20), "main");
    EXPECT_EQ(image.describe(0x22), "main+0x2");
    EXPECT_FALSE(symbol_named(image, "done").is_function);
}

TEST(SymbolNames, SymbolAtPrefersTheTightestSymbol) {
    const Image image = made_up({
        {"g_table", 0x100, 0x40, STT_OBJECT, STB_GLOBAL},
        {"_ZL7g_entry", 0x110, 0x8, STT_OBJECT, STB_LOCAL},
        {"marker", 0x180, 0, STT_OBJECT, STB_GLOBAL},
    });
    EXPECT_EQ(image.describe(0x104), "g_table+0x4");
    EXPECT_EQ(image.describe(0x117), "g_entry+0x7");
    EXPECT_EQ(image.describe(0x118), "g_table+0x18");
    EXPECT_EQ(image.describe(0x140), "0x00000140");
    EXPECT_EQ(image.describe(0x180), "marker");
    EXPECT_EQ(image.symbol_at(0x181), nullptr);
}

// --- Files that are refused --------------------------------------------------

class RefusedImage : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir = make_temp_dir();
};

TEST_F(RefusedImage, EachBadFileGetsOneLineNamingFileAndProblem) {
    for_each_bad_image(dir, [](const std::string& label, const fs::path& path, const std::string& problem) {
        SCOPED_TRACE(label);
        try {
            (void)Image::load(path, kRegions);
            ADD_FAILURE() << "loaded";
        } catch (const ImageError& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with(path.string() + ": ")) << message;
            EXPECT_NE(message.find(problem), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    });
}

// Every prefix of the ELF file, and files with bytes of the headers and
// tables overwritten, are refused or loaded, never read out of bounds.
TEST(CorruptElf, TruncatedFilesAreRefused) {
    const std::vector<std::uint8_t> file = read_file(FIRMWARE_ELF_PATH);
    for (std::size_t size = 1; size < file.size(); size += 13) {
        SCOPED_TRACE(size);
        EXPECT_THROW(
            (void)Image::from_bytes(std::span(file).first(size), "cut.elf", kRegions),
            ImageError);
    }
}

TEST(CorruptElf, ScrambledHeadersAreRefusedOrLoaded) {
    const std::vector<std::uint8_t> original = make_elf({{"main", 0x1, 8, STT_FUNC, STB_GLOBAL},
                                                         {"g_value", 0x8, 4, STT_OBJECT, STB_LOCAL}});
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> position(0, original.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> file = original;
        for (int flips = 0; flips < 4; ++flips)
            file[position(random)] = static_cast<std::uint8_t>(value(random));
        try {
            const Image image = Image::from_bytes(file, "scrambled.elf", kRegions);
            for (const Symbol& symbol : image.symbols()) (void)image.describe(symbol.address);
        } catch (const ImageError&) {
        }
    }
}

// --- Segments --------------------------------------------------------------

constexpr std::uint32_t kPayloadSize = 64;

// An executable with these program headers over a payload of file bytes;
// each header's p_offset counts from the payload's start.
std::vector<std::uint8_t> elf_of_segments(std::vector<Elf32_Phdr> segments) {
    Elf32_Ehdr header = arm_executable_header();
    header.e_phnum = static_cast<Elf32_Half>(segments.size());
    const auto payload = static_cast<Elf32_Off>(sizeof(Elf32_Ehdr) + segments.size() * sizeof(Elf32_Phdr));
    for (Elf32_Phdr& segment : segments) segment.p_offset += payload;
    std::vector<std::uint8_t> file(payload + kPayloadSize, 0xA5);
    std::memcpy(file.data(), &header, sizeof(header));
    std::memcpy(file.data() + sizeof(header), segments.data(), segments.size() * sizeof(Elf32_Phdr));
    return file;
}

// A loadable segment: file bytes [offset, offset + file) of the payload at
// `load`, running at `run` with `memory` bytes.
Elf32_Phdr loadable(std::uint32_t run, std::uint32_t load, std::uint32_t offset, std::uint32_t file,
                    std::uint32_t memory) {
    return {PT_LOAD, offset, run, load, file, memory, PF_R | PF_W | PF_X, 4};
}

const Elf32_Phdr kCode = loadable(kFlashBase, kFlashBase, 0, 16, 16);

TEST(Segments, EachSegmentOutsideItsPlaceIsRefusedByNumber) {
    const struct {
        const char* label;
        std::vector<Elf32_Phdr> segments;
        std::string problem;  // empty: loads
    } cases[] = {
        {"a zero fill of 0xFFFFFFFF bytes", {kCode, loadable(kSramBase, kSramBase, 0, 0, 0xFFFFFFFF)},
         "segment 1 runs in memory at 0x20000000-0x11ffffffe, outside flash and SRAM"},
        {"a zero fill one byte larger than SRAM", {kCode, loadable(kSramBase, kSramBase, 0, 0, kSramSize + 1)},
         "segment 1 runs in memory at 0x20000000-0x20040000, outside flash and SRAM"},
        {"a flash segment of 2 MB", {loadable(kFlashBase, kFlashBase, 0, 2u << 20, 2u << 20)},
         "segment 0 loads file bytes at 0x00000000-0x001fffff, outside flash and SRAM"},
        {"file bytes beyond the file", {loadable(kFlashBase, kFlashBase, 0, kPayloadSize + 1, kPayloadSize + 1)},
         "is not a valid ELF image: the segment 0 lies beyond the end of the file"},
        {"memory below its file bytes", {kCode, loadable(kSramBase, 0x100, 16, 8, 4)},
         "segment 1 has 4 bytes of memory for 8 bytes of file (p_memsz below p_filesz)"},
        {"data loaded in flash that runs nowhere", {kCode, loadable(0x30000000, 16, 16, 4, 4)},
         "segment 1 runs in memory at 0x30000000-0x30000003, outside flash and SRAM"},
        {"a zero fill across the end of SRAM", {kCode, loadable(kSramBase + kSramSize - 4, 16, 16, 4, 8)},
         "segment 1 runs in memory at 0x2003fffc-0x20040003, outside flash and SRAM"},
        {"data whose flash image overlaps the code", {kCode, loadable(kSramBase, 12, 16, 8, 8)},
         "segments 0 and 1 load file bytes at the same addresses (from 0x0000000c)"},
        {"overlapping segments listed out of order",
         {loadable(kSramBase, 0x200, 0, 8, 8), kCode, loadable(kSramBase + 8, 0x1FC, 8, 8, 8)},
         "segments 0 and 2 load file bytes at the same addresses (from 0x00000200)"},
        {"GNU ld's .data AT>FLASH and .bss after it",
         {kCode, loadable(kSramBase, 16, 16, 4, 4), loadable(kSramBase + 4, 20, 20, 0, 0x100)}, ""},
        {".data and .bss in one segment", {kCode, loadable(kSramBase, 16, 16, 4, 0x104)}, ""},
        {"a .bss whose load address is inside .data's", {kCode, loadable(kSramBase, 16, 16, 8, 8),
                                                         loadable(kSramBase + 8, 16, 0, 0, 0x40)}, ""},
        {"an empty segment anywhere", {kCode, loadable(0xF0000000, 0xF0000000, 0, 0, 0)}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            const Image image = Image::from_bytes(elf_of_segments(c.segments), "made-up.elf", kRegions);
            EXPECT_TRUE(c.problem.empty()) << "loaded";
        } catch (const ImageError& error) {
            EXPECT_EQ(std::string(error.what()), c.problem.empty() ? "" : "made-up.elf: " + c.problem);
        }
    }
}

// --- What an image may cost ------------------------------------------------

// Symbols that share a name share one copy of it, however long it is.
TEST(BoundedImage, SymbolsSharingANameShareItsOneCopy) {
    const std::string long_name = "_Z" + std::string(2 << 20, 'a');
    std::vector<TestSymbol> symbols;
    for (std::uint32_t i = 0; i < 49; ++i) symbols.push_back({long_name, 0, 4, STT_FUNC, STB_GLOBAL});
    symbols.push_back({"main", 4, 4, STT_FUNC, STB_GLOBAL});
    const Image image = made_up(symbols);
    ASSERT_EQ(image.symbols().size(), 50u);
    for (std::size_t i = 0; i < 49; ++i) {
        EXPECT_EQ(image.symbols()[i].name.data(), image.symbols()[0].name.data()) << i;
        EXPECT_EQ(image.symbols()[i].demangled.data(), image.symbols()[0].demangled.data()) << i;
    }
    EXPECT_EQ(image.symbols()[0].name.size(), long_name.size());
    EXPECT_EQ(image.find("main"), 4u);
    const Image copy = image;  // copies share the names, which outlive the original
    EXPECT_EQ(copy.symbols()[0].name.data(), image.symbols()[0].name.data());
}

TEST(BoundedImage, ImagesBeyondTheLimitsAreRefusedWithOneLine) {
    std::vector<TestSymbol> many;
    for (std::uint32_t i = 0; i <= image_limits::kSymbols; ++i) many.push_back({"f" + std::to_string(i), 0, 2, STT_FUNC, STB_GLOBAL});
    const struct {
        const char* label;
        std::vector<std::uint8_t> file;
        std::string problem;
    } cases[] = {
        {"too many symbols", make_elf(many), "has more than 65536 symbols"},
        {"segments loading the same bytes twice over",
         make_elf({}, {.code_size = 1 << 20, .segments = 2}),
         "segments 0 and 1 load file bytes at the same addresses (from 0x00000000)"},
        {"a string table beyond the cap", make_elf({{"main", 0, 4, STT_FUNC, STB_GLOBAL}}, {.extra_names = 16u << 20}),
         "has a symbol string table of 16777222 bytes, more than the 16777216"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            (void)Image::from_bytes(c.file, "big.elf", kRegions);
            ADD_FAILURE() << "loaded";
        } catch (const ImageError& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with("big.elf: " + c.problem)) << message;
        }
    }
}

// A file is measured before it is read: a huge one (here sparse, taking no
// disk) is refused without reading a byte of it.
TEST(BoundedImage, AFileLargerThanAnyImageIsRefusedBeforeItIsRead) {
    const fs::path dir = make_temp_dir();
    const fs::path huge = dir / "huge.elf";
    std::ofstream(huge).put('\x7f');
    fs::resize_file(huge, std::uint64_t{2} << 30);
    try {
        (void)Image::load(huge, kRegions);
        ADD_FAILURE() << "loaded";
    } catch (const ImageError& error) {
        EXPECT_EQ(std::string(error.what()),
                  huge.string() + ": is 2147483648 bytes, larger than any image for flash and SRAM (1310720 bytes, "
                                  "and with symbols and debug information at most 34865152 bytes)");
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace sim
