#include "coverage/profile.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr std::string_view kRomObject = "ROM stand-in";

// Where an address lies: its object, function and source position.
struct Place {
    std::string object;
    std::string file;
    std::string function;
    std::uint32_t function_start = 0;
    unsigned line = 0;
};

class Places {
public:
    Places(const Image& firmware, const LineTable* lines, const Image& rom, std::string_view command)
        : firmware_(firmware), rom_(rom), command_(command)
    {
        if (!lines) return;
        lines_ = lines;
        for (const LineTable::Span& span : lines->spans()) spans_.emplace(span.begin, &span);
        for (const LineTable::Function& function : lines->functions()) function_files_[function.begin & ~1u] = function.file;
    }

    Place at(std::uint32_t address) const
    {
        const bool in_rom = !contains(firmware_, address) && contains(rom_, address);
        const Image& image = in_rom ? rom_ : firmware_;
        Place place;
        place.object = in_rom ? std::string(kRomObject) : std::string(command_);
        const Symbol* symbol = image.symbol_at(address);
        if (symbol && symbol->is_function) {
            place.function = std::string(symbol->demangled.empty() ? symbol->name : symbol->demangled);
            place.function_start = symbol->address;
        } else {
            place.function = fmt::format("0x{:08X}", address);
            place.function_start = address;
        }
        if (in_rom || !lines_) {
            place.file = in_rom ? std::string(kRomObject) : "???";
            return place;
        }
        const auto function_file = function_files_.find(place.function_start);
        if (function_file != function_files_.end()) place.file = lines_->files()[function_file->second];
        if (const LineTable::Span* span = span_at(address)) {
            place.line = span->line;
            if (place.file.empty()) place.file = lines_->files()[span->file];
        }
        if (place.file.empty()) place.file = "???";
        return place;
    }
    // The file of the position's own line (an inlined function's, say).
    std::string line_file(std::uint32_t address, const Place& place) const
    {
        const LineTable::Span* span = lines_ && place.object != kRomObject ? span_at(address) : nullptr;
        return span ? lines_->files()[span->file] : place.file;
    }

private:
    static bool contains(const Image& image, std::uint32_t address)
    {
        return std::ranges::any_of(image.segments(), [address](const Segment& segment) {
            return address >= segment.address && address - segment.address < segment.bytes.size();
        });
    }
    const LineTable::Span* span_at(std::uint32_t address) const
    {
        auto next = spans_.upper_bound(address);
        if (next == spans_.begin()) return nullptr;
        const LineTable::Span* span = std::prev(next)->second;
        return address < span->end ? span : nullptr;
    }

    const Image& firmware_;
    const Image& rom_;
    std::string_view command_;
    const LineTable* lines_ = nullptr;
    std::multimap<std::uint32_t, const LineTable::Span*> spans_;
    std::map<std::uint32_t, std::size_t> function_files_;
};

struct FunctionCosts {
    Place place;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> positions;  // address, instructions
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, CallGraph::Edge>> calls;
};

// callgrind's names hold no newlines.
std::string name_of(std::string_view text)
{
    std::string name(text);
    std::replace(name.begin(), name.end(), '\n', ' ');
    return name;
}

}  // namespace

std::string callgrind_profile(const ExecutedCode& executed, const CallGraph::Edges& calls, const Image& firmware,
                              const LineTable* lines, const Image& rom, std::string_view command)
{
    const Places places(firmware, lines, rom, command);
    std::map<std::pair<std::string, std::uint32_t>, FunctionCosts> functions;  // (object, start)
    std::uint64_t total = 0;
    const auto function_of = [&](std::uint32_t address) -> FunctionCosts& {
        Place place = places.at(address);
        FunctionCosts& costs = functions[{place.object, place.function_start}];
        if (costs.place.function.empty()) costs.place = std::move(place);
        return costs;
    };
    executed.for_each_run([&](std::uint32_t address, std::uint64_t runs) {
        function_of(address).positions.emplace_back(address, runs);
        total += runs;
    });
    for (const auto& [key, edge] : calls) function_of(key.first).calls.emplace_back(key, edge);

    std::string text = fmt::format("# callgrind format\nversion: 1\ncreator: boardsim\ncmd: {}\npositions: instr line\n"
                                   "events: Ir\nsummary: {}\n",
                                   name_of(command), total);
    for (const auto& [key, costs] : functions) {
        const Place& place = costs.place;
        text += fmt::format("\nob={}\nfl={}\nfn={}\n", name_of(place.object), name_of(place.file), name_of(place.function));
        std::string file = place.file;
        for (const auto& [address, runs] : costs.positions) {
            const std::string own_file = places.line_file(address, place);
            if (own_file != file) {
                file = own_file;
                text += fmt::format("fi={}\n", name_of(file));
            }
            text += fmt::format("0x{:x} {} {}\n", address, places.at(address).line, runs);
        }
        for (const auto& [sites, edge] : costs.calls) {
            const Place callee = places.at(sites.second);
            text += fmt::format("cob={}\ncfi={}\ncfn={}\ncalls={} 0x{:x} {}\n0x{:x} {} {}\n", name_of(callee.object),
                                name_of(callee.file), name_of(callee.function), edge.calls, sites.second, callee.line,
                                sites.first, places.at(sites.first).line, edge.inclusive);
        }
    }
    return text;
}

}  // namespace sim
