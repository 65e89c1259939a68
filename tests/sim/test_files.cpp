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
         "is neither an ELF image nor a raw flash image with a vector table"},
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
