// A mutation fuzzer of console patterns: --expect-console and
// run_until_console take a pattern from anyone. Patterns (from the seed file,
// one a line, and mutations of them: counts replaced by edge values, groups
// nested, pieces repeated, bytes changed) are compiled by ConsolePattern
// and, when taken, searched in console lines (the clock's, long ones, random
// bytes) and fed with the line's bytes through an expectation check as a run
// feeds it. A pattern is taken or refused with one line, never crashes,
// never hangs (20 s on one input ends the fuzzer with it saved).
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "harness/console_pattern.hpp"
#include "harness/expectations.hpp"
#include "fuzzing.hpp"

namespace {

using namespace std::chrono_literals;
using stress::Mutator;

std::vector<std::string> lines_of_file(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string mutate(Mutator& m, std::string pattern, const std::vector<std::string>& seeds)
{
    switch (m.below(6)) {
    case 0: {  // a count replaced
        static const char* kCounts[] = {"{0}", "{1000}", "{1001}", "{4294967296}", "{2147483648,}", "{3,2}",
                                        "{99999999999999999999}", "{1,1000}", "*", "+?", "{", "}"};
        pattern.insert(m.below(pattern.size() + 1), kCounts[m.below(std::size(kCounts))]);
        break;
    }
    case 1: {  // nested deeper
        const std::size_t depth = 1 + m.below(m.one_in(8) ? 3000 : 20);
        pattern = std::string(depth, '(') + pattern + std::string(m.one_in(4) ? depth - 1 : depth, ')');
        break;
    }
    case 2: {  // a piece repeated, or another seed spliced in
        if (m.one_in(2) && !pattern.empty()) {
            const std::size_t from = m.below(pattern.size());
            const std::string piece = pattern.substr(from, 1 + m.below(pattern.size() - from));
            for (std::uint64_t times = 1 + m.below(m.one_in(16) ? 5000 : 8); times > 0; --times) pattern += piece;
        } else {
            pattern.insert(m.below(pattern.size() + 1), seeds[m.below(seeds.size())]);
        }
        break;
    }
    case 3: {  // syntax dropped in
        static const char* kSyntax[] = {"(", ")", "[", "]", "\\", "|", "^", "$", ".", "?", "(?:", "(?i)",
                                        "\\x{", "\\p{", "\\Q", "\\E", "[:", ":]", "\\1", "(?=", "\\C", "\n"};
        pattern.insert(m.below(pattern.size() + 1), kSyntax[m.below(std::size(kSyntax))]);
        break;
    }
    case 4:
        if (!pattern.empty()) pattern.resize(m.below(pattern.size()));
        break;
    default: {
        std::vector<std::uint8_t> bytes(pattern.begin(), pattern.end());
        m.mutate_bytes(bytes);
        pattern.assign(bytes.begin(), bytes.end());
    }
    }
    return pattern;
}

std::string console_line(Mutator& m)
{
    switch (m.below(4)) {
    case 0: return "\r13:38:05 2018-11-24";
    case 1: return std::string(sim::TerminalLine::kWidth + m.below(64), static_cast<char>('a' + m.below(26)));
    case 2: return "Quindle routine!\r\n\x1B[K\xe9t\xe9\b\t" + std::string(m.below(300), 'Z');
    default: {
        std::string bytes(m.below(2048), '\0');
        for (char& byte : bytes) byte = static_cast<char>(m.below(256));
        return bytes;
    }
    }
}

struct Tally {
    std::uint64_t patterns = 0, taken = 0, found = 0, met = 0;
    std::map<std::string, std::uint64_t> escaped;  // anything but a refusal, by message
};

// One input: the pattern, a NUL, the line.
void try_pattern(const std::string& pattern, const std::string& line, Tally& tally)
{
    const stress::Trial trial(pattern + '\0' + line);
    ++tally.patterns;
    try {
        const sim::ConsolePattern compiled(pattern);
        ++tally.taken;
        if (compiled.found_in(line)) ++tally.found;
        sim::ExpectationCheck check({sim::console_expectation(pattern, std::nullopt, "fuzz")}, std::nullopt);
        check.begin(sim::SimTime(0), 0);
        sim::SimTime time(0);
        for (const char byte : line) check.console_byte(time += sim::SimTime(86'805'555), byte);
        check.settle();
        if (!check.pending()) ++tally.met;
    } catch (const std::invalid_argument& refused) {
        const std::string message = refused.what();
        if (message.find('\n') != std::string::npos) ++tally.escaped["a refusal of more than one line"];
    } catch (const std::exception& error) {
        ++tally.escaped[error.what()];
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const stress::FuzzOptions options = stress::parse_fuzz_options(argc, argv, "pattern_fuzz");
    stress::watch_trials(options.crash_file, 20s);
    Mutator m(options.seed);
    Tally tally;
    const auto start = std::chrono::steady_clock::now();
    if (options.replay) {
        for (const auto& input : options.inputs) {
            const auto bytes = stress::read_bytes(input);
            const std::string text(bytes.begin(), bytes.end());
            const std::size_t split = text.find('\0');
            try_pattern(text.substr(0, split), split == std::string::npos ? "" : text.substr(split + 1), tally);
        }
    } else {
        const std::vector<std::string> seeds = lines_of_file(options.inputs.front());
        if (seeds.empty()) {
            std::fprintf(stderr, "pattern_fuzz: no seed patterns in %s\n", options.inputs.front().c_str());
            return 2;
        }
        while (stress::seconds_since(start) < options.seconds) {
            std::string pattern = seeds[m.below(seeds.size())];
            for (std::uint64_t changes = m.below(4); changes > 0; --changes) pattern = mutate(m, pattern, seeds);
            try_pattern(pattern, console_line(m), tally);
        }
    }
    std::printf("pattern_fuzz: %llu patterns in %.0f s, %llu taken, %llu found in their line, %llu met\n",
                static_cast<unsigned long long>(tally.patterns), stress::seconds_since(start),
                static_cast<unsigned long long>(tally.taken), static_cast<unsigned long long>(tally.found),
                static_cast<unsigned long long>(tally.met));
    for (const auto& [message, count] : tally.escaped)
        std::printf("  escaped (%llu times): %s\n", static_cast<unsigned long long>(count), message.c_str());
    return tally.escaped.empty() ? 0 : 1;
}
