#include "cli/run_view.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/junit.hpp"
#include "harness/block_state.hpp"
#include "harness/input_wait.hpp"
#include "cli/signals.hpp"
#include "cli/waveform.hpp"
#include "coverage/coverage.hpp"
#include "coverage/profile.hpp"
#include "core/exceptions.hpp"

namespace boardsim {

namespace {

using namespace std::chrono_literals;

const char* exception_verb(sim::ExceptionEvent::Kind kind)
{
    switch (kind) {
    case sim::ExceptionEvent::Kind::Entry: return "enter";
    case sim::ExceptionEvent::Kind::TailChain: return "tail-chain to";
    case sim::ExceptionEvent::Kind::LateArrival: return "late arrival of";
    case sim::ExceptionEvent::Kind::Return: return "return from";
    }
    return "?";
}

// Buffered output is written out at least this often, so that a terminal
// or a pipe's reader sees the run as it goes.
constexpr auto kFlushInterval = 50ms;
// The longest slice while input may come (how late a byte that comes while
// the program is busy may be received) and while expectations are checked
// (how long after the last is met the run may stop), in simulated time.
constexpr sim::SimTime kInputSlice = 10ms;
constexpr sim::SimTime kExpectationSlice = 100ms;
// Unpaced with nothing to look for, a slice lasts about this much wall-clock
// time (every slice costs an engine start), and at least the floor of
// simulated time.
constexpr auto kWallSlice = 20ms;
constexpr sim::SimTime kWallSliceFloor = 10ms;
// An LED line shown with the console waits for the console line to rest:
// this long without a byte (ten frames at 9600 baud).
constexpr sim::SimTime kConsoleRest = 10ms;
// The simulated time a wait for input covers at most before it looks again.
constexpr sim::SimTime kIdleSpan = 100ms;
// Bytes from a transport waiting on a UART's line at most; the rest stays
// with the transport until the line takes them.
constexpr std::size_t kInputWindow = 4096;

std::string seconds(sim::SimTime t) { return fmt::format("{:.9f} s", static_cast<double>(t.count()) * 1e-12); }

std::string host_name()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// The console bytes a test report keeps, its last ones.
constexpr std::size_t kConsoleTail = 64 * 1024;

// Whether stdout and stderr are one stream (2>&1 into a file or a pipe, or
// one terminal), so that what is written to each meets in one place.
bool standard_streams_meet()
{
    struct stat out{};
    struct stat err{};
    if (::fstat(1, &out) != 0 || ::fstat(2, &err) != 0) return false;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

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
    view_leds_.emplace(machine_.board());
    expected_signals_.emplace(machine_.board());
    if (!options_.expectations.empty()) {
        std::vector<sim::Expectation> expectations = options_.expectations;
        for (sim::Expectation& expectation : expectations) {
            if (expectation.kind != sim::Expectation::Kind::Led) continue;
            try {
                expectation.pin = static_cast<unsigned>(expected_signals_->index_of(expectation.led));
            } catch (const std::invalid_argument& error) {
                throw std::invalid_argument(expectation.text + ": " + error.what());
            }
        }
        expectations_.emplace(expectations, options_.within);
    }
    if (!options_.coverage_file.empty()) {
        try {
            source_lines_ = sim::LineTable::load(options_.image);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(std::string("--coverage: ") + error.what());
        }
        machine_.record_coverage();
    }
    if (!options_.profile_file.empty()) {
        // Without debug information the functions have no source lines.
        if (!source_lines_) {
            try {
                source_lines_ = sim::LineTable::load(options_.image);
            } catch (const std::runtime_error&) {
            }
        }
        machine_.record_profile();
    }
    if (!options_.vcd_file.empty() && options_.waveform_fst) fst_ = std::make_unique<FstFile>();
    if (options_.semihosting) {
        program_host_ = std::make_unique<ProgramHost>(options_.semihosting_input, options_.semihosting_root);
        machine_.enable_semihosting(*program_host_, options_.semihosting_cmdline.value_or(options_.image));
    }
}

RunView::~RunView()
{
    if (!transports_) return;
    for (const auto& [uart, line] : transports_->all()) machine_.uart(uart).input_refused.disconnect_all();
    machine_.board().core_units().itm.bytes_received.disconnect_all();
}

// Each ITM file takes the bytes of its ports as the program writes them.
void RunView::attach_itm(Outputs& outputs)
{
    if (outputs.itm.empty()) return;
    machine_.board().core_units().itm.bytes_received.connect([&outputs](unsigned port, std::string_view bytes) {
        for (Outputs::ItmFile& file : outputs.itm) {
            if ((file.ports >> port) & 1u) file.output->write(bytes);
        }
    });
}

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

void RunView::attach(Outputs& outputs, Transports& transports)
{
    outputs_ = &outputs;
    transports_ = &transports;
    if (program_host_) program_host_->attach(outputs.semihosting ? *outputs.semihosting : *outputs.console);
    attach_itm(outputs);
    // Only a console on the terminal is a screen to draw on; a transport
    // carries the UART's bytes and nothing else.
    // (stdio on a terminal is the same screen, typed into).
    screen_console_ = outputs.console && outputs.console->is_terminal();
    decorate_leds_ = screen_console_ && options_.leds != Options::Leds::Off;
    log_leds_ = !decorate_leds_ && options_.leds == Options::Leds::On;
    // A console on stdout that is no terminal: stderr may be shown with it,
    // one line after the other (a CI log, a pipe into a pager).
    console_on_stdout_ = outputs.console && outputs.console->name() == "stdout" && !screen_console_;
    console_meets_stderr_ = console_on_stdout_ && (outputs.errors->is_terminal() || standard_streams_meet());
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
        // The core's entries into handlers and returns from them, among the accesses.
        machine_.set_exception_sink([this, &trace](const sim::ExceptionEvent& event) {
            trace.write(fmt::format("{}  {} {}  {} {}\n", seconds(event.time), exception_verb(event.kind),
                                    machine_.describe_exception(event.exception),
                                    event.kind == sim::ExceptionEvent::Kind::Return ? "to" : "handler",
                                    machine_.describe(event.pc)));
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
    if (outputs.waveform) waveform_ = std::make_unique<BoardWaveform>(machine_, options_.vcd_resolution, fst_.get());
    for (const auto& [uart, line] : transports.all()) {
        if (!line->takes_input()) continue;
        machine_.uart(uart).input_refused.connect(
            [this](const std::string& note) { outputs_->errors->write("boardsim: " + note + "\n"); });
    }
    run_began_ = std::chrono::system_clock::now();
    wall_start_ = last_flush_ = std::chrono::steady_clock::now();
}

// The run goes on in legs: a leg ends where the slice or the deadline it
// was planned with no longer holds (replan_), and the next goes on from there.
sim::StopInfo RunView::run(const std::function<bool()>& interrupted)
{
    // About a hundred looks a second when paced; larger slices when unpaced.
    const double speed = options_.speed.value_or(1000.0);
    standard_slice_ = sim::SimTime(static_cast<std::int64_t>(std::clamp(speed * 10e9, 1e9, 1e12)));
    if (expectations_) standard_slice_ = std::min(standard_slice_, kExpectationSlice);
    if (transports_->takes_input()) standard_slice_ = std::min(standard_slice_, kInputSlice);
    slice_ = standard_slice_;
    // Unpaced with nothing to look for, slices of some 20 ms of wall-clock
    // time, however much simulated time that is (every slice costs an engine
    // start).
    wall_slices_ = !options_.speed && !expectations_ && !transports_->takes_input();
    // Counted from reset, so that a run gdb had under way ends where it
    // would have without gdb.
    if (options_.stop_after) run_end_ = *options_.stop_after;
    // A run taken up again after gdb had the image goes on with its
    // expectations; the pace counts from here, as the time gdb held the
    // image stopped is no simulated time.
    if (!begun_) {
        begun_ = true;
        wall_start_ = std::chrono::steady_clock::now();
        sim_start_ = machine_.now();
        expected_signals_->forget();
        if (expectations_) expectations_->begin(machine_.now(), expected_signals_->levels());
    }
    pace_from_here();

    sim::Machine::RunLimits limits;
    limits.between_slices = [this, &interrupted](sim::Machine&) { return between_slices(interrupted); };
    for (;;) {
        replan_ = false;
        planned_deadline_ = expectations_ ? expectations_->deadline() : std::nullopt;
        limits.max_time = limit();
        limits.slice = wall_slices_ ? kWallSliceFloor : slice_;
        if (wall_slices_) limits.wall_slice = kWallSlice;
        const sim::StopInfo stop = machine_.run(limits);
        if (!replan_ || interrupted()) return concluded(stop);
    }
}

// The run's end or the deadline waited for, whichever comes first.
std::optional<sim::SimTime> RunView::limit() const
{
    if (run_end_ && planned_deadline_) return std::min(*run_end_, *planned_deadline_);
    return run_end_ ? run_end_ : planned_deadline_;
}

bool RunView::between_slices(const std::function<bool()>& interrupted)
{
    show(false);
    if (outputs_->first_failure() || interrupted()) return false;
    if (expectations_ && !expectations_->pending()) return false;  // every one met
    take_input(machine_.now());
    if (options_.speed) pace();
    const bool new_deadline = expectations_ && expectations_->deadline() != planned_deadline_;
    const sim::SimTime last_slice = slice_;
    if (!wait_for_input()) slice_ = standard_slice_;
    replan_ = new_deadline || slice_ != last_slice;
    return !replan_ && !interrupted();
}

// What the run came to: the bytes of its last slice shown and checked, and
// the expectations' verdict in its report.
sim::StopInfo RunView::concluded(sim::StopInfo stop)
{
    show(true);
    ended_at_ = stop.time;
    if (!expectations_) return stop;
    const bool ended_here = stop.reason == sim::StopReason::Interrupted || stop.reason == sim::StopReason::TimeLimit;
    const bool at_deadline = planned_deadline_ && (!run_end_ || *planned_deadline_ < *run_end_);
    if (!expectations_->pending() && ended_here) {
        stop.reason = sim::StopReason::ExpectationsMet;
        stop.message = expectations_->success();
    } else if (expectations_->pending() && stop.reason == sim::StopReason::TimeLimit && at_deadline) {
        stop.message = "the deadline of " + expectations_->waited_for() + " passed";
    }
    return stop;
}

std::string RunView::expectation_failure() const
{
    return expectations_ ? expectations_->failure(ended_at_) : std::string();
}

void RunView::show_progress()
{
    show(true);
    take_input(machine_.now());
}

// Bytes that came in on the transports go to their UARTs' lines, received
// from `at` on.
void RunView::take_input(sim::SimTime at)
{
    for (const auto& [uart, line] : transports_->all()) {
        if (!line->takes_input()) continue;
        sim::Uart& receiver = machine_.uart(uart);
        const std::size_t room = kInputWindow - std::min(kInputWindow, receiver.receive_waiting());
        const std::string bytes = line->receive(room);
        if (!bytes.empty()) receiver.receive(bytes, at);
    }
}

// A program with nothing to do until input comes waits for it with the wall
// clock, a span at a time: the next slice covers the simulated time that
// corresponds to the wait, and what came in is received at its end.
bool RunView::wait_for_input()
{
    if (options_.execute_all) return false;
    const auto uart = sim::uart_awaiting_input(machine_);
    const Transport* line = uart ? transports_->line(*uart) : nullptr;
    if (!line || !line->takes_input()) return false;
    sim::SimTime span = kIdleSpan;
    if (const auto end = limit()) span = std::min(span, *end - machine_.now());
    if (span <= sim::SimTime{0}) return false;
    outputs_->flush_all();
    using Picoseconds = std::chrono::duration<double, std::pico>;
    const double rate = options_.speed.value_or(1.0);  // simulated per wall-clock time
    const auto wall = std::chrono::duration_cast<std::chrono::steady_clock::duration>(Picoseconds(span) / rate);
    const Picoseconds waited = transports_->wait_for_input(wall);
    const sim::SimTime advance = std::min(span, std::chrono::duration_cast<sim::SimTime>(waited * rate));
    take_input(machine_.now() + advance);
    slice_ = std::max(advance, sim::SimTime(std::chrono::microseconds(1)));
    return true;
}

void RunView::pace_from_here()
{
    pace_wall_start_ = std::chrono::steady_clock::now();
    pace_sim_start_ = machine_.now();
}

void RunView::keep_pace()
{
    if (options_.speed) pace();
}

// The VCD text so far (an FST file is written at the end), and the warning
// of a resolution too coarse for the console's bits.
void RunView::write_waveform()
{
    if (!fst_) outputs_->waveform->write(waveform_->take_text());
    if (const auto warning = waveform_->take_warning()) outputs_->errors->write("boardsim: warning: " + *warning + "\n");
}

void RunView::show(bool force_flush)
{
    show_leds();
    send_lines();
    check_expectations();
    if (waveform_) {
        waveform_->collect();
        write_waveform();
    }
    forget_shown();
    const auto now = std::chrono::steady_clock::now();
    if (force_flush || now - last_flush_ >= kFlushInterval) {
        outputs_->flush_all();
        last_flush_ = now;
    }
}

// What each UART sent since the last look (its record is let go of after
// every look) goes out on its transport.
void RunView::send_lines()
{
    for (const auto& [uart, line] : transports_->all()) {
        if (uart == 0) {
            send_console();
            continue;
        }
        const auto& bytes = machine_.uart(uart).transmitted();
        if (bytes.empty()) continue;
        std::string chunk;
        chunk.reserve(bytes.size());
        for (const sim::Uart::TxByte& byte : bytes) chunk.push_back(static_cast<char>(byte.value));
        line->send(chunk);
    }
}

// The console bytes not sent yet. Where stderr is shown with the console,
// the LED lines waiting go out among them where the console line is at
// rest: after a line end, or once the console has been quiet for a while
// (a line rewritten in place rests between its writes).
void RunView::send_console()
{
    const auto& bytes = machine_.uart(0).transmitted();
    std::string chunk;
    const auto send_chunk = [&] {
        if (chunk.empty()) return;
        console_line_open_ = chunk.back() != '\n';
        if (outputs_->junit) keep_console_tail(chunk);
        transports_->line(0)->send(chunk);
        chunk.clear();
    };
    // The lines of the changes up to `until`, a time the console line rests.
    const auto write_waiting = [&](sim::SimTime until) {
        while (!waiting_leds_.empty() && waiting_leds_.front().first <= until) {
            send_chunk();
            write_own_line(waiting_leds_.front().second);
            waiting_leds_.pop_front();
        }
    };
    const auto rests_until = [&](sim::SimTime next) { return next - console_last_ >= kConsoleRest; };
    for (; console_sent_ < bytes.size(); ++console_sent_) {
        const sim::Uart::TxByte& byte = bytes[console_sent_];
        if (rests_until(byte.end)) write_waiting(byte.end);
        chunk.push_back(static_cast<char>(byte.value));
        console_last_ = byte.end;
        if (byte.value == '\n') {
            send_chunk();
            write_waiting(byte.end);
        }
    }
    send_chunk();
    if (rests_until(machine_.now())) write_waiting(machine_.now());
}

// A line on stderr; where it is shown with the console, the console as far
// as it got first, and the line on a line of its own.
void RunView::write_own_line(const std::string& line)
{
    if (!console_meets_stderr_) {
        outputs_->errors->write(line);
        outputs_->errors->flush();
        return;
    }
    outputs_->console->flush();
    outputs_->errors->write(console_line_open_ ? "\n" + line : line);
    outputs_->errors->flush();
    console_line_open_ = false;
}

// The console bytes and the LED changes since the last look, in the order
// of their times.
void RunView::check_expectations()
{
    if (!expectations_) return;
    const auto& bytes = machine_.uart(0).transmitted();
    std::size_t byte = 0;
    const auto console_before = [&](sim::SimTime time) {
        for (; byte < bytes.size() && bytes[byte].end <= time; ++byte)
            expectations_->console_byte(bytes[byte].end, static_cast<char>(bytes[byte].value));
    };
    // Pins changed by one store share a time: the LEDs as they are after it.
    expected_signals_->replay([&](sim::SimTime time, std::uint32_t levels) {
        console_before(time);
        expectations_->leds(time, levels);
    });
    console_before(sim::SimTime::max());
    expectations_->settle();
    while (host_met_at_.size() < expectations_->met_times().size()) host_met_at_.push_back(wall_seconds());
}

// Shown records need not be kept: a run of days would otherwise hold every
// byte and every LED change in memory.
void RunView::forget_shown()
{
    console_sent_ = 0;
    for (const auto& [uart, line] : transports_->all()) machine_.uart(uart).forget_transmitted();
    // Every port's, not only those the view and the expectations read: a pin
    // a timer's PWM or a chip select toggles would otherwise be kept for ever.
    for (const auto& port : machine_.board().gpio_ports()) port->forget_events();
    view_leds_->forget();
    expected_signals_->forget();
    if (waveform_) waveform_->records_forgotten();
}

std::string RunView::led_text(bool colour) const
{
    std::string text;
    const auto& leds = view_leds_->signals();
    for (std::size_t i = 0; i < view_leds_->led_count(); ++i) {
        const bool on = (*led_state_ >> i) & 1u;
        if (i > 0) text += "  ";
        if (!colour) text += fmt::format("{} {}", leds[i].name, on ? "on " : "off");
        else text += fmt::format("{} {}", leds[i].name, on ? "\033[1;32m\u25CF\033[0m" : "\u25CB");
    }
    return text;
}

void RunView::show_leds()
{
    if ((!decorate_leds_ && !log_leds_) || view_leds_->led_count() == 0) return;
    // Replay every change of the LEDs since the last look, so that none is
    // missed however long a slice is. Pins changed by one store share a time
    // and count as one change.
    const std::uint32_t mask = (view_leds_->led_count() >= 32 ? 0 : (1u << view_leds_->led_count())) - 1;
    view_leds_->replay([&](sim::SimTime time, std::uint32_t levels) {
        const std::uint32_t next = levels & mask;
        if (next == led_state_) return;
        led_state_ = next;
        if (!log_leds_) return;
        const std::string line = fmt::format("{}  LEDs {}\n", seconds(time), led_text(false));
        if (console_meets_stderr_) waiting_leds_.emplace_back(time, line);
        else outputs_->errors->write(line);
    });
    if (decorate_leds_ && led_state_ && led_state_ != led_drawn_) {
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

const Output* RunView::finish(const sim::StopInfo& stop)
{
    show_leds();
    send_lines();
    for (const auto& [time, line] : waiting_leds_) write_own_line(line);
    waiting_leds_.clear();
    if (waveform_) {
        waveform_->finish();
        write_waveform();
        if (fst_ && !fst_->finish(*outputs_->waveform)) {
            outputs_->errors->write("boardsim: the FST writer left no file: " + outputs_->waveform->name() +
                                    " stays as it was\n");
        }
    }
    forget_shown();
    if (outputs_->junit) write_junit(stop);
    if (outputs_->coverage) {
        const std::string test_name = std::filesystem::path(options_.image).stem().string();
        outputs_->coverage->write(sim::lcov_tracefile(*source_lines_, machine_.executed_code(), machine_.firmware(), test_name));
    }
    if (outputs_->profile) {
        outputs_->profile->write(sim::callgrind_profile(machine_.executed_code(), machine_.calls(), machine_.firmware(),
                                                        source_lines_ ? &*source_lines_ : nullptr, machine_.rom(),
                                                        options_.image));
    }
    if (outputs_->block_state) {
        const std::vector<std::uint8_t> record = sim::save_blocks(machine_);
        outputs_->block_state->write(std::string(record.begin(), record.end()));
    }
    // The report starts on a line of its own, also where the console line
    // has no line end yet: a terminal shows both on one screen, and stderr
    // may meet stdout in a file or a pipe (a CI log) where boardsim cannot
    // tell.
    if (screen_console_ && console_line_open_) outputs_->console->write("\n");
    else report_starts_line_ = console_on_stdout_ && console_line_open_;
    outputs_->keep_all();
    return outputs_->first_failure();
}

std::vector<std::string> RunView::kept_files() const
{
    std::vector<std::string> names;
    if (!outputs_) return names;
    for (const Output* output : outputs_->all()) {
        if (output != outputs_->errors.get() && output->state() == Output::State::Good && output->name() != "stdout") {
            names.push_back(output->name());
        }
    }
    return names;
}

void RunView::note(const std::string& line)
{
    send_console();
    if (screen_console_ && console_line_open_) {
        outputs_->console->write("\n");
        outputs_->console->flush();
        console_line_open_ = false;
    }
    write_own_line(line);
}

std::string RunView::line_start()
{
    return std::exchange(report_starts_line_, false) ? "\n" : "";
}

void RunView::report(const sim::StopInfo& stop, const std::string& cut_short)
{
    if (options_.quiet) return;
    const std::string text = line_start() + report_text(stop, cut_short);
    std::fputs(text.c_str(), stderr);
}

std::string RunView::report_text(sim::StopInfo stop, const std::string& cut_short) const
{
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
    if (transports_) {
        for (const auto& [uart, line] : transports_->all()) {
            if (uart != 0) text += fmt::format("  UART{}: {}\n", uart, machine_.uart(uart).line_settings());
            if (const std::string summary = line->summary(); !summary.empty())
                text += fmt::format("  UART{} on {}: {}\n", uart, line->where(), summary);
        }
    }
    if (!machine_.board().description().leds.empty())
        text += fmt::format("  LEDs: {}\n", sim::describe_leds(machine_.board()));
    text += fmt::format("  wall time: {:.3f} s ({:.0f} x real time)\n", wall, wall > 0 ? simulated / wall : 0.0);
    return text;
}

void RunView::keep_console_tail(std::string_view bytes)
{
    console_tail_.append(bytes);
    if (console_tail_.size() > 2 * kConsoleTail) console_tail_.erase(0, console_tail_.size() - kConsoleTail);
}

std::string RunView::cut_short() const
{
    const Output* failed = outputs_ ? outputs_->first_failure() : nullptr;
    if (failed && failed->state() == Output::State::ReaderGone)
        return "when the reader of the " + failed->what() + " (" + failed->name() + ") went away";
    if (StopSignals::requested()) return "by " + StopSignals::cause();
    return {};
}

double RunView::wall_seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
}

// The console's end as a terminal showed it, each rewrite of a line a line
// of its own, for the test report.
std::string RunView::shown_console() const
{
    std::string shown;
    for (std::size_t start = 0; start < console_tail_.size();) {
        const std::size_t end = std::min(console_tail_.find_first_of("\r\n", start), console_tail_.size());
        if (end > start) shown.append(console_tail_, start, end - start).push_back('\n');
        start = end + 1;
    }
    return shown;
}

// The test report, from the run as it ended; written with the other outputs.
void RunView::write_junit(sim::StopInfo stop)
{
    RunRecord run;
    run.image = options_.image;
    run.cut_short = cut_short();
    if (!run.cut_short.empty()) stop.reason = sim::StopReason::Interrupted;
    if (expectations_) {
        for (const sim::Expectation& expectation : options_.expectations) run.expectations.push_back(expectation.text);
        run.met_at = expectations_->met_times();
        run.host_met_at = host_met_at_;
        run.unmet = expectations_->failure(ended_at_);
    }
    run.host_seconds = wall_seconds();
    run.console = shown_console();
    run.stop = stop;
    run.fail_on_stall = options_.fail_on_stall;
    TestSuite suite = suite_of_run(run);
    suite.errors = report_text(stop, run.cut_short);
    outputs_->junit->write(junit_xml(suite, run_began_, host_name()));
}

}  // namespace boardsim
