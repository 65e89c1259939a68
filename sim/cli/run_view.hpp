// What boardsim shows while the image runs: the UART0 console and the other
// UARTs' lines on their transports, the LEDs, the register trace, the ROM log
// and the waveform, paced to the chosen speed; what comes in on a transport
// goes to its UART's receive line; and the run's expectations are checked.
//
// A program that waits for input with nothing else to do (fast mode: it
// polls a UART with a transport that may bring input, and nothing is on its
// way on the UART's lines) does not spin the host: the run sleeps until input
// comes or the time limit passes, and simulated time meanwhile advances with
// the wall clock (times the --speed factor; at max speed, at real time). A
// byte that comes in is received at the simulated time of its arrival.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cli/outputs.hpp"
#include "cli/transports.hpp"
#include "machine/machine.hpp"
#include "board/lights.hpp"
#include "coverage/line_table.hpp"
#include "cli/fst_waveform.hpp"
#include "cli/semihosting_host.hpp"

namespace boardsim {

class BoardWaveform;

class RunView {
public:
    // Checks the trace's block names (throws std::runtime_error naming the
    // unknown one) and, for coverage, reads the image's source lines (and
    // starts recording what runs); opens nothing.
    RunView(sim::Machine& machine, const Options& options);
    ~RunView();
    RunView(const RunView&) = delete;
    RunView& operator=(const RunView&) = delete;

    // From here on the view writes to `outputs` and the UARTs' `transports`:
    // the trace and the ROM log are switched on, the waveform starts.
    void attach(Outputs& outputs, Transports& transports);

    // Runs until the time limit, a stop of the core, `interrupted()`, a
    // failed output, every expectation met or one's deadline passed. Called
    // again (after gdb had the image), it goes on where it stopped.
    sim::StopInfo run(const std::function<bool()>& interrupted);
    // Shows what happened since the last look (console bytes, LED changes,
    // waveform) and takes what came in; for runs made by someone else, such
    // as a debugger.
    void show_progress();
    // Pacing for runs made by someone else (a debugger's continue): each is
    // paced from its own start, as the time the image stood still in
    // between is no simulated time.
    void pace_from_here();
    void keep_pace();
    // The expectation the run did not meet, as one line; empty if none.
    std::string expectation_failure() const;
    // Writes what is left (the waveform up to the present, the test report
    // of the run that ended with `stop`), ends an open console line on a
    // terminal and keeps the outputs. An output that failed is discarded and
    // returned; the others are kept.
    const Output* finish(const sim::StopInfo& stop);
    // What ended the run from outside, if anything: "by SIGTERM", "when the
    // reader of the console (out.fifo) went away"; empty if nothing did.
    std::string cut_short() const;
    // For a run stopped before the image ran: the outputs are let go
    // unkept, so that every file stays as it was.
    void abandon_outputs() { outputs_ = nullptr; }
    // The stop report; `cut_short` names what ended the run from outside.
    void report(const sim::StopInfo& stop, const std::string& cut_short);
    // What the first line boardsim writes on stderr after the run starts
    // with: a line end where the console line on stdout was left open.
    std::string line_start();
    // A line for stderr while the run goes on, on a line of its own where
    // stderr is shown with the console.
    void note(const std::string& line);

private:
    void attach_itm(Outputs& outputs);
    void select_trace();
    bool between_slices(const std::function<bool()>& interrupted);
    sim::StopInfo concluded(sim::StopInfo stop);
    std::optional<sim::SimTime> limit() const;
    void show(bool force_flush);
    void write_waveform();
    void send_lines();
    void send_console();
    void write_own_line(const std::string& line);
    void take_input(sim::SimTime at);
    bool wait_for_input();
    void check_expectations();
    void show_leds();
    void forget_shown();
    void pace();
    std::string led_text(bool colour) const;
    std::vector<std::string> kept_files() const;
    std::string report_text(sim::StopInfo stop, const std::string& cut_short) const;
    double wall_seconds() const;
    void keep_console_tail(std::string_view bytes);
    std::string shown_console() const;
    void write_junit(sim::StopInfo stop);

    sim::Machine& machine_;
    const Options& options_;
    std::vector<const sim::Peripheral*> trace_blocks_;
    Outputs* outputs_ = nullptr;
    Transports* transports_ = nullptr;
    std::unique_ptr<BoardWaveform> waveform_;
    std::optional<sim::LineTable> source_lines_;  // for coverage
    std::unique_ptr<ProgramHost> program_host_;    // for semihosting
    std::unique_ptr<FstFile> fst_;                 // the waveform as FST
    std::optional<sim::ExpectationCheck> expectations_;
    bool screen_console_ = false;  // the console is the terminal on stdout, not a serial stream
    std::optional<sim::SimTime> run_end_;
    sim::SimTime standard_slice_{0};
    bool wall_slices_ = false;  // slices sized by wall-clock time
    sim::SimTime slice_{0};
    bool begun_ = false;           // run() has been called
    bool replan_ = false;          // the run is stopped to go on with another slice or deadline
    std::optional<sim::SimTime> planned_deadline_;
    sim::SimTime ended_at_{0};
    // What the LED expectations follow (the board's LEDs, then the pins
    // they name), and the LEDs the view shows.
    std::optional<sim::SignalWatch> expected_signals_;
    std::optional<sim::SignalWatch> view_leds_;
    bool decorate_leds_ = false;   // LED view beside the console line
    bool log_leds_ = false;        // LED changes as lines on stderr
    bool console_line_open_ = false;  // the console's last byte did not end a line
    bool console_on_stdout_ = false;  // the console goes to stdout, which is no terminal
    bool console_meets_stderr_ = false;  // ...and stderr is shown with it
    bool report_starts_line_ = false;    // the report begins with a line end
    std::size_t console_sent_ = 0;       // console bytes sent of those transmitted
    sim::SimTime console_last_{0};       // when the console's last byte ended
    std::deque<std::pair<sim::SimTime, std::string>> waiting_leds_;  // LED lines for a console line at rest
    std::optional<std::uint32_t> led_state_;  // bit i: LED i lit; none: no change seen yet
    std::optional<std::uint32_t> led_drawn_;  // the state drawn beside the console line
    std::chrono::steady_clock::time_point wall_start_;
    std::chrono::system_clock::time_point run_began_;  // for the test report's timestamp
    std::vector<double> host_met_at_;                 // wall seconds into the run each expectation was met at
    std::string console_tail_;                        // the console's last bytes, for the test report
    std::chrono::steady_clock::time_point last_flush_;
    sim::SimTime sim_start_{0};
    std::chrono::steady_clock::time_point pace_wall_start_;  // where the pace is counted from
    sim::SimTime pace_sim_start_{0};
};

}  // namespace boardsim
