#include "coverage/coverage.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace sim {

namespace {

// lcov's names hold no commas or newlines.
std::string tracefile_name(std::string_view name)
{
    std::string text(name);
    std::replace_if(text.begin(), text.end(), [](char c) { return c == ',' || c == '\n' || c == '\r'; }, '_');
    return text;
}

struct FileRecord {
    std::map<unsigned, bool> lines;  // line -> ran
    std::vector<std::pair<const LineTable::Function*, bool>> functions;
};

std::string record(const std::string& file, const FileRecord& data)
{
    std::string text = fmt::format("SF:{}\n", file);
    std::size_t hit_functions = 0;
    for (const auto& [function, ran] : data.functions) {
        text += fmt::format("FN:{},{}\n", function->line, tracefile_name(function->name));
    }
    for (const auto& [function, ran] : data.functions) {
        text += fmt::format("FNDA:{},{}\n", ran ? 1 : 0, tracefile_name(function->name));
        if (ran) ++hit_functions;
    }
    text += fmt::format("FNF:{}\nFNH:{}\n", data.functions.size(), hit_functions);
    std::size_t hit_lines = 0;
    for (const auto& [line, ran] : data.lines) {
        text += fmt::format("DA:{},{}\n", line, ran ? 1 : 0);
        if (ran) ++hit_lines;
    }
    text += fmt::format("LF:{}\nLH:{}\nend_of_record\n", data.lines.size(), hit_lines);
    return text;
}

}  // namespace

std::string lcov_tracefile(const LineTable& lines, const ExecutedCode& executed, std::string_view test_name)
{
    std::vector<FileRecord> files(lines.files().size());
    for (const LineTable::Span& span : lines.spans()) {
        bool& ran = files[span.file].lines[span.line];
        ran = ran || executed.any(span.begin, span.end);
    }
    // A function listed more than once (out-of-line copies) is one entry, hit if any copy ran.
    std::map<std::pair<std::size_t, std::string_view>, std::size_t> listed;
    for (const LineTable::Function& function : lines.functions()) {
        auto& entries = files[function.file].functions;
        const bool ran = executed.any(function.begin, function.begin + 2);
        const auto [at, added] = listed.try_emplace({function.file, function.name}, entries.size());
        if (added) entries.push_back({&function, ran});
        else entries[at->second].second = entries[at->second].second || ran;
    }
    std::string text = fmt::format("TN:{}\n", tracefile_name(test_name));
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].lines.empty() || !files[i].functions.empty()) text += record(lines.files()[i], files[i]);
    }
    return text;
}

}  // namespace sim
