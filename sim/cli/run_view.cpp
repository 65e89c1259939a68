#include "cli/run_view.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/waveform.hpp"

namespace boardsim {

namespace {

using namespace std::chrono_literals;

// Buffered output is written out at least this often, so that a terminal
// or a pipe's reader sees the run as it goes.
constexpr auto kFlushInterval = 50ms;

std::string seconds(sim::SimTime t) { return fmt::format("{:.9f} s", static_cast<double>(t.count()) * 1e-12); }

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

}  // namespace

RunView::RunView(sim::Machine& machine, const Options& options)
    : machine_(machine), options_(options), wall_start_(std::chrono::steady_clock::now()), sim_start_(machine.now())
{
    select_trace();
}

RunView::~RunView() = default;

// Every name is checked, "all" among them or not.
void RunView::select_trace()
{
    std::string known;
    for (const sim::Peripheral* peripheral : machine_.peripherals()) known += " " + lower(peripheral->name());
    bool all = false;
    for (const std::string& name : options_.trace_blocks) {
        if (lower(name) == "all") {
            all = true;
            continue;
        }
        const auto peripherals = machine_.peripherals();
        auto match = std::find_if(peripherals.begin(), peripherals.end(),
                                  [&](const sim::Peripheral* p) { return lower(p->name()) == lower(name); });
        if (match == peripherals.end()) {
            throw std::runtime_error(fmt::format("--trace: no block named '{}' (blocks:{} all)", name, known));
        }
        trace_blocks_.push_back(*match);
    }
    if (all) {
        const auto every_block = machine_.peripherals();
        trace_blocks_.assign(every_block.begin(), every_block.end());
    }
}

void RunView::attach(Outputs& outputs)
{
    outputs_ = &outputs;
    decorate_leds_ = outputs.console->is_terminal() && options_.leds != Options::Leds::Off;
    log_leds_ = !decorate_leds_ && options_.leds == Options::Leds::On;
    Output& trace = outputs.trace_output();
    if (!trace_blocks_.empty()) {
        machine_.set_trace_filter([this](std::uint32_t address) {
            return std::ranges::find(trace_blocks_, machine_.peripheral_at(address)) != trace_blocks_.end();
        });
        machine_.set_trace_sink([this, &trace](const sim::RegisterAccess& access) {
            trace.write(fmt::format(
                "{}  {}{} {:<28} 0x{:08X} {} 0x{:08X}  pc {}\n", seconds(access.time), access.write ? 'W' : 'R',
                access.bit_band ? fmt::format("b{}", access.bit) : std::to_string(access.size),
                machine_.register_name(access.address), access.address, access.write ? "<-" : "->", access.value,
                machine_.firmware().describe(access.pc)));
        });
    }
    if (options_.rom_log) {
        machine_.set_rom_call_sink([this, &trace](const sim::RomCall& call) {
            std::string args;
            for (std::uint32_t arg : call.args) args += fmt::format("{}0x{:08X}", args.empty() ? "" : ", ", arg);
            trace.write(fmt::format("{}  ROM {}({}) from {}\n", seconds(call.time), call.name, args,
                                    machine_.firmware().describe(call.return_address)));
        });
    }
    if (outputs.waveform) waveform_ = std::make_unique<BoardWaveform>(machine_, options_.vcd_resolution);
    wall_start_ = last_flush_ = std::chrono::steady_clock::now();
}

sim::StopInfo RunView::run(const std::function<bool()>& interrupted)
{
    sim::Machine::RunLimits limits;
    // Counted from reset, so that a run gdb had under way ends where it
    // would have without gdb.
    limits.max_time = options_.stop_after;
    // About a hundred looks a second when paced; larger slices when unpaced.
    const double speed = options_.speed.value_or(1000.0);
    limits.slice = sim::SimTime(static_cast<std::int64_t>(std::clamp(speed * 10e9, 1e9, 1e12)));
    limits.between_slices = [this, &interrupted](sim::Machine&) {
        show(false);
        if (outputs_->first_failure()) return false;
        if (options_.speed) pace();
        return !interrupted();
    };
    wall_start_ = std::chrono::steady_clock::now();
    sim_start_ = machine_.now();
    pace_from_here();
    return machine_.run(limits);
}

void RunView::show_progress() { show(true); }

void RunView::pace_from_here()
{
    pace_wall_start_ = std::chrono::steady_clock::now();
    pace_sim_start_ = machine_.now();
}

void RunView::keep_pace()
{
    if (options_.speed) pace();
}

void RunView::show(bool force_flush)
{
    flush_console();
    show_leds();
    if (waveform_) {
        waveform_->collect();
        outputs_->waveform->write(waveform_->take_text());
    }
    forget_shown();
    const auto now = std::chrono::steady_clock::now();
    if (force_flush || now - last_flush_ >= kFlushInterval) {
        outputs_->flush_all();
        last_flush_ = now;
    }
}

void RunView::flush_console()
{
    const auto& bytes = machine_.uart(0).transmitted();
    if (console_sent_ > bytes.size()) console_sent_ = 0;  // the board was reset
    if (console_sent_ == bytes.size()) return;
    std::string chunk;
    chunk.reserve(bytes.size() - console_sent_);
    for (; console_sent_ < bytes.size(); ++console_sent_) chunk.push_back(static_cast<char>(bytes[console_sent_].value));
    console_line_open_ = chunk.back() != '\n';
    outputs_->console->write(chunk);
}

// Shown records need not be kept: a run of days would otherwise hold every
// byte and every LED change in memory.
void RunView::forget_shown()
{
    machine_.uart(0).forget_transmitted();
    console_sent_ = 0;
    machine_.gpio('N').forget_events();
    led_events_seen_ = 0;
    if (waveform_) waveform_->records_forgotten();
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
        if (log_leds_) outputs_->errors->write(fmt::format("{}  LEDs {}\n", seconds(time), led_text(false)));
    }
    if (decorate_leds_ && led_state_ != 0xFF && led_state_ != led_drawn_) {
        // Beside the console line: save the cursor, draw at column 40, restore,
        // so the console's own carriage returns keep rewriting its line.
        led_drawn_ = led_state_;
        outputs_->console->write(fmt::format("\0337\033[40G[ {} ]\0338", led_text(true)));
    }
}

