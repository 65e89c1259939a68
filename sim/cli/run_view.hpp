// What boardsim shows while the image runs: the UART0 console, the LEDs, the
// register trace, the ROM log and the waveform, paced to the chosen speed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cli/outputs.hpp"
#include "core/machine.hpp"

namespace boardsim {

class BoardWaveform;

class RunView {
public:
    // Checks the trace's block names (throws std::runtime_error naming the
    // unknown one); opens nothing.
    RunView(sim::Machine& machine, const Options& options);
    ~RunView();
    RunView(const RunView&) = delete;
    RunView& operator=(const RunView&) = delete;

    // From here on the view writes to `outputs`: the trace and the ROM log
    // are switched on, the waveform starts.
    void attach(Outputs& outputs);

    // Runs until the time limit, a stop of the core, `interrupted()` or a
    // failed output.
    sim::StopInfo run(const std::function<bool()>& interrupted);
    // Shows what happened since the last look (console bytes, LED changes,
    // waveform); for runs made by someone else, such as a debugger.
    void show_progress();
    // Pacing for runs made by someone else (a debugger's continue): each is
    // paced from its own start, as the time the image stood still in
    // between is no simulated time.
    void pace_from_here();
    void keep_pace();
    // Writes what is left (the waveform up to the present), ends an open
    // console line on a terminal and keeps the outputs. An output that
    // failed is discarded and returned; the others are kept.
    const Output* finish();
    // The stop report; `cut_short` names what ended the run from outside.
    void report(sim::StopInfo stop, const std::string& cut_short) const;

private:
    void select_trace();
    void show(bool force_flush);
    void flush_console();
    void show_leds();
    void forget_shown();
    void pace();
    std::string led_text(bool colour) const;
    std::vector<std::string> kept_files() const;

    sim::Machine& machine_;
    const Options& options_;
    std::vector<const sim::Peripheral*> trace_blocks_;
    Outputs* outputs_ = nullptr;
    std::unique_ptr<BoardWaveform> waveform_;
    bool decorate_leds_ = false;   // LED view beside the console line
    bool log_leds_ = false;        // LED changes as lines on stderr
    bool console_line_open_ = false;  // the console's last byte did not end a line
    std::size_t console_sent_ = 0;
    std::size_t led_events_seen_ = 0;
    unsigned led_state_ = 0xFF;     // bit 0: PN0, bit 1: PN1; 0xFF: no change seen yet
    unsigned led_drawn_ = 0xFF;     // the state drawn beside the console line
    std::chrono::steady_clock::time_point wall_start_;
    std::chrono::steady_clock::time_point last_flush_;
    sim::SimTime sim_start_{0};
    std::chrono::steady_clock::time_point pace_wall_start_;  // where the pace is counted from
    sim::SimTime pace_sim_start_{0};
};

}  // namespace boardsim
