#include "coverage/coverage.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/instruction_timing.hpp"

namespace sim {

namespace {

// lcov's names hold no commas or newlines.
std::string tracefile_name(std::string_view name)
{
    std::string text(name);
    std::replace_if(text.begin(), text.end(), [](char c) { return c == ',' || c == '\n' || c == '\r'; }, '_');
    return text;
}

std::optional<std::uint16_t> halfword_at(const Image& image, std::uint32_t address)
{
    for (const Segment& segment : image.segments()) {
        const std::uint64_t offset = address - std::uint64_t{segment.address};
        if (address >= segment.address && offset + 2 <= segment.bytes.size()) {
            return static_cast<std::uint16_t>(segment.bytes[offset] | segment.bytes[offset + 1] << 8);
        }
    }
    return std::nullopt;
}

// 32 bits when the first halfword's top five bits are 0b11101, 0b11110 or 0b11111.
unsigned instruction_length(const Image& image, std::uint32_t address)
{
    const auto first = halfword_at(image, address);
    return first && (*first >> 11) >= 0x1D ? 4 : 2;
}

// B<cond> (16 and 32 bits), CBZ and CBNZ: the branches that may or may not be taken.
bool conditional_branch(const Image& image, std::uint32_t address)
{
    const auto first = halfword_at(image, address);
    if (!first) return false;
    const unsigned hw = *first;
    if ((hw & 0xF000) == 0xD000) return ((hw >> 8) & 0xF) < 0xE;
    if ((hw & 0xF500) == 0xB100) return true;
    if ((hw & 0xF800) != 0xF000) return false;
    const auto second = halfword_at(image, address + 2);
    return second && (*second & 0xD000) == 0x8000 && ((hw >> 6) & 0xF) < 0xE;
}

// How often the function was entered: its first instruction's runs, less
// those that a branch of its own back to it made (a loop at its start).
std::uint64_t entry_count(const Image& image, const ExecutedCode& executed, const LineTable::Function& function)
{
    const std::uint32_t begin = function.begin & ~1u;
    std::uint64_t loops = 0;
    for (std::uint32_t address = begin; address < function.end; address += instruction_length(image, address)) {
        const auto first = halfword_at(image, address);
        if (!first) break;
        const InstructionInfo info = decode_instruction(*first, halfword_at(image, address + 2).value_or(0), address);
        if (info.branch_target == begin) loops += executed.jumps(address);
    }
    const std::uint64_t runs = executed.runs(begin);
    return runs - std::min(runs, loops);
}

struct Branch {
    std::uint64_t taken;
    std::uint64_t not_taken;
};

struct LineRecord {
    std::uint64_t count = 0;
    std::vector<Branch> branches;  // in address order
};

struct FileRecord {
    std::map<unsigned, LineRecord> lines;
    std::vector<std::pair<const LineTable::Function*, std::uint64_t>> functions;  // with its calls
};

// Instruction by instruction from the span's start; a branch is taken as
// often as it passed control elsewhere.
void add_branches(const Image& image, const ExecutedCode& executed, const LineTable::Span& span, LineRecord& line)
{
    for (std::uint32_t address = span.begin & ~1u; address < span.end; address += instruction_length(image, address)) {
        if (!conditional_branch(image, address)) continue;
        const std::uint64_t runs = executed.runs(address);
        const std::uint64_t taken = std::min(executed.jumps(address), runs);
        line.branches.push_back({taken, runs - taken});
    }
}

std::string record(const std::string& file, const FileRecord& data)
{
    std::string text = fmt::format("SF:{}\n", file);
    for (const auto& [function, calls] : data.functions) {
        text += fmt::format("FN:{},{}\n", function->line, tracefile_name(function->name));
    }
    std::size_t hit_functions = 0;
    for (const auto& [function, calls] : data.functions) {
        text += fmt::format("FNDA:{},{}\n", calls, tracefile_name(function->name));
        if (calls > 0) ++hit_functions;
    }
    text += fmt::format("FNF:{}\nFNH:{}\n", data.functions.size(), hit_functions);
    std::size_t branches = 0, hit_branches = 0;
    for (const auto& [number, line] : data.lines) {
        for (std::size_t i = 0; i < line.branches.size(); ++i) {
            const Branch& branch = line.branches[i];
            const auto count = [&](std::uint64_t n) { return line.count == 0 ? std::string("-") : std::to_string(n); };
            text += fmt::format("BRDA:{},{},0,{}\nBRDA:{},{},1,{}\n", number, i, count(branch.taken), number, i,
                                count(branch.not_taken));
            branches += 2;
            hit_branches += (branch.taken > 0) + (branch.not_taken > 0);
        }
    }
    if (branches > 0) text += fmt::format("BRF:{}\nBRH:{}\n", branches, hit_branches);
    std::size_t hit_lines = 0;
    for (const auto& [number, line] : data.lines) {
        text += fmt::format("DA:{},{}\n", number, line.count);
        if (line.count > 0) ++hit_lines;
    }
    text += fmt::format("LF:{}\nLH:{}\nend_of_record\n", data.lines.size(), hit_lines);
    return text;
}

}  // namespace

std::string lcov_tracefile(const LineTable& lines, const ExecutedCode& executed, const Image& image,
                           std::string_view test_name)
{
    std::vector<FileRecord> files(lines.files().size());
    for (const LineTable::Span& span : lines.spans()) {
        LineRecord& line = files[span.file].lines[span.line];
        line.count = std::max(line.count, executed.most(span.begin, span.end));
        add_branches(image, executed, span, line);
    }
    // A function listed more than once (out-of-line copies) is one entry,
    // with the calls of every copy.
    std::map<std::pair<std::size_t, std::string_view>, std::size_t> listed;
    for (const LineTable::Function& function : lines.functions()) {
        auto& entries = files[function.file].functions;
        const std::uint64_t calls = entry_count(image, executed, function);
        const auto [at, added] = listed.try_emplace({function.file, function.name}, entries.size());
        if (added) entries.push_back({&function, calls});
        else entries[at->second].second += calls;
    }
    std::string text = fmt::format("TN:{}\n", tracefile_name(test_name));
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].lines.empty() || !files[i].functions.empty()) text += record(lines.files()[i], files[i]);
    }
    return text;
}

}  // namespace sim
