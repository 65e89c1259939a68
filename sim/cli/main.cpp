// boardsim: runs a firmware image on the simulated board and shows what a
// person with the board would see: the UART0 console as a terminal at the
// configured line settings shows it, and the two LEDs on port N; the UARTs'
// lines may go to a pty or a TCP port instead, both ways, and the run may be
// held to expectations of what it shows.
//
// The phases of a run, each of which Ctrl-C, SIGTERM or SIGHUP may end: the
// command line and the outputs are checked and the TCP ports listened on
// (nothing is opened yet), the image is loaded, the gdb listener is set up,
// the outputs and the ptys are opened, their readers and clients waited for,
// gdb is waited for and served, the image runs, the outputs are kept and the
// report says why the run stopped. A stop in a wait before the image ran
// keeps no output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "cli/gdb_server.hpp"
#include "cli/options.hpp"
#include "cli/outputs.hpp"
#include "cli/run_view.hpp"
#include "cli/signals.hpp"
#include "harness/block_state.hpp"
#include "harness/board_inputs.hpp"
#include "harness/faults.hpp"
#include "cli/transports.hpp"
#include "machine/machine.hpp"

namespace {

using boardsim::Output;
using boardsim::StopSignals;

// A stall ends a run as a time limit does, unless --fail-on-stall.
int exit_status(const sim::StopInfo& stop, bool fail_on_stall)
{
    switch (stop.reason) {
    case sim::StopReason::Stalled:
        return fail_on_stall ? 3 : 0;
    case sim::StopReason::StuckInHandler:
    case sim::StopReason::Lockup:
    case sim::StopReason::ConfigurationError:
        return 3;
    case sim::StopReason::Exited:
        return stop.exit_status.value_or(1);
    default:
        return 0;
    }
}

// The machine as it stands, for a run stopped before the image ran.
sim::StopInfo stopped_here(const sim::Machine& machine) { return machine.stop_here(sim::StopReason::Interrupted); }

// The faults asked for, applied; a block the board lacks is an error of the option.
std::unique_ptr<sim::Faults> with_faults(const std::vector<sim::FaultRequest>& requests, sim::Machine& machine)
{
    try {
        auto faults = std::make_unique<sim::Faults>(requests);
        faults->apply(machine);
        return faults;
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(std::string("--fault ") + error.what());
    }
}

// The input events of the command line, each at its time; a pin, button,
// UART or chip the board lacks is an error of the option it came from.
void schedule_inputs(const std::vector<boardsim::Options::Input>& inputs, sim::Machine& machine)
{
    for (const auto& input : inputs) sim::schedule_input(machine, input.event, input.origin);
}

// --restore-blocks: the blocks as a run of the same board left them.
void restore_blocks(const boardsim::Options::BlocksRecord& record, sim::Machine& machine)
{
    try {
        sim::restore_blocks(machine, record.bytes);
    } catch (const sim::StateError& error) {
        throw std::invalid_argument("--restore-blocks " + record.path + ": " + error.what());
    }
}

// The pins driven from outside, on the board's schedule; a port the board
// lacks is an error of the option.
void schedule_drives(const std::vector<boardsim::Options::PinDrive>& drives, sim::Machine& machine)
{
    for (const auto& drive : drives) {
        const std::string origin = "--drive " + drive.text;
        try {
            machine.board().schedule_drive({drive.port, drive.pin, drive.level, drive.from, origin});
            if (drive.to) machine.board().schedule_drive({drive.port, drive.pin, std::nullopt, *drive.to, origin});
        } catch (const std::out_of_range& error) {
            throw std::invalid_argument(origin + ": " + error.what());
        }
    }
}

// A continue looks for Ctrl-C about every millisecond of wall-clock time: a
// millisecond of simulated time per unit of pace, 100 ms when unpaced.
sim::SimTime gdb_slice(std::optional<double> speed)
{
    using namespace std::chrono;
    if (!speed) return milliseconds(100);
    const double ms = std::clamp(*speed, 1.0, 100.0);
    return duration_cast<sim::SimTime>(duration<double, std::milli>(ms));
}

// One write: a reader that sees the start of the line sees its port too.
void announce(const boardsim::GdbServer& server)
{
    std::cerr << fmt::format("boardsim: waiting for gdb on 127.0.0.1:{} (target remote :{})\n", server.port(),
                             server.port());
}

// Lets gdb drive the board until it detaches, kills the image or goes away.
// A stop request shuts the server's sockets, which ends a wait for gdb with
// an error and a session as a disconnect.
boardsim::GdbServer::Result debug(boardsim::GdbServer& server, const sim::Machine& machine)
{
    try {
        return server.serve();
    } catch (const std::runtime_error&) {
        if (!StopSignals::requested()) throw;
        return {boardsim::SessionEnd::Disconnected, stopped_here(machine), true};
    }
}

// Keeps the outputs and reports. A failed output ends with its one error
// line and exit status 2; a run cut short from outside (a signal, a reader
// that went away) says so in the report; an expectation not met ends with
// its one line and exit status 1 (3 if the firmware faulted).
int finish(boardsim::RunView& view, const sim::Machine& machine, sim::StopInfo stop, bool fail_on_stall)
{
    const Output* failed = view.finish(stop);
    if (failed && failed->state() == Output::State::Failed) {
        std::cerr << "boardsim: error: " << failed->failure() << "\n";
        return 2;
    }
    const std::string cut_short = view.cut_short();
    if (!cut_short.empty()) stop.reason = sim::StopReason::Interrupted;
    view.report(stop, cut_short);
    // A block's file that missed a change is a failed output, as any other.
    if (const std::string lost = machine.kept_file_failure(); !lost.empty()) {
        std::cerr << "boardsim: error: " << lost << "\n";
        return 2;
    }
    if (const std::string unmet = view.expectation_failure(); !unmet.empty()) {
        std::cerr << view.line_start() << "boardsim: expectation not met: " << unmet << "\n";
        return exit_status(stop, fail_on_stall) == 0 ? 1 : exit_status(stop, fail_on_stall);
    }
    return exit_status(stop, fail_on_stall);
}

// A stop asked for in a wait before the image ran (for an output's reader,
// a pty's program, a TCP client, gdb): no output is kept, every file stays
// as it was.
int stopped_before_the_run(boardsim::RunView& view, const sim::Machine& machine)
{
    view.report(stopped_here(machine), "by " + StopSignals::cause() + " before the run began");
    return 0;
}

int run(const boardsim::Options& options, const boardsim::StandardStreams& streams, StopSignals& signals)
{
    const boardsim::OutputPlan plan(options, streams);
    boardsim::TransportPlan transport_plan(options);

    sim::MachineConfig config;
    if (!options.board_file.empty())
        config.board = std::make_shared<const sim::BoardDescription>(sim::load_board(options.board_file));
    config.fast_delay = !options.execute_all;
    config.stop_on_stall = !options.gdb_port;
    config.skip_polls = !options.execute_all;
    if (options.strict) config.misuse = sim::GuestPolicy::Fault;
    config.flash_timing = options.flash_timing;
    config.flash_file = options.flash_file;
    config.eeprom_file = options.eeprom_file;
    sim::Machine machine(sim::Machine::load_firmware(options.image, config.board), config);
    if (const std::string note = machine.flash_note(); !note.empty()) std::cerr << "boardsim: " << note << "\n";
    const auto faults = with_faults(options.faults, machine);
    if (options.restore_blocks) restore_blocks(*options.restore_blocks, machine);
    std::optional<boardsim::Transports> transports;  // outlives the view, which follows its lines
    boardsim::RunView view(machine, options);
    schedule_drives(options.drives, machine);
    schedule_inputs(options.inputs, machine);
    machine.board().drive_refused.connect(
        [&view](const std::string& line) { std::cerr << view.line_start() << "boardsim: " << line << "\n"; });

    std::optional<boardsim::Outputs> outputs;
    bool image_ran = false;  // by gdb, while it has the image
    std::optional<boardsim::GdbServer> server;
    if (options.gdb_port) {
        signals.end_sockets_from(StopSignals::next_descriptor());
        // gdb's continues go at the run's pace, up to the run's time limit.
        const auto observer = [&view, &outputs, &image_ran](sim::Machine&, boardsim::RunPoint point) {
            image_ran = true;
            if (point == boardsim::RunPoint::Starting) {
                view.pace_from_here();
                return;
            }
            view.show_progress();
            if (const Output* failed = outputs->first_failure()) StopSignals::request(failed->failure());
            if (point == boardsim::RunPoint::BetweenSlices) view.keep_pace();
        };
        server.emplace(machine, *options.gdb_port,
                       boardsim::GdbSettings{observer, options.stop_after, gdb_slice(options.speed)});
    }
    const auto interrupted = [] { return StopSignals::requested(); };
    if (!StopSignals::requested()) outputs = plan.open(interrupted);
    if (outputs) transports = transport_plan.open(*outputs, interrupted);
    if (!transports) return stopped_before_the_run(view, machine);
    view.attach(*outputs, *transports);

    sim::StopInfo stop = stopped_here(machine);
    if (StopSignals::requested()) return finish(view, machine, stop, options.fail_on_stall);
    if (!server) return finish(view, machine, view.run(interrupted), options.fail_on_stall);
    announce(*server);
    // gdb's sessions and the runs between them: after a detach or a dropped
    // connection the image runs on until gdb comes back.
    for (;;) {
        const auto session = debug(*server, machine);
        stop = session.stop;
        // Stopped while waiting for gdb, or before it ran anything: as in
        // the other waits, nothing is kept.
        if (StopSignals::requested() && !image_ran) {
            view.abandon_outputs();
            outputs.reset();
            return stopped_before_the_run(view, machine);
        }
        if (session.run_over || StopSignals::requested()) break;
        view.note(fmt::format("boardsim: gdb {} at {}; the image runs on, and gdb may attach again on "
                              "127.0.0.1:{}\n",
                              session.end == boardsim::SessionEnd::Detached ? "detached" : "went away",
                              session.stop.where, server->port()));
        stop = view.run([&] { return interrupted() || server->client_waiting(); });
        // gdb is back unless the run ended otherwise (its time limit, a fault,
        // every expectation met).
        if (StopSignals::requested() || stop.reason != sim::StopReason::Interrupted || !server->client_waiting()) break;
    }
    return finish(view, machine, stop, options.fail_on_stall);
}

}  // namespace

int main(int argc, char** argv)
{
    const boardsim::StandardStreams streams = boardsim::reserve_standard_streams();
    const boardsim::CommandLine command_line = boardsim::parse_command_line(argc, argv);
    if (!command_line.options) {
        std::FILE* out = command_line.exit_status == 0 ? stdout : stderr;
        const bool shown = std::fputs(command_line.text.c_str(), out) >= 0 && std::fflush(out) == 0;
        return shown ? command_line.exit_status : 2;
    }
    StopSignals signals;
    try {
        return run(*command_line.options, streams, signals);
    } catch (const std::exception& error) {
        std::cerr << "boardsim: error: " << error.what() << "\n";
        return 2;
    }
}
