// The command line of boardsim. The option library stays inside options.cpp:
// the rest of the program sees only the settings it asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/input_events.hpp"
#include "harness/faults.hpp"
#include "core/quantities.hpp"
#include "harness/expectations.hpp"
#include "core/peripheral.hpp"

namespace boardsim {

// Where a UART's line goes, as the command line names it.
struct LineChoice {
    enum class Kind {
        Stdout,  // "-": the process's stdout, output only
        Path,    // a file, terminal, FIFO or device: output only
        Stdio,   // "stdio": stdout out, stdin in
        Pty,     // "pty": a pseudo-terminal of its own, both ways
        Tcp,     // "tcp:PORT": a TCP server on 127.0.0.1, both ways
        Unix,    // "unix:PATH": a Unix-domain socket server at PATH, both ways
    };
    Kind kind = Kind::Stdout;
    std::string path;        // Path, Unix
    std::uint16_t port = 0;  // Tcp; 0: a free port
    std::string text = "-";  // as given
};

// A line for one of the UARTs after UART0 (--uart N=WHERE).
struct UartLine {
    unsigned uart;
    LineChoice line;
};

// Where the bytes of some ITM stimulus ports go (--itm [PORTS=]FILE).
struct ItmOutput {
    std::uint32_t ports;  // one bit a port
    std::string file;     // "-": stdout
    std::string text;     // as given
};

using sim::Expectation;

struct Options {
    enum class Leds { Auto, On, Off };

    std::string image;
    std::string board_file;  // --board: a .dts or .dtb; empty: the built-in board
    bool fail_on_stall = false;  // a stall ends the run with exit status 3
    std::optional<double> speed = 1.0;  // simulated per wall-clock second; nullopt: unpaced
    std::optional<sim::SimTime> stop_after;
    LineChoice console;           // UART0; default: standard output
    std::vector<UartLine> uart_lines;
    std::vector<ItmOutput> itm_outputs;
    std::vector<Expectation> expectations;
    std::optional<sim::SimTime> within;  // for every expectation without its own
    Leds leds = Leds::Auto;
    std::vector<std::string> trace_blocks;
    std::string trace_file;  // empty: standard error
    std::string vcd_file;    // the waveform's file (--vcd or --waveform); empty: none; "-": standard output
    bool waveform_fst = false;  // FST rather than VCD (--waveform NAME.fst)
    sim::SimTime vcd_resolution = std::chrono::microseconds(1);
    bool rom_log = false;
    std::string coverage_file;  // empty: no coverage; "-": standard output
    std::string profile_file;   // empty: no profile; "-": standard output
    std::string save_blocks_file;     // empty: the blocks' state is not kept
    struct BlocksRecord {
        std::string path;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<BlocksRecord> restore_blocks;  // none: the blocks start from reset
    std::string junit_file;     // empty: no test report; "-": standard output
    std::vector<sim::FaultRequest> faults;
    // --drive: a pin held at a level from a time on, or for a span.
    struct PinDrive {
        char port;
        unsigned pin;
        bool level;
        sim::SimTime from;
        std::optional<sim::SimTime> to;  // let go then
        std::string text;                // as given
    };
    std::vector<PinDrive> drives;
    // --input, --input-file and --press: timed input events (a pin, a
    // button, a UART's bytes, a break, a framing or parity error, a chip's
    // value), each with the option it came from, for its errors.
    struct Input {
        sim::InputEvent event;
        std::string origin;  // "--input '2ms uart0 \"a\"'", "inputs.txt:3", "--press USER@1s"
    };
    std::vector<Input> inputs;
    std::optional<std::uint16_t> gdb_port;  // serve gdb on 127.0.0.1:port
    bool execute_all = false;
    bool strict = false;  // every misuse the guest log sees is a bus fault
    bool flash_timing = false;
    std::string flash_file;   // --flash: empty for none
    std::string eeprom_file;  // --eeprom: empty for none
    bool quiet = false;
    // Semihosting: BKPT 0xAB calls the host.
    bool semihosting = false;
    std::string semihosting_output;  // empty: stdout (with UART0's console when it is there too)
    std::string semihosting_input;   // empty: none; "-": stdin
    std::string semihosting_root;    // empty: no files
    std::optional<std::string> semihosting_cmdline;  // default: the image as named
};

// What the command line asks for: a run with `options`, or an answer to
// print at once (the help, the version, or one error line).
struct CommandLine {
    std::optional<Options> options;  // set: run
    std::string text;                // else: print this, on stdout for status 0, else on stderr
    int exit_status = 0;
};

CommandLine parse_command_line(int argc, const char* const* argv);

// A decimal number with a unit: "10s", "250ms", "1.5m", "2h", "1d", "100us".
// Throws std::invalid_argument with a message naming the problem.
using sim::parse_duration;
// "realtime" (1), "max" (unpaced) or a positive decimal factor such as "10"
// or "0.5".
std::optional<double> parse_speed(const std::string& text);
// A waveform's time step as a VCD header can state it: 1, 10 or 100 of
// s, ms, us, ns or ps.
sim::SimTime parse_resolution(const std::string& text);
// "-", "stdio", "pty", "tcp:PORT", "unix:PATH" or a path; `option` names it
// in errors. Any other "WORD:..." is refused as an unknown transport (a file
// of that name is "./WORD:...").
LineChoice parse_line(const std::string& option, const std::string& text);

}  // namespace boardsim
