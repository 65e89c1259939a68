#include "cli/run_view.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "cli/waveform.hpp"

namespace boardsim {

namespace {

std::string seconds(sim::SimTime t) { return fmt::format("{:.9f} s", static_cast<double>(t.count()) * 1e-12); }

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

// Opens an output without truncating it yet, so that a later failure can
// leave everything as it was.
struct PendingOutput {
    std::FILE* file = nullptr;
    std::string path;
    bool created = false;
};

PendingOutput open_output(const std::string& path, const char* what)
{
    const bool existed = std::filesystem::exists(path);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) throw std::runtime_error(fmt::format("cannot write the {} to {}: {}", what, path, std::strerror(errno)));
    return {file, path, !existed};
}

void abandon(PendingOutput& output)
{
    if (!output.file) return;
    std::fclose(output.file);
    if (output.created) std::filesystem::remove(output.path);
    output.file = nullptr;
}

void commit(PendingOutput& output)
{
    if (output.file && ftruncate(fileno(output.file), 0) != 0) {
        throw std::runtime_error(fmt::format("cannot write to {}: {}", output.path, std::strerror(errno)));
    }
}

}  // namespace

RunView::RunView(sim::Machine& machine, const Options& options)
    : machine_(machine), options_(options), wall_start_(std::chrono::steady_clock::now()), sim_start_(machine.now())
{
    select_trace(options);  // validates the block names before any file is touched
    PendingOutput console;
    PendingOutput trace;
    PendingOutput waveform;  // written at the end; opened now to fail early
    try {
        if (options.console != "-") console = open_output(options.console, "console");
        if (!options.trace_file.empty()) trace = open_output(options.trace_file, "trace");
        if (!options.vcd_file.empty()) waveform = open_output(options.vcd_file, "waveform");
        commit(console);
        commit(trace);
        commit(waveform);
    } catch (...) {
        abandon(console);
        abandon(trace);
        abandon(waveform);
        throw;
    }
    if (waveform.file) {
        std::fclose(waveform.file);
        write_waveform_ = true;
    }
    if (console.file) console_ = console.file;
    if (trace.file) trace_ = trace.file;
    console_is_terminal_ = console_ == stdout && isatty(fileno(stdout));
    decorate_leds_ = console_is_terminal_ && options.leds != Options::Leds::Off;
    log_leds_ = !decorate_leds_ && options.leds == Options::Leds::On;

    if (options.rom_log) {
        machine_.set_rom_call_sink([this](const sim::RomCall& call) {
            std::string args;
            for (std::uint32_t arg : call.args) args += fmt::format("{}0x{:08X}", args.empty() ? "" : ", ", arg);
            fmt::print(trace_, "{}  ROM {}({}) from {}\n", seconds(call.time), call.name, args,
                       machine_.firmware().describe(call.return_address));
        });
    }
}

RunView::~RunView()
{
    if (console_ != stdout) std::fclose(console_);
    if (trace_ != stderr) std::fclose(trace_);
}

void RunView::select_trace(const Options& options)
{
    if (options.trace_blocks.empty()) return;
    std::vector<const sim::Peripheral*> blocks;
    std::string known;
    for (const sim::Peripheral* peripheral : machine_.peripherals()) known += " " + lower(peripheral->name());
    for (const std::string& name : options.trace_blocks) {
        if (lower(name) == "all") {
            blocks.clear();
            for (const sim::Peripheral* peripheral : machine_.peripherals()) blocks.push_back(peripheral);
            break;
        }
        const auto peripherals = machine_.peripherals();
        auto match = std::find_if(peripherals.begin(), peripherals.end(),
                                  [&](const sim::Peripheral* p) { return lower(p->name()) == lower(name); });
        if (match == peripherals.end()) {
            throw std::runtime_error(fmt::format("--trace: no block named '{}' (blocks:{} all)", name, known));
        }
        blocks.push_back(*match);
    }
    machine_.set_trace_filter([this, blocks](std::uint32_t address) {
        const sim::Peripheral* owner = machine_.peripheral_at(address);
        return std::find(blocks.begin(), blocks.end(), owner) != blocks.end();
    });
    machine_.set_trace_sink([this](const sim::RegisterAccess& access) {
        fmt::print(trace_, "{}  {}{} {:<28} 0x{:08X} {} 0x{:08X}  pc {}\n", seconds(access.time),
                   access.write ? 'W' : 'R', access.bit_band ? fmt::format("b{}", access.bit) : std::to_string(access.size),
                   machine_.register_name(access.address), access.address, access.write ? "<-" : "->", access.value,
                   machine_.firmware().describe(access.pc));
    });
}

