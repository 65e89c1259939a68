#include "system_bench.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include <fmt/format.h>

#include "core/cpu.hpp"
#include "harness/harness.hpp"
#include "peers.hpp"

extern char** environ;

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
// The median of repeated measurements, with their spread.
Figure median_figure(std::string name, std::vector<double> values, std::string unit, std::optional<double> target,
                     bool higher_is_better)
{
    std::sort(values.begin(), values.end());
    Figure figure = make_figure(std::move(name), values[values.size() / 2], std::move(unit), target, higher_is_better);
    figure.spread = fmt::format("min {:.4g} / max {:.4g} over {} runs", values.front(), values.back(), values.size());
    return figure;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

Figures startup_figures(double& instructions_per_pass)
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
    instructions_per_pass = per_pass;

    return {
        make_figure("reset to the first banner byte", static_cast<double>(first_byte->first), "instructions"),
        make_figure("reset to the first banner byte", static_cast<double>(first_byte->second), "cycles"),
        make_figure("one loop pass (one time line), delay loops included", per_pass, "instructions"),
    };
}


// ---- Start-up ----------------------------------------------------------------------

int report_first_instruction()
{
    sim::Harness h(fast_mode());
    h.run_cycles(1);
    const auto since_epoch = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    std::printf("%lld\n", static_cast<long long>(since_epoch));
    return 0;
}

namespace {

// Starts `self` with kFirstInstructionArgument; the seconds from just before
// the start to the reading the new process printed.
double time_to_first_instruction(const std::string& self)
{
    std::array<int, 2> pipe_ends{};
    if (pipe(pipe_ends.data()) != 0) throw std::runtime_error("no pipe for the start-up figure");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(kFirstInstructionArgument), nullptr};
    const auto start = steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    std::array<char, 64> text{};
    const ssize_t got = spawned == 0 ? read(pipe_ends[0], text.data(), text.size() - 1) : -1;
    close(pipe_ends[0]);
    int status = 0;
    if (spawned == 0) waitpid(pid, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the start-up run of the benchmark program failed");
    }
    const nanoseconds reached(std::atoll(text.data()));
    return duration<double>(reached - duration_cast<nanoseconds>(start.time_since_epoch())).count();
}

}  // namespace

Figures first_instruction_figures(const std::string& self)
{
    std::vector<double> milliseconds;
    for (int i = 0; i < 9; ++i) milliseconds.push_back(1e3 * time_to_first_instruction(self));
    return {median_figure("start-up: process start to the first instruction", milliseconds, "ms", 12.0, false)};
}

// ---- Stores ------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kBareLoopIterations = 1'000'000;
constexpr std::uint16_t kStoreR1ToR0 = 0x6001;  // str r1, [r0]
constexpr std::uint16_t kLoadR1FromR0 = 0x6801;  // ldr r1, [r0]

// A bare loop on SRAM, after a call into the ROM stand-in (as the firmware
// makes), so that the engine has translated ROM code as it has in the
// firmware's runs:
//   ldr r3, =0x01000010; ldr r3, [r3, #52]; ldr r3, [r3, #16]; movs r0, #0
//   blx r3                        (the ROM's SysCtlPeripheralPresent(0))
//   ldr r0, =0x20001000; ldr r2, =iterations
//   1: <access> r1, [r0]; subs r2, #1; bne 1b; b .
sim::Image bare_loop_image(std::uint16_t access)
{
    std::vector<std::uint8_t> bytes(0x64, 0);
    const auto put16 = [&](std::uint32_t at, std::uint16_t v) { bytes[at] = v & 0xFF, bytes[at + 1] = v >> 8; };
    const auto put32 = [&](std::uint32_t at, std::uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    put32(0x00, kSramBase + 0x1000);
    put32(0x04, 0x40 | 1);
    const std::uint16_t code[] = {0x4B05, 0x6B5B, 0x691B, 0x2000, 0x4798, 0x4804, 0x4A04,
                                  access, 0x3A01, 0xD1FC, 0xE7FE, 0xBF00};
    for (std::size_t i = 0; i < std::size(code); ++i) put16(0x40 + 2 * static_cast<std::uint32_t>(i), code[i]);
    put32(0x58, 0x01000010);
    put32(0x5C, kSramBase + 0x1000);
    put32(0x60, kBareLoopIterations);
    static constexpr sim::LoadRegion kRegions[] = {{0, 0x00100000, "flash"}, {kSramBase, 0x00040000, "SRAM"}};
    return sim::Image::from_bytes(bytes, "bare loop", kRegions);
}

double bare_loop_seconds(std::uint16_t access)
{
    sim::Machine machine(bare_loop_image(access), fast_mode());
    sim::Machine::RunLimits limits;
    limits.max_time = std::chrono::seconds(60);
    const auto start = steady_clock::now();
    const sim::StopInfo stop = machine.run(limits);
    const double wall = duration<double>(steady_clock::now() - start).count();
    if (stop.reason != sim::StopReason::Halted) throw std::runtime_error("the bare loop did not end:\n" + stop.report());
    return wall;
}

}  // namespace

Figures store_figures()
{
    std::vector<double> nanoseconds;
    for (int i = 0; i < 5; ++i) {
        const double stores = bare_loop_seconds(kStoreR1ToR0);
        const double loads = bare_loop_seconds(kLoadR1FromR0);
        nanoseconds.push_back(1e9 * (stores - loads) / kBareLoopIterations);
    }
    return {median_figure("SRAM store over a load, bare loop on the simulator", nanoseconds, "ns", std::nullopt, false)};
}

