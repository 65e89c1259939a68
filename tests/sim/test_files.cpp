// The files the loader and the command line are tried on.
#include "test_files.hpp"

#include "child_process.hpp"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>

namespace sim::test_files {
namespace fs = std::filesystem;

std::filesystem::path make_temp_dir() { return test_support::make_temp_dir(); }

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string intel_hex_record(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                                       static_cast<std::uint8_t>(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string text = ":";
    for (const std::uint8_t byte : bytes) sum += byte, text += fmt::format("{:02X}", byte);
    return text + fmt::format("{:02X}\n", static_cast<std::uint8_t>(-sum));
}

namespace {

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fs::path written(const fs::path& path, std::span<const std::uint8_t> bytes) {
    write_file(path, bytes);
    return path;
}

// The firmware ELF with one field overwritten.
template <typename T>
fs::path patched_elf(const fs::path& path, std::size_t offset, T value) {
    std::vector<std::uint8_t> file = read_file(FIRMWARE_ELF_PATH);
    std::memcpy(file.data() + offset, &value, sizeof(value));
    return written(path, file);
}

// The program header of the firmware's first segment with bytes, and where it is.
std::pair<Elf32_Phdr, std::size_t> first_loaded_segment() {
    const std::vector<std::uint8_t> file = read_file(FIRMWARE_ELF_PATH);
    Elf32_Ehdr header;
    std::memcpy(&header, file.data(), sizeof(header));
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const std::size_t offset = header.e_phoff + i * sizeof(Elf32_Phdr);
        Elf32_Phdr segment;
        std::memcpy(&segment, file.data() + offset, sizeof(segment));
        if (segment.p_type == PT_LOAD && segment.p_filesz > 0) return {segment, offset};
    }
    throw std::runtime_error("the firmware has no loadable segment");
}

const std::string kVectors = intel_hex_record(0x00, 0x0000, {0x00, 0x01, 0x00, 0x20, 0x41, 0x00, 0x00, 0x00});
const std::string kEnd = ":00000001FF\n";

fs::path hex_file(const fs::path& path, const std::string& text) {
    return written(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct BadImage {
    std::string label;
    fs::path path;
    std::string problem;
};

std::vector<BadImage> make_bad_images(const fs::path& dir) {
    const std::string text = "This is a note, not a firmware image.\n";
    std::vector<std::uint8_t> oversized = read_file(FIRMWARE_BIN_PATH);
    oversized.resize(1024 * 1024 + 4, 0xFF);
    const std::vector<std::uint8_t> elf = read_file(FIRMWARE_ELF_PATH);
    const auto [segment, segment_offset] = first_loaded_segment();
    constexpr Elf32_Addr kNoMemory = 0x30000000;
    fs::create_directory(dir / "images.d");
    mkfifo((dir / "pipe.elf").c_str(), 0600);
    std::vector<BadImage> images{
        {"missing file", dir / "missing.elf", "no such file"},
        {"directory", dir / "images.d", "is a directory"},
        {"empty file", written(dir / "empty.bin", {}), "is empty"},
        {"text file",
         written(dir / "notes.txt", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
         "is neither an ELF image, an Intel HEX file nor a raw flash image with a vector table"},
        {"x86-64 ELF", patched_elf(dir / "x86.elf", offsetof(Elf32_Ehdr, e_machine), Elf32_Half{EM_X86_64}),
         "is an ELF image for x86-64"},
        {"64-bit ELF", patched_elf(dir / "elf64.elf", EI_CLASS, std::uint8_t{ELFCLASS64}), "64-bit ELF"},
        {"segment outside memory",
         patched_elf(dir / "far.elf", segment_offset + offsetof(Elf32_Phdr, p_paddr), kNoMemory),
         fmt::format("segment 0 loads file bytes at {:#010x}-{:#010x}, outside flash and SRAM", kNoMemory,
                     kNoMemory + segment.p_filesz - 1)},
        {"raw image larger than flash", written(dir / "huge.bin", oversized),
         "1048580 bytes, larger than flash (1048576 bytes)"},
        {"truncated ELF", written(dir / "cut.elf", std::span(elf).first(100)), "is not a valid ELF image"},
        {"named pipe", dir / "pipe.elf", "is not a regular file"},
        {"hex: bad checksum", hex_file(dir / "sum.hex", ":0400000001020304F1\n" + kEnd),
         "sum.hex: line 1: the checksum is F1, the record's bytes need F2"},
        {"hex: no hex digit", hex_file(dir / "digit.hex", kVectors + ":02000000G10045\n" + kEnd),
         "digit.hex: line 2: 'G' is not a hex digit"},
        {"hex: odd digits", hex_file(dir / "odd.hex", kVectors + ":0100000000F\n" + kEnd),
         "line 2: has an odd number of hex digits"},
        {"hex: count and length", hex_file(dir / "count.hex", kVectors + ":0300000001FC\n" + kEnd),
         "line 2: its byte count says 3 data bytes, it holds 1"},
        {"hex: no record mark", hex_file(dir / "mark.hex", kVectors + "0000000001FF\n" + kEnd),
         "line 2: a record starts with ':', not '0'"},
        {"hex: unknown type", hex_file(dir / "type.hex", kVectors + intel_hex_record(0x06, 0, {}) + kEnd),
         "line 2: record type 06 is none of Intel HEX's (00 to 05)"},
        {"hex: address record size", hex_file(dir / "ela.hex", kVectors + intel_hex_record(0x04, 0, {0x00}) + kEnd),
         "line 2: an extended linear address record carries 2 data bytes; this one has 1"},
        {"hex: no end", hex_file(dir / "open.hex", kVectors), "open.hex: ends without an end-of-file record"},
        {"hex: after the end", hex_file(dir / "after.hex", kVectors + kEnd + intel_hex_record(0x00, 0x10, {1})),
         "line 3: comes after the end-of-file record"},
        {"hex: a byte twice",
         hex_file(dir / "twice.hex", kVectors + intel_hex_record(0x00, 0x20, {1, 2, 3, 4}) + intel_hex_record(0x00, 0x22, {9}) + kEnd),
         "line 3: the byte at 0x00000022 is given again (also on line 2)"},
        {"hex: outside memory",
         hex_file(dir / "far.hex", kVectors + intel_hex_record(0x04, 0, {0x30, 0x00}) + intel_hex_record(0x00, 0x0010, {1, 2}) + kEnd),
         "line 3: its 2 bytes at 0x30000010 lie outside the memory an image may load into"},
        {"hex: no vector table", hex_file(dir / "novectors.hex", intel_hex_record(0x00, 0x0100, {1, 2, 3, 4}) + kEnd),
         "holds no vector table at address 0"},
    };
    // Permissions do not stop root, who runs the tests in the build container.
    if (geteuid() != 0) {
        const fs::path locked = written(dir / "locked.elf", elf);
        fs::permissions(locked, fs::perms::none);
        images.push_back({"unreadable file", locked, "cannot be read: Permission denied"});
    }
    return images;
}

}  // namespace

void for_each_bad_image(const fs::path& dir,
                        const std::function<void(const std::string& label, const fs::path& path,
                                                 const std::string& problem)>& check) {
    for (const BadImage& bad : make_bad_images(dir)) check(bad.label, bad.path, bad.problem);
}

}  // namespace sim::test_files
