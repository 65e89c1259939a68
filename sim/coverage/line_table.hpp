// The source lines and functions of an image, from its ELF file's debug
// information: which addresses each line of which file compiled to, and where
// each function begins and ends. What a coverage report is made from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

class LineTable {
public:
    // A range of addresses that one source line compiled to.
    struct Span {
        std::uint32_t begin;
        std::uint32_t end;  // one past the last byte
        std::size_t file;   // index into files()
        unsigned line;
    };
    struct Function {
        std::string name;
        std::uint32_t begin;
        std::uint32_t end;
        std::size_t file;
        unsigned line;  // where it is declared
    };

    // Reads the debug information of an ELF file; throws std::runtime_error
    // with one line naming the file when it cannot be read or has none.
    static LineTable load(const std::filesystem::path& elf);

    const std::vector<std::string>& files() const { return files_; }
    const std::vector<Span>& spans() const { return spans_; }
    const std::vector<Function>& functions() const { return functions_; }

private:
    std::size_t file_index(const std::string& path);
    // From one compilation unit's debug entry (a Dwarf_Die, kept out of this header).
    void add_lines(void* unit_die);
    void add_functions(void* unit_die);

    std::vector<std::string> files_;
    std::vector<Span> spans_;
    std::vector<Function> functions_;
};

}  // namespace sim
