// The command line of boardsim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "peripherals/peripheral.hpp"

namespace boardsim {

struct Options {
    enum class Leds { Auto, On, Off };

    std::string image;
    std::optional<double> speed = 1.0;  // simulated per wall-clock second; nullopt: unpaced
    std::optional<sim::SimTime> stop_after;
    std::string console = "-";
    Leds leds = Leds::Auto;
    std::vector<std::string> trace_blocks;
    std::string trace_file;  // empty: standard error
    std::string vcd_file;    // empty: no waveform
    bool rom_log = false;
    std::optional<std::uint16_t> gdb_port;  // serve gdb on 127.0.0.1:port
    bool execute_all = false;
    bool flash_timing = false;
    bool quiet = false;
};

void add_options(CLI::App& app, Options& options);

// "10", "10s", "250ms", "1.5m", "2h", "1d", "100us": a non-negative duration.
// Throws std::invalid_argument with a message naming the problem.
sim::SimTime parse_duration(const std::string& text);
// "realtime" (1), "max" (unpaced) or a positive factor such as "10" or "0.5".
std::optional<double> parse_speed(const std::string& text);

}  // namespace boardsim
