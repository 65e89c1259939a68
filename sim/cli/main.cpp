// boardsim: runs a firmware image on the simulated board and shows what a
// person with the board would see: the UART0 console as a terminal at the
// configured line settings shows it, and the two LEDs on port N.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/gdb_server.hpp"
#include "cli/options.hpp"
#include "cli/run_view.hpp"
#include "core/machine.hpp"

namespace {

// Set by SIGINT; the run loop looks at it between slices.
volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

// Lets gdb drive the board until it detaches (the run then goes on as usual),
// kills the image or goes away.
boardsim::GdbServer::Result debug(sim::Machine& machine, boardsim::RunView& view, std::uint16_t port)
{
    boardsim::GdbServer server(machine, port, [&view](sim::Machine&) { view.show_progress(); });
    std::cerr << "boardsim: waiting for gdb on 127.0.0.1:" << server.port() << " (target remote :" << server.port()
              << ")\n";
    return server.serve();
}

int exit_status(const sim::StopInfo& stop)
{
    switch (stop.reason) {
    case sim::StopReason::StuckInHandler:
    case sim::StopReason::Lockup:
    case sim::StopReason::ConfigurationError:
        return 3;
    default:
        return 0;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    boardsim::Options options;
    CLI::App app{"Runs a TM4C129 firmware image (.elf or .bin) on the simulated board."};
    boardsim::add_options(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help
        std::cerr << "boardsim: error: " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {  // a value the option callbacks refused
        std::cerr << "boardsim: error: " << error.what() << "\n";
        return 2;
    }

    try {
        sim::MachineConfig config;
        config.fast_delay = !options.execute_all;
        config.skip_polls = !options.execute_all;
        config.flash_timing = options.flash_timing;
        sim::Machine machine(sim::Machine::load_firmware(options.image), config);
        boardsim::RunView view(machine, options);

        if (options.gdb_port) {
            const auto session = debug(machine, view, *options.gdb_port);
            if (session.end != boardsim::SessionEnd::Detached) {
                view.finish(session.stop);
                return exit_status(session.stop);
            }
        }

        std::signal(SIGINT, on_interrupt);
        std::signal(SIGTERM, on_interrupt);
        const sim::StopInfo stop = view.run([] { return g_interrupted != 0; });
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);

        view.finish(stop);
        return exit_status(stop);
    } catch (const std::exception& error) {
        std::cerr << "boardsim: error: " << error.what() << "\n";
        return 2;
    }
}
