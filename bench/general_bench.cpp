#include "general_bench.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/cpu.hpp"
#include "harness/harness.hpp"
#include "peers.hpp"

namespace bench {

namespace {

using namespace std::chrono;

const std::string& image_path()
{
    static const std::string path = std::string(INTERRUPT_IMAGES_DIR) + "/general_code.elf";
    return path;
}

struct Counted {
    double wall_seconds;
    std::uint64_t instructions;
    std::uint64_t cycles;
    std::uint32_t checksum;
};

// The workload on the simulator, from reset to GeneralDone; throws unless
// every check of the image passed.
Counted run_on_boardsim(const sim::MachineConfig& config, std::uint32_t rounds)
{
    sim::Harness h(image_path(), config);
    h.machine().write32(h.symbol("g_ui32GeneralRounds"), rounds);
    const auto start = steady_clock::now();
    const sim::StopInfo stop = h.run_until("GeneralDone", hours(24));
    const double wall = duration<double>(steady_clock::now() - start).count();
    if (stop.reason != sim::StopReason::ReachedAddress) {
        throw std::runtime_error("the general-code workload did not end:\n" + stop.report());
    }
    if (const std::uint32_t failures = h.machine().read32(h.symbol("g_ui32Failures")); failures != 0) {
        throw std::runtime_error(fmt::format("the general-code workload failed {} of its checks", failures));
    }
    return {wall, stop.instructions, stop.cycles, h.machine().read32(h.symbol("g_ui32Checksum"))};
}

struct Row {
    std::string name;
    std::vector<double> seconds;
    std::string why_not;
};

void add_peer(Row& row, const PeerRun& run)
{
    if (run.wall_seconds) row.seconds.push_back(*run.wall_seconds);
    else row.why_not = run.why_not;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string table(const std::vector<Row>& rows, std::uint64_t instructions, int rounds)
{
    std::string text = fmt::format(
        "General code with a 1 kHz SysTick ({} instructions), median of {} interleaved round{}\n", instructions,
        rounds, rounds == 1 ? "" : "s");
    text += fmt::format("{:<52} {:>10} {:>16} {:>14}\n", "", "wall s", "instructions/s", "vs the engine");
    const double engine = median(rows[2].seconds);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string name = fmt::format("({}) {}", r + 1, rows[r].name);
        if (!rows[r].why_not.empty()) {
            text += fmt::format("{:<52} not run: {}\n", name, rows[r].why_not);
            continue;
        }
        const double seconds = median(rows[r].seconds);
        text += fmt::format("{:<52} {:>10.4g} {:>16.4g} {:>13.3g}x\n", name, seconds,
                            static_cast<double>(instructions) / seconds, seconds / engine);
    }
    return text;
}

Figure rate_figure(const Row& row, std::uint64_t instructions)
{
    std::vector<double> rates;
    for (double s : row.seconds) rates.push_back(static_cast<double>(instructions) / s);
    std::sort(rates.begin(), rates.end());
    Figure figure = make_figure("general code: " + row.name, rates[rates.size() / 2],
                                "instructions/s", std::nullopt, true);
    figure.spread = fmt::format("min {:.4g} / max {:.4g} over {} runs", rates.front(), rates.back(), rates.size());
    return figure;
}

}  // namespace

Figures general_figures(int repetitions, std::uint32_t rounds, std::string& side_by_side)
{
    const sim::Image image = sim::Machine::load_firmware(image_path());
    const std::uint32_t rounds_at = *image.find("g_ui32GeneralRounds");
    const std::uint32_t done = *image.find("GeneralDone");
    const auto code = flash_bytes(image, rounds_at, rounds);
    const auto no_rounds = flash_bytes(image, rounds_at, 0);
    const Qemu qemu = find_qemu();

    Row fast{"boardsim, fast mode", {}, {}};
    Row exact{"boardsim, every instruction executed", {}, {}};
    Row engine{sim::Cpu::engine_version() + " alone, no hooks", {}, {}};
    Row block_hook{sim::Cpu::engine_version() + " with one empty block hook", {}, {}};
    Row translated{(qemu.version.empty() ? std::string("QEMU") : qemu.version) + " mps2-an386", {}, {}};
    std::uint64_t instructions = 0;
    for (int round = 0; round < repetitions; ++round) {
        const Counted f = run_on_boardsim({.fast_delay = true, .skip_polls = true}, rounds);
        const Counted e = run_on_boardsim({}, rounds);
        if (f.instructions != e.instructions || f.cycles != e.cycles || f.checksum != e.checksum) {
            throw std::runtime_error(fmt::format(
                "general code: fast mode counted {} instructions and {} cycles (checksum {:08X}), every-instruction "
                "mode {} and {} ({:08X})",
                f.instructions, f.cycles, f.checksum, e.instructions, e.cycles, e.checksum));
        }
        instructions = f.instructions;
        fast.seconds.push_back(f.wall_seconds);
        exact.seconds.push_back(e.wall_seconds);
        add_peer(engine, run_code_on_engine(code, done, false));
        add_peer(block_hook, run_code_on_engine(code, done, true));
        add_peer(translated, run_code_on_qemu(qemu, code, no_rounds, false));
    }
    if (!engine.why_not.empty()) throw std::runtime_error("general code on the engine alone: " + engine.why_not);
    const std::vector<Row> rows = {fast, exact, engine, block_hook, translated};
    side_by_side = table(rows, instructions, repetitions);

    Figures figures;
    for (const Row& row : rows) {
        if (row.why_not.empty()) figures.push_back(rate_figure(row, instructions));
    }
    const double engine_seconds = median(engine.seconds);
    figures.push_back(make_figure("general code: fast mode over the engine alone", median(fast.seconds) / engine_seconds,
                                  "x the time", 1.5));
    figures.push_back(make_figure("general code: every instruction over the engine alone",
                                  median(exact.seconds) / engine_seconds, "x the time", 2.5));
    return figures;
}

}  // namespace bench