// ---- Interrupts and sleep ------------------------------------------------------------

namespace {

// Simulated per wall-clock time of `image` over `simulated` from its main.
double sleeping_ratio(const std::string& image, const sim::MachineConfig& config, double simulated)
{
    sim::Harness h(std::string(INTERRUPT_IMAGES_DIR) + "/" + image + ".elf", config);
    h.run_until("main");
    const auto start = std::chrono::steady_clock::now();
    h.run_for(seconds_of(simulated));
    return simulated / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Figures interrupt_figures(const SystemOptions& options)
{
    std::vector<double> fast, exact, idle_day;
    for (int i = 0; i < options.repetitions; ++i) {
        fast.push_back(sleeping_ratio("systick_16mhz", fast_mode(), 60));
        exact.push_back(sleeping_ratio("systick_16mhz", exact_mode(), 60));
        idle_day.push_back(86'400 / sleeping_ratio("preemption", fast_mode(), 86'400));
    }
    return {
        median_figure("1 kHz SysTick, WFI between ticks, fast mode", fast, "x real time", std::nullopt, true),
        median_figure("1 kHz SysTick, WFI between ticks, every instruction", exact, "x real time", std::nullopt, true),
        median_figure("asleep with nothing to wake it: wall time of a day", idle_day, "s", std::nullopt, false),
    };
}

// ---- Speed, beside the peers ---------------------------------------------------------

namespace {

struct Row {
    std::string name;
    std::vector<double> ratios;  // x real time, one per round
    std::string why_not;         // set if the row could not be measured
};

void add_peer(Row& row, const PeerRun& run)
{
    if (run.wall_seconds) row.ratios.push_back(1.0 / *run.wall_seconds);
    else row.why_not = run.why_not;
}

std::string ratio_table(const std::vector<Row>& rows, double instructions_per_second, int rounds)
{
    std::string text = fmt::format(
        "Side by side: one second of the clock console's work ({:.0f} instructions), median of {} interleaved "
        "round{}\n",
        instructions_per_second, rounds, rounds == 1 ? "" : "s");
    text += fmt::format("{:<44} {:>12}", "", "x real time");
    for (std::size_t c = 0; c < rows.size(); ++c) text += fmt::format("  {:>9}", fmt::format("vs ({})", c + 1));
    text += "\n";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string name = fmt::format("({}) {}", r + 1, rows[r].name);
        if (!rows[r].why_not.empty()) {
            text += fmt::format("{:<44} not run: {}\n", name, rows[r].why_not);
            continue;
        }
        const double value = median(rows[r].ratios);
        text += fmt::format("{:<44} {:>12.4g}", name, value);
        for (const Row& other : rows) {
            text += other.why_not.empty() ? fmt::format("  {:>9.3g}", value / median(other.ratios))
                                          : fmt::format("  {:>9}", "-");
        }
        text += "\n";
    }
    return text;
}

}  // namespace

Figures speed_figures(const SystemOptions& options, double instructions_per_second, std::string& side_by_side)
{
    const auto iterations = static_cast<std::uint32_t>(instructions_per_second / 2);
    const Qemu qemu = find_qemu();
    const std::string qemu_name = (qemu.version.empty() ? std::string("QEMU") : qemu.version) + " mps2-an386";
    Row fast{"boardsim, fast mode", {}, {}};
    Row exact{"boardsim, every instruction executed", {}, {}};
    Row engine{sim::Cpu::engine_version() + " alone, no hooks", {}, {}};
    Row translated{qemu_name, {}, {}};
    Row counted{qemu_name + ", -icount shift=0", {}, {}};
    std::vector<double> fast_days;
    std::vector<double> exact_rates;
    for (int round = 0; round < options.repetitions; ++round) {
        const Timed f = timed_run(fast_mode(), options.fast_seconds);
        fast.ratios.push_back(f.simulated_seconds / f.wall_seconds);
        fast_days.push_back(86'400 / fast.ratios.back());
        const Timed e = timed_run(exact_mode(), options.exact_seconds);
        exact.ratios.push_back(e.simulated_seconds / e.wall_seconds);
        exact_rates.push_back(static_cast<double>(e.instructions) / e.wall_seconds);
        add_peer(engine, run_on_engine(iterations));
        add_peer(translated, run_on_qemu(qemu, iterations, false));
        add_peer(counted, run_on_qemu(qemu, iterations, true));
    }
    const std::vector<Row> rows = {fast, exact, engine, translated, counted};
    side_by_side = ratio_table(rows, instructions_per_second, options.repetitions);

    Figures figures = {
        median_figure("fast mode: simulated / wall-clock time", fast.ratios, "x real time", 96'000.0, true),
        median_figure("fast mode: wall-clock time for a simulated day", fast_days, "s", 1.5, false),
        median_figure("every instruction executed: simulated / wall-clock time", exact.ratios, "x real time", 15.0, true),
        median_figure("every instruction executed: instructions per wall-clock second", exact_rates, "instructions/s",
                      std::nullopt, true),
    };
    for (const Row* peer : {&engine, &translated, &counted}) {
        if (peer->why_not.empty()) {
            figures.push_back(median_figure("peer: " + peer->name, peer->ratios, "x real time", std::nullopt, true));
        }
    }
    return figures;
}

}  // namespace bench
