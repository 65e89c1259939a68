// How the images are built: full debug information in each ELF that leaves
// the image bytes exactly as a build without it has them, and load segments
// that put file bytes at flash addresses only.
#include <elf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSramBase = 0x20000000;

std::vector<std::uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

template <typename T>
T at(const std::vector<std::uint8_t>& file, std::size_t offset)
{
    if (offset + sizeof(T) > file.size()) throw std::runtime_error("the ELF file is cut short");
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

std::vector<Elf32_Phdr> program_headers(const std::vector<std::uint8_t>& elf)
{
    const auto header = at<Elf32_Ehdr>(elf, 0);
    std::vector<Elf32_Phdr> headers;
    for (unsigned i = 0; i < header.e_phnum; ++i)
        headers.push_back(at<Elf32_Phdr>(elf, header.e_phoff + i * sizeof(Elf32_Phdr)));
    return headers;
}

std::set<std::string> section_names(const std::vector<std::uint8_t>& elf)
{
    const auto header = at<Elf32_Ehdr>(elf, 0);
    const auto names = at<Elf32_Shdr>(elf, header.e_shoff + header.e_shstrndx * sizeof(Elf32_Shdr));
    std::set<std::string> sections;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const auto section = at<Elf32_Shdr>(elf, header.e_shoff + i * sizeof(Elf32_Shdr));
        if (names.sh_offset + section.sh_name >= elf.size()) throw std::runtime_error("a section name is missing");
        sections.insert(reinterpret_cast<const char*>(elf.data() + names.sh_offset + section.sh_name));
    }
    return sections;
}

// The files of one image of the cross build, and of its twin built without
// debug information.
struct ImageFiles {
    std::string name;
    std::string path(const std::string& suffix) const
    {
        return std::string(CROSS_DIR) + "/" + name + "/" + name + suffix;
    }
};

const ImageFiles kImages[] = {{"firmware"}, {"rom"}};

TEST(ImageBuild, DebugInformationIsInTheElfAndLeavesTheImageBytesAsTheyAre)
{
    for (const ImageFiles& image : kImages) {
        SCOPED_TRACE(image.name);
        for (const std::string format : {".bin", ".hex"}) {
            EXPECT_EQ(read_file(image.path(format)), read_file(image.path("-nodebug" + format))) << format;
        }
        const std::set<std::string> with = section_names(read_file(image.path(".elf")));
        for (const char* section : {".debug_info", ".debug_line", ".debug_macro", ".debug_frame"}) {
            EXPECT_TRUE(with.contains(section)) << section;
        }
        for (const std::string& section : section_names(read_file(image.path("-nodebug.elf")))) {
            EXPECT_FALSE(section.starts_with(".debug")) << section;
        }
    }
}

// A loader that zero-fills the rest of a segment writes where the segment is
// loaded: that must never be flash.
TEST(ImageBuild, FileBytesLieAtFlashAddressesAndZeroFillInSram)
{
    const std::vector<Elf32_Phdr> segments = program_headers(read_file(FIRMWARE_ELF_PATH));
    unsigned zero_filled = 0;
    for (const Elf32_Phdr& segment : segments) {
        if (segment.p_type != PT_LOAD) continue;
        SCOPED_TRACE(testing::Message() << "segment loaded at 0x" << std::hex << segment.p_paddr);
        if (segment.p_filesz > 0) {
            EXPECT_LT(segment.p_paddr, kSramBase);
        }
        if (segment.p_memsz > segment.p_filesz) {
            EXPECT_GE(segment.p_paddr, kSramBase);
            ++zero_filled;
        }
    }
    EXPECT_EQ(zero_filled, 2u) << "the stack and the zero-filled statics";
}

}  // namespace
