// What boardsim shows while the image runs: the UART0 console, the LEDs, the
// register trace and the ROM log, paced to the chosen speed.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/options.hpp"
#include "core/machine.hpp"

namespace boardsim {

class RunView {
public:
    // Opens the console and trace outputs; throws std::runtime_error naming
    // what could not be opened or selected.
    RunView(sim::Machine& machine, const Options& options);
    ~RunView();
    RunView(const RunView&) = delete;
    RunView& operator=(const RunView&) = delete;

    // Runs until the time limit, a stop of the core, or `interrupted()`.
    sim::StopInfo run(const std::function<bool()>& interrupted);
    // Flushes what is left and prints the stop report.
    void finish(const sim::StopInfo& stop);
    // Shows what happened since the last look (console bytes, LED changes);
    // for runs made by someone else, such as a debugger.
    void show_progress();

private:
    void select_trace(const Options& options);
    void flush_console();
    void show_leds();
    void forget_shown();
    void pace();
    std::string led_text(bool colour) const;

    sim::Machine& machine_;
    const Options& options_;
    std::FILE* console_ = stdout;
    std::FILE* trace_ = stderr;
    bool write_waveform_ = false;
    bool console_is_terminal_ = false;
    bool decorate_leds_ = false;   // LED view beside the console line
    bool log_leds_ = false;        // LED changes as lines on stderr
    std::size_t console_sent_ = 0;
    std::size_t led_events_seen_ = 0;
    unsigned led_state_ = 0xFF;     // bit 0: PN0, bit 1: PN1; 0xFF: no change seen yet
    unsigned led_drawn_ = 0xFF;     // the state drawn beside the console line
    std::chrono::steady_clock::time_point wall_start_;
    sim::SimTime sim_start_{0};
};

}  // namespace boardsim