sim::StopInfo RunView::run(const std::function<bool()>& interrupted)
{
    sim::Machine::RunLimits limits;
    if (options_.stop_after) limits.max_time = machine_.now() + *options_.stop_after;
    // About a hundred looks a second when paced; unpaced, slices of some 20 ms
    // of wall-clock time, however much simulated time that is (every slice
    // costs an engine start).
    if (options_.speed) {
        limits.slice = sim::SimTime(static_cast<std::int64_t>(std::clamp(*options_.speed * 10e9, 1e9, 1e12)));
    } else {
        limits.slice = std::chrono::milliseconds(10);
        limits.wall_slice = std::chrono::milliseconds(20);
    }
    limits.between_slices = [this, &interrupted](sim::Machine&) {
        show_progress();
        if (options_.speed) pace();
        return !interrupted();
    };
    wall_start_ = std::chrono::steady_clock::now();
    sim_start_ = machine_.now();
    return machine_.run(limits);
}

void RunView::show_progress()
{
    flush_console();
    show_leds();
    forget_shown();
}

void RunView::flush_console()
{
    const auto& bytes = machine_.uart(0).transmitted();
    if (console_sent_ > bytes.size()) console_sent_ = 0;  // the board was reset
    if (console_sent_ == bytes.size()) return;
    std::string chunk;
    chunk.reserve(bytes.size() - console_sent_);
    for (; console_sent_ < bytes.size(); ++console_sent_) chunk.push_back(static_cast<char>(bytes[console_sent_].value));
    std::fwrite(chunk.data(), 1, chunk.size(), console_);
    std::fflush(console_);
}

void RunView::forget_shown()
{
    // What has been shown need not be kept, unless the waveform wants it at
    // the end: a run of days would otherwise hold every byte in memory.
    if (write_waveform_) return;
    machine_.uart(0).forget_transmitted();
    console_sent_ = 0;
    machine_.gpio('N').forget_events();
    led_events_seen_ = 0;
}

std::string RunView::led_text(bool colour) const
{
    auto led = [&](unsigned pin) {
        const bool on = (led_state_ >> pin) & 1;
        if (!colour) return fmt::format("PN{} {}", pin, on ? "on " : "off");
        return fmt::format("PN{} {}", pin, on ? "\033[1;32m\u25CF\033[0m" : "\u25CB");
    };
    return led(0) + "  " + led(1);
}

void RunView::show_leds()
{
    if (!decorate_leds_ && !log_leds_) return;
    // Replay every change of PN0 and PN1 since the last look, so that none is
    // missed however long a slice is.
    // Pins changed by one store share a time and count as one change.
    const auto& events = machine_.gpio('N').events();
    if (led_events_seen_ > events.size()) led_events_seen_ = 0;  // the board was reset
    while (led_events_seen_ < events.size()) {
        const sim::SimTime time = events[led_events_seen_].time;
        unsigned next = led_state_ == 0xFF ? 0 : led_state_;
        for (; led_events_seen_ < events.size() && events[led_events_seen_].time == time; ++led_events_seen_) {
            const sim::GpioPort::PinEvent& event = events[led_events_seen_];
            if (event.pin > 1) continue;
            next = event.level ? (next | (1u << event.pin)) : (next & ~(1u << event.pin));
        }
        if (next == led_state_) continue;
        led_state_ = next;
        if (log_leds_) fmt::print(stderr, "{}  LEDs {}\n", seconds(time), led_text(false));
    }
    if (decorate_leds_ && led_state_ != 0xFF && led_state_ != led_drawn_) {
        // Beside the console line: save the cursor, draw at column 40, restore,
        // so the console's own carriage returns keep rewriting its line.
        led_drawn_ = led_state_;
        fmt::print(console_, "\0337\033[40G[ {} ]\0338", led_text(true));
        std::fflush(console_);
    }
}

void RunView::pace()
{
    const double elapsed = static_cast<double>((machine_.now() - sim_start_).count()) * 1e-12;
    const auto target = wall_start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(elapsed / *options_.speed));
    std::this_thread::sleep_until(target);
}

void RunView::finish(const sim::StopInfo& stop)
{
    flush_console();
    show_leds();
    if (write_waveform_) write_vcd_file(options_.vcd_file, machine_);
    if (console_is_terminal_ && console_sent_ > 0) std::fputs("\n", stdout);
    std::fflush(console_);
    std::fflush(trace_);
    if (options_.quiet) return;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
    const double simulated = static_cast<double>((stop.time - sim_start_).count()) * 1e-12;
    std::string text = stop.report();
    text += fmt::format("  system clock: {}\n", machine_.system_control().clock().describe());
    text += fmt::format("  UART0: {}\n", machine_.uart(0).line_settings());
    const sim::GpioPort& port = machine_.gpio('N');
    text += fmt::format("  LEDs: PN0 {}, PN1 {}\n", port.pin_level(0) ? "high" : "low", port.pin_level(1) ? "high" : "low");
    text += fmt::format("  wall time: {:.3f} s ({:.0f} x real time)\n", wall, wall > 0 ? simulated / wall : 0.0);
    std::fputs(text.c_str(), stderr);
}

}  // namespace boardsim
