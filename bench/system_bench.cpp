#include "system_bench.hpp"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <stdexcept>

#include <fmt/format.h>

#include "harness/harness.hpp"

namespace bench {

namespace {

using namespace std::chrono;

constexpr std::uint32_t kUart0Data = 0x4000C000;
constexpr std::uint32_t kSramBase = 0x20000000;

sim::MachineConfig fast_mode() { return {.fast_delay = true, .skip_polls = true}; }
sim::MachineConfig exact_mode() { return {}; }

sim::SimTime seconds_of(double s) { return sim::SimTime(static_cast<std::int64_t>(s * 1e12)); }

double seconds_in(sim::SimTime t) { return static_cast<double>(t.count()) * 1e-12; }

struct Timed {
    double wall_seconds;
    double simulated_seconds;
    std::uint64_t instructions;
};

Timed timed_run(const sim::MachineConfig& config, double simulated_seconds)
{
    sim::Harness h(config);
    const auto start = steady_clock::now();
    const sim::StopInfo stop = h.run_for(seconds_of(simulated_seconds));
    const double wall = duration<double>(steady_clock::now() - start).count();
    if (stop.reason != sim::StopReason::TimeLimit) throw std::runtime_error("the run stopped early:\n" + stop.report());
    return {wall, seconds_in(stop.time), stop.instructions};
}

// Several timed repetitions of the same run: the median, with the spread.
Figure repeated(std::string name, std::string unit, std::optional<double> target, int repetitions,
                const std::function<double()>& measure)
{
    std::vector<double> values;
    for (int i = 0; i < repetitions; ++i) values.push_back(measure());
    std::sort(values.begin(), values.end());
    Figure figure = make_figure(std::move(name), values[values.size() / 2], std::move(unit), target, true);
    figure.spread = fmt::format("min {:.4g} / max {:.4g} over {} runs", values.front(), values.back(), repetitions);
    return figure;
}

}  // namespace

Figures image_figures()
{
    const sim::Image image = sim::Machine::load_firmware(sim::Harness::default_image());
    std::size_t flash = 0;
    for (const sim::Segment& segment : image.segments()) {
        if (segment.address < 0x00100000) flash += segment.bytes.size();
    }
    // The stack sits at the bottom of SRAM and the statics above it.
    std::uint32_t sram_end = kSramBase + 0x100;
    for (const sim::Symbol& symbol : image.symbols()) {
        if (!symbol.is_function && symbol.address >= kSramBase && symbol.address < kSramBase + 0x40000) {
            sram_end = std::max(sram_end, symbol.address + symbol.size);
        }
    }
    const double sram = sram_end - kSramBase;
    return {
        make_figure("flash: the whole image", static_cast<double>(flash), "bytes", targets::kImageBytes),
        make_figure("SRAM: stack and statics", sram, "bytes"),
    };
}

Figures stack_figures()
{
    sim::Harness h(fast_mode());
    const sim::StopInfo stop = h.run_for(minutes(1));
    const double used = 0x20000100 - static_cast<double>(stop.lowest_sp);
    Figure figure =
        make_figure("stack in use at the deepest point over a simulated minute", used, "bytes of 256", targets::kStackBytes);
    figure.spread = fmt::format("lowest stack pointer 0x{:08X}", stop.lowest_sp);
    return {figure};
}

Figures startup_figures()
{
    // From reset to the first byte of the banner written to UART0.
    sim::Harness h(exact_mode());
    std::optional<std::pair<std::uint64_t, std::uint64_t>> first_byte;
    h.machine().set_trace_filter([](std::uint32_t address) { return address == kUart0Data; });
    h.machine().set_trace_sink([&](const sim::RegisterAccess& access) {
        if (access.write && !first_byte) first_byte = {h.machine().instructions(), h.machine().cycles()};
    });
    h.run_for(milliseconds(10));
    if (!first_byte) throw std::runtime_error("no banner byte within 10 ms of reset");

    // One loop pass: from one time line's carriage return to the next.
    sim::Harness pass(exact_mode());
    std::vector<std::uint64_t> at_line;
    pass.machine().on_execute(pass.symbol("HibernateCalendarGet"),
                              [&](sim::Machine& m) { at_line.push_back(m.instructions()); });
    pass.run_for(milliseconds(3100));
    if (at_line.size() < 3) throw std::runtime_error("fewer than three loop passes in 3.1 s");
    const double per_pass = static_cast<double>(at_line[2] - at_line[1]);

    return {
        make_figure("reset to the first banner byte", static_cast<double>(first_byte->first), "instructions"),
        make_figure("reset to the first banner byte", static_cast<double>(first_byte->second), "cycles"),
        make_figure("one loop pass (one time line), delay loops included", per_pass, "instructions"),
    };
}

Figures speed_figures(const SystemOptions& options)
{
    const int n = options.repetitions;
    // Both fast-mode figures come from the same timed runs.
    std::vector<double> ratios;
    Figure fast = repeated("fast mode: simulated / wall-clock time", "x real time", 20000.0, n, [&] {
        const Timed t = timed_run(fast_mode(), options.fast_seconds);
        ratios.push_back(t.simulated_seconds / t.wall_seconds);
        return ratios.back();
    });
    std::vector<double> days;
    for (double ratio : ratios) days.push_back(86'400 / ratio);
    std::sort(days.begin(), days.end());
    Figure day = make_figure("fast mode: wall-clock time for a simulated day", days[days.size() / 2], "s", 4.5);
    day.spread = fmt::format("min {:.4g} / max {:.4g} over {} runs", days.front(), days.back(), n);

    std::vector<double> rates;
    Figure exact = repeated("every instruction executed: simulated / wall-clock time", "x real time", 3.0, n, [&] {
        const Timed t = timed_run(exact_mode(), options.exact_seconds);
        rates.push_back(static_cast<double>(t.instructions) / t.wall_seconds);
        return t.simulated_seconds / t.wall_seconds;
    });
    std::sort(rates.begin(), rates.end());
    Figure rate = make_figure("every instruction executed: instructions per wall-clock second", rates[rates.size() / 2],
                       "instructions/s");
    rate.spread = fmt::format("min {:.4g} / max {:.4g} over {} runs", rates.front(), rates.back(), n);
    return {fast, day, exact, rate};
}

}  // namespace bench
