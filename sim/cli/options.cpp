#include "cli/options.hpp"

#include <cmath>
#include <stdexcept>

namespace boardsim {

namespace {

double parse_number(const std::string& text, std::size_t& end)
{
    try {
        return std::stod(text, &end);
    } catch (const std::exception&) {
        end = 0;
        return 0;
    }
}

}  // namespace

sim::SimTime parse_duration(const std::string& text)
{
    std::size_t end = 0;
    const double value = parse_number(text, end);
    if (end == 0 || !std::isfinite(value) || value < 0) {
        throw std::invalid_argument("'" + text + "' is not a duration (use e.g. 10s, 250ms, 2m)");
    }
    const std::string unit = text.substr(end);
    double seconds_per_unit = 0;
    if (unit.empty() || unit == "s") seconds_per_unit = 1;
    else if (unit == "ms") seconds_per_unit = 1e-3;
    else if (unit == "us") seconds_per_unit = 1e-6;
    else if (unit == "m" || unit == "min") seconds_per_unit = 60;
    else if (unit == "h") seconds_per_unit = 3600;
    else if (unit == "d") seconds_per_unit = 86400;
    else throw std::invalid_argument("'" + text + "' has an unknown time unit '" + unit + "' (use us, ms, s, m, h or d)");
    const double picos = value * seconds_per_unit * 1e12;
    if (picos > 9.0e18) throw std::invalid_argument("'" + text + "' is longer than the simulator can count (about 100 days)");
    return sim::SimTime(static_cast<std::int64_t>(std::llround(picos)));
}

std::optional<double> parse_speed(const std::string& text)
{
    if (text == "realtime" || text == "real-time") return 1.0;
    if (text == "max" || text == "fast") return std::nullopt;
    std::size_t end = 0;
    const double factor = parse_number(text, end);
    if (end == 0 || end != text.size() || !std::isfinite(factor) || factor <= 0) {
        throw std::invalid_argument("speed '" + text + "' is neither realtime, max nor a positive factor");
    }
    if (factor < 0.001) {
        throw std::invalid_argument("speed '" + text + "' is below 0.001 x real time");
    }
    return factor;
}

void add_options(CLI::App& app, Options& options)
{
    app.add_option("image", options.image, "firmware image: an ELF file or a raw .bin flashed at address 0")
        ->required();
    app.add_option_function<std::string>(
           "--speed", [&options](const std::string& text) { options.speed = parse_speed(text); },
           "pace: realtime (default), max (as fast as possible) or a factor of real time, e.g. 10")
        ->type_name("SPEED");
    app.add_option_function<std::string>(
           "--stop-after", [&options](const std::string& text) { options.stop_after = parse_duration(text); },
           "stop after this much simulated time, e.g. 10s, 250ms, 2m, 1d (default: run until Ctrl-C)")
        ->type_name("TIME");
    app.add_option("--console", options.console, "where the UART0 console goes: a file, or - for stdout (default)")
        ->type_name("FILE");
    app.add_flag_function(
        "--leds,!--no-leds",
        [&options](std::int64_t count) { options.leds = count > 0 ? Options::Leds::On : Options::Leds::Off; },
        "show the port N LEDs (default: beside the console line when stdout is a terminal)");
    app.add_option("--trace", options.trace_blocks,
                   "trace the register accesses of these blocks, e.g. sysctl,hib,uart0,gpion,scs or all")
        ->delimiter(',')
        ->type_name("BLOCKS");
    app.add_option("--trace-file", options.trace_file, "where the trace and the ROM log go (default: stderr)")
        ->type_name("FILE");
    app.add_flag("--rom-log", options.rom_log, "log every call into the ROM with its arguments");
    app.add_option("--vcd", options.vcd_file,
                   "write a waveform of PN0, PN1 and UART0's transmit line (VCD, for gtkwave) at the end")
        ->type_name("FILE");
    app.add_option_function<int>(
           "--gdb",
           [&options](int port) {
               if (port < 0 || port > 65535) throw std::invalid_argument("--gdb: port " + std::to_string(port) + " is not 0 to 65535");
               options.gdb_port = static_cast<std::uint16_t>(port);
           },
           "wait for gdb on 127.0.0.1:PORT (target remote :PORT) and let it run the image; 0 picks a free port")
        ->type_name("PORT");
    app.add_flag("--execute-all", options.execute_all,
                 "execute every instruction: no delay loop skipped in one step, no poll loop advanced to its next change");
    app.add_flag("--flash-timing", options.flash_timing,
                 "count the flash's wait states (from SYSCTL_MEMORY_TIMING0) on every refill of the pipeline from flash");
    app.add_flag("-q,--quiet", options.quiet, "print no stop report");
}

}  // namespace boardsim