void RunView::pace()
{
    const double elapsed = static_cast<double>((machine_.now() - pace_sim_start_).count()) * 1e-12;
    const auto target = pace_wall_start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(elapsed / *options_.speed));
    std::this_thread::sleep_until(target);
}

const Output* RunView::finish()
{
    flush_console();
    show_leds();
    if (waveform_) {
        waveform_->finish();
        outputs_->waveform->write(waveform_->take_text());
    }
    forget_shown();
    // The report starts on a line of its own, also where the console line
    // has no line end yet (a terminal shows both on one screen).
    if (outputs_->console->is_terminal() && console_line_open_) outputs_->console->write("\n");
    outputs_->keep_all();
    return outputs_->first_failure();
}

std::vector<std::string> RunView::kept_files() const
{
    std::vector<std::string> names;
    if (!outputs_) return names;
    for (const Output* output : {outputs_->console.get(), outputs_->trace.get(), outputs_->waveform.get()}) {
        if (output && output->state() == Output::State::Good && output->name() != "stdout") {
            names.push_back(output->name());
        }
    }
    return names;
}

void RunView::report(sim::StopInfo stop, const std::string& cut_short) const
{
    if (options_.quiet) return;
    if (!cut_short.empty()) {
        const auto kept = kept_files();
        stop.message = kept.empty() ? fmt::format("cut short {}", cut_short)
                                    : fmt::format("cut short {}; {} {} the run up to here", cut_short,
                                                  fmt::join(kept, " and "), kept.size() == 1 ? "holds" : "hold");
    }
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
