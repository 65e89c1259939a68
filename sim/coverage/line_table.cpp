#include "coverage/line_table.hpp"

#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace sim {

namespace {

// Owns the open file and libdw's handle on it.
class DwarfFile {
public:
    explicit DwarfFile(const std::filesystem::path& path) : path_(path.string())
    {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) fail(std::strerror(errno));
        dwarf_ = dwarf_begin(fd_, DWARF_C_READ);
        if (!dwarf_) {
            ::close(fd_);
            fail("no debug information (build the image with -g)");
        }
    }
    ~DwarfFile()
    {
        dwarf_end(dwarf_);
        ::close(fd_);
    }
    DwarfFile(const DwarfFile&) = delete;
    DwarfFile& operator=(const DwarfFile&) = delete;

    Dwarf* get() const { return dwarf_; }
    [[noreturn]] void fail(std::string_view why) const
    {
        throw std::runtime_error(fmt::format("{}: cannot read its source lines: {}", path_, why));
    }

private:
    std::string path_;
    int fd_ = -1;
    Dwarf* dwarf_ = nullptr;
};

}  // namespace

std::size_t LineTable::file_index(const std::string& path)
{
    const auto known = std::find(files_.begin(), files_.end(), path);
    if (known != files_.end()) return static_cast<std::size_t>(known - files_.begin());
    files_.push_back(path);
    return files_.size() - 1;
}

LineTable LineTable::load(const std::filesystem::path& elf)
{
    const DwarfFile file(elf);
    LineTable table;
    Dwarf_Off offset = 0;
    Dwarf_Off next = 0;
    std::size_t header_size = 0;
    while (dwarf_nextcu(file.get(), offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die unit;
        if (dwarf_offdie(file.get(), offset + header_size, &unit)) {
            table.add_lines(&unit);
            table.add_functions(&unit);
        }
        offset = next;
    }
    if (table.spans_.empty()) file.fail("no line table (build the image with -g)");
    std::sort(table.functions_.begin(), table.functions_.end(),
              [](const Function& a, const Function& b) { return a.begin < b.begin; });
    return table;
}

// Each row of a sequence covers the addresses up to the next row.
void LineTable::add_lines(void* unit_die)
{
    Dwarf_Lines* lines = nullptr;
    std::size_t count = 0;
    if (dwarf_getsrclines(static_cast<Dwarf_Die*>(unit_die), &lines, &count) != 0) return;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        Dwarf_Line* row = dwarf_onesrcline(lines, i);
        Dwarf_Line* following = dwarf_onesrcline(lines, i + 1);
        bool end_of_sequence = false;
        dwarf_lineendsequence(row, &end_of_sequence);
        Dwarf_Addr begin = 0;
        Dwarf_Addr end = 0;
        int line = 0;
        const char* source = dwarf_linesrc(row, nullptr, nullptr);
        if (end_of_sequence || !source || dwarf_lineaddr(row, &begin) != 0 ||
            dwarf_lineaddr(following, &end) != 0 || dwarf_lineno(row, &line) != 0 || line <= 0 || end <= begin) {
            continue;
        }
        spans_.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), file_index(source),
                          static_cast<unsigned>(line)});
    }
}

void LineTable::add_functions(void* unit_die)
{
    const auto visit = [](Dwarf_Die* die, void* context) -> int {
        auto& table = *static_cast<LineTable*>(context);
        Dwarf_Addr low = 0;
        Dwarf_Addr high = 0;
        const char* name = dwarf_diename(die);
        const char* source = dwarf_decl_file(die);
        int line = 0;
        if (name && source && dwarf_lowpc(die, &low) == 0 && dwarf_highpc(die, &high) == 0 && high > low) {
            dwarf_decl_line(die, &line);
            table.functions_.push_back({name, static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high),
                                        table.file_index(source), static_cast<unsigned>(std::max(line, 0))});
        }
        return DWARF_CB_OK;
    };
    dwarf_getfuncs(static_cast<Dwarf_Die*>(unit_die), visit, this, 0);
}

}  // namespace sim
