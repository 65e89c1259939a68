// The benchmark program: prints where the project stands against its targets,
// as a table and as JSON.
//
//   boardsim_bench [--quick] [--general] [--json FILE]
//
// --general: only the general-code rows.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "general_bench.hpp"
#include "printf_bench.hpp"
#include "system_bench.hpp"

namespace {

std::string verdict(const bench::Figure& f)
{
    if (!f.target) return "";
    const bool met = f.higher_is_better ? f.value >= *f.target : f.value <= *f.target;
    if (met) return "met";
    const double distance = f.value - *f.target;
    return fmt::format("missed by {:+.4g} ({:+.1f}%)", distance, 100.0 * distance / *f.target);
}

std::string number(double value)
{
    if (std::fabs(value - std::round(value)) < 1e-9 && std::fabs(value) < 1e15) return fmt::format("{:.0f}", value);
    return fmt::format("{:.4g}", value);
}

void print_table(const bench::Figures& figures)
{
    fmt::print("{:<62} {:>14}  {:<16} {:>9}  {}\n", "figure", "value", "unit", "target", "");
    fmt::print("{}\n", std::string(130, '-'));
    for (const bench::Figure& f : figures) {
        const std::string target = f.target ? (f.higher_is_better ? ">= " : "<= ") + number(*f.target) : "";
        fmt::print("{:<62} {:>14}  {:<16} {:>9}  {}{}\n", f.name, number(f.value), f.unit, target, verdict(f),
                   f.spread.empty() ? "" : "  [" + f.spread + "]");
    }
}

std::string json_escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string to_json(const bench::Figures& figures)
{
    std::string out = "[\n";
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const bench::Figure& f = figures[i];
        out += fmt::format("  {{\"name\": \"{}\", \"value\": {}, \"unit\": \"{}\"", json_escape(f.name), number(f.value),
                           json_escape(f.unit));
        if (f.target) {
            out += fmt::format(", \"target\": {}, \"target_is\": \"{}\", \"met\": {}", number(*f.target),
                               f.higher_is_better ? "minimum" : "maximum", verdict(f) == "met" ? "true" : "false");
        }
        if (!f.spread.empty()) out += fmt::format(", \"spread\": \"{}\"", json_escape(f.spread));
        out += i + 1 < figures.size() ? "},\n" : "}\n";
    }
    return out + "]\n";
}

bench::Figures all_figures(const bench::SystemOptions& options, std::string& side_by_side,
                           std::string& general_side_by_side)
{
    double instructions_per_pass = 0;
    bench::Figures figures;
    for (const auto& part : {bench::image_figures(), printf_figures(), bench::stack_figures(),
                             bench::startup_figures(instructions_per_pass),
                             bench::first_instruction_figures("/proc/self/exe"), bench::store_figures(),
                             bench::interrupt_figures(options),
                             bench::speed_figures(options, instructions_per_pass, side_by_side),
                             bench::general_figures(options.repetitions, options.general_rounds,
                                                    general_side_by_side)}) {
        figures.insert(figures.end(), part.begin(), part.end());
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], bench::kFirstInstructionArgument) == 0) {
        return bench::report_first_instruction();
    }
    bench::SystemOptions options;
    std::string json_path;
    bool general_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            options = {.repetitions = 1, .fast_seconds = 3600, .exact_seconds = 3, .general_rounds = 100};
        } else if (std::strcmp(argv[i], "--general") == 0) {
            general_only = true;
        } else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
            json_path = argv[++i];
        } else {
            std::cerr << "boardsim_bench: error: unknown argument '" << argv[i] << "' (use --quick, --general, --json FILE)\n";
            return 2;
        }
    }
    try {
        std::string side_by_side;
        std::string general_side_by_side;
        const bench::Figures figures =
            general_only ? bench::general_figures(options.repetitions, options.general_rounds, general_side_by_side)
                         : all_figures(options, side_by_side, general_side_by_side);
        print_table(figures);
        std::cout << "\n" << side_by_side << "\n" << general_side_by_side;
        const std::string json = to_json(figures);
        std::cout << "\n" << json;
        if (!json_path.empty()) std::ofstream(json_path) << json;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "boardsim_bench: error: " << error.what() << "\n";
        return 1;
    }
}
