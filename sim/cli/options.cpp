// The only file that includes the option library: its header costs seconds
// of compile time in every file that sees it.
#include "cli/options.hpp"

#include "board/board.hpp"
#include "board/description.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string_view>

#ifndef BOARDSIM_VERSION
#error "the build defines BOARDSIM_VERSION"
#endif

namespace boardsim {

namespace {

struct Unit {
    std::string_view name;
    std::int64_t picoseconds;
};

using sim::split_decimal;
using sim::whole_number;

std::uint16_t parse_port(const std::string& option, const std::string& text)
{
    const auto port = whole_number(text, 65535);
    if (!port) throw std::invalid_argument(option + ": port '" + text + "' is not a number from 0 to 65535");
    return static_cast<std::uint16_t>(*port);
}

// "N=WHERE": the line of UART N (1 to 7; UART0 is the console).
UartLine parse_uart_line(const std::string& text)
{
    const std::size_t equals = text.find('=');
    const auto uart = equals == std::string::npos ? std::nullopt : whole_number(text.substr(0, equals), 7);
    if (!uart || *uart == 0) {
        throw std::invalid_argument("--uart: '" + text +
                                    "' is not N=WHERE with N from 1 to 7, e.g. 1=pty (UART0 is --console)");
    }
    const auto index = static_cast<unsigned>(*uart);
    return {index, parse_line("--uart " + std::to_string(index) + "=", text.substr(equals + 1))};
}

// "FILE" (port 0, the one printf goes through by custom) or "PORTS=FILE",
// PORTS a list of ports and ranges from 0 to 31: "1", "0,2", "4-7".
std::uint32_t parse_itm_ports(const std::string& text)
{
    std::uint32_t ports = 0;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        const auto first = whole_number(item.substr(0, dash), 31);
        const auto last = dash == std::string::npos ? first : whole_number(item.substr(dash + 1), 31);
        if (!first || !last || *last < *first) return 0;
        for (auto port = *first; port <= *last; ++port) ports |= 1u << port;
        start = comma + 1;
    }
    return ports;
}

ItmOutput parse_itm_output(const std::string& text)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        if (text.empty()) throw std::invalid_argument("--itm needs a file name");
        return {1u, text, text};
    }
    const std::uint32_t ports = parse_itm_ports(text.substr(0, equals));
    if (ports == 0) {
        throw std::invalid_argument("--itm: '" + text + "' is not PORTS=FILE with ports from 0 to 31, e.g. 0=itm.txt "
                                    "or 1,4-7=events.bin");
    }
    if (equals + 1 == text.size()) throw std::invalid_argument("--itm: '" + text + "' names no file");
    return {ports, text.substr(equals + 1), text};
}

Expectation console_expectation(const std::string& pattern)
{
    try {
        return sim::console_expectation(pattern, std::nullopt, "--expect-console '" + pattern + "'");
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(std::string("--expect-console: ") + error.what());
    }
}

// "D1=on": an LED by its label and whether it is lit, or "PN0=1": a pin by
// its name and its level. Which names the board has is checked when the run
// starts, against the board.
Expectation led_expectation(const std::string& text)
{
    static const std::regex kLed("([A-Za-z0-9_.-]+)=(0|1|on|off|high|low)");
    std::smatch match;
    if (!std::regex_match(text, match, kLed)) {
        throw std::invalid_argument("--expect-led: '" + text + "' is not an LED and a level: an LED's label and on "
                                    "or off, or a pin and 1 or 0 (e.g. D1=on, PN0=1)");
    }
    const std::string level = match[2].str();
    const bool on = level == "1" || level == "on" || level == "high";
    return {Expectation::Kind::Led, {}, match[1].str(), 0, on, std::nullopt, "--expect-led " + text};
}

// --within applies to the expectation it follows; before the first one, to
// every expectation without its own.
void set_within(Options& options, const std::string& text)
{
    const sim::SimTime within = parse_duration(text);
    if (options.expectations.empty()) {
        if (options.within) throw std::invalid_argument("--within " + text + ": a deadline for all is given already");
        options.within = within;
        return;
    }
    Expectation& last = options.expectations.back();
    if (last.within) throw std::invalid_argument("--within " + text + ": " + last.text + " has its deadline already");
    last.within = within;
}

// Every expectation needs a deadline: its own, the one for all, or the end of the run.
void check_expectations(const Options& options)
{
    if (options.within && options.expectations.empty())
        throw std::invalid_argument("--within: there is no --expect-console or --expect-led for it to bound");
    for (const Expectation& expectation : options.expectations) {
        if (!expectation.within && !options.within && !options.stop_after) {
            throw std::invalid_argument(expectation.text + " has no deadline: give --within TIME after it, or "
                                        "--stop-after TIME");
        }
    }
}

void check_uart_lines(const Options& options)
{
    for (std::size_t i = 0; i < options.uart_lines.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (options.uart_lines[i].uart == options.uart_lines[j].uart) {
                throw std::invalid_argument("--uart " + std::to_string(options.uart_lines[i].uart) +
                                            "= is given twice");
            }
        }
    }
}

// An output's name; "" names nothing and is refused rather than taken as
// "no output".
std::string output_name(const std::string& option, const std::string& text)
{
    if (text.empty()) throw std::invalid_argument(option + " '': an empty name is neither a file nor - (stdout)");
    return text;
}

// "PJ0=0@1.5s": a pin held at a level from a time on; "PJ0=0@1s..2s" for a
// span, after which it is let go again. WAKE is the hibernation module's pin.
Options::PinDrive pin_drive(const std::string& text)
{
    static const std::regex kDrive("(?:P([A-HJ-NPQ])([0-7])|WAKE)=([01])@(.+)");
    std::smatch match;
    if (!std::regex_match(text, match, kDrive)) {
        throw std::invalid_argument("--drive: '" + text + "' is not PIN=LEVEL@TIME or PIN=LEVEL@FROM..TO, e.g. "
                                    "PJ0=0@1s or PJ0=0@1s..1.5s");
    }
    const std::string when = match[4].str();
    const std::size_t span = when.find("..");
    const bool wake = !match[1].matched;
    Options::PinDrive drive{wake ? sim::Board::kWakePin : match[1].str()[0],
                            wake ? 0u : static_cast<unsigned>(match[2].str()[0] - '0'), match[3].str() == "1",
                            parse_duration(when.substr(0, span)), std::nullopt, text};
    if (span != std::string::npos) {
        drive.to = parse_duration(when.substr(span + 2));
        if (*drive.to <= drive.from) {
            throw std::invalid_argument("--drive: '" + text + "': the span ends before it begins");
        }
    }
    return drive;
}

// What a file an option names holds, whole; one line naming the option and
// the file where it cannot be read (missing, a directory, unreadable).
std::string whole_file(const std::string& option, const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw std::invalid_argument(option + ": '" + path + "' is a directory");
    std::ifstream file(path, std::ios::binary);
    std::string text;
    if (file) text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!file && !file.eof()) throw std::invalid_argument(option + ": cannot read '" + path + "'");
    return text;
}

// --input-file: the events of a file, each named by its file and line.
void add_input_file(Options& options, const std::string& path)
{
    const std::string text = whole_file("--input-file", path);
    // The lines' numbers again, for errors the board finds later.
    std::vector<sim::InputEvent> events;
    try {
        events = sim::parse_input_events(text, path);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(std::string("--input-file ") + error.what());
    }
    for (sim::InputEvent& event : events) {
        options.inputs.push_back({event, "--input-file " + path + ": '" + sim::format_input_event(event) + "'"});
    }
}

// --press LABEL@FROM[..TO]: pressed from FROM on, released at TO.
void add_button_press(Options& options, const std::string& text)
{
    const std::size_t at = text.find('@');
    if (at == std::string::npos || at == 0) {
        throw std::invalid_argument("--press: '" + text + "' is not BUTTON@TIME or BUTTON@FROM..TO, e.g. USER@1s or "
                                    "USER@1s..1.2s");
    }
    const std::string label = text.substr(0, at), when = text.substr(at + 1);
    const std::size_t span = when.find("..");
    const std::string origin = "--press " + text;
    const auto time = [&](const std::string& part) {
        try {
            return parse_duration(part);
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument("--press: '" + text + "': " + error.what());
        }
    };
    sim::InputEvent press{.at = time(when.substr(0, span)), .kind = sim::InputEvent::Kind::Button, .target = label,
                          .level = true};
    options.inputs.push_back({press, origin});
    if (span == std::string::npos) return;
    sim::InputEvent release = press;
    release.at = time(when.substr(span + 2));
    release.level = false;
    if (release.at <= press.at) throw std::invalid_argument("--press: '" + text + "': the span ends before it begins");
    options.inputs.push_back({release, origin});
}

void add_run_options(CLI::App& app, Options& options)
{
    app.add_option("image", options.image,
                   "firmware image: an ELF file, an Intel HEX file or a raw .bin flashed at address 0")
        ->type_name("FILE");
    app.add_option("--board", options.board_file,
                   "the board to run on: a devicetree source (.dts, compiled with dtc) or blob (.dtb); default: "
                   "the built-in clock console board")
        ->type_name("FILE");
    app.add_flag("--fail-on-stall", options.fail_on_stall,
                 "a poll that can never end (e.g. for the ready bit of a block the board lacks) ends the run with "
                 "exit status 3 instead of 0");
    app.add_option_function<std::string>(
           "--speed", [&options](const std::string& text) { options.speed = parse_speed(text); },
           "pace: realtime (default), max (as fast as possible) or a factor of real time, e.g. 10")
        ->type_name("SPEED");
    app.add_option_function<std::string>(
           "--stop-after", [&options](const std::string& text) { options.stop_after = parse_duration(text); },
           "stop after this much simulated time, e.g. 10s, 250ms, 2m, 1d (default: run until Ctrl-C)")
        ->type_name("TIME");
    app.add_option_function<std::string>(
           "--gdb", [&options](const std::string& text) { options.gdb_port = parse_port("--gdb", text); },
           "wait for gdb on 127.0.0.1:PORT (target remote :PORT) and let it run the image; 0 picks a free port")
        ->type_name("PORT");
    app.add_flag("--execute-all", options.execute_all,
                 "execute every instruction: no delay loop skipped in one step, no poll loop advanced to its next "
                 "change");
    app.add_flag("--strict", options.strict,
                 "make every misuse of a block (noted in the stop report by default) a bus fault, as a strict board would");
    app.add_flag("--flash-timing", options.flash_timing,
                 "count the flash's wait states (from SYSCTL_MEMORY_TIMING0) on every refill of the pipeline from flash "
                 "that misses the prefetch buffers");
    app.add_option("--eeprom", options.eeprom_file,
                   "keep the EEPROM in FILE across runs (its words, protections, passwords and a write power loss "
                   "tore); a missing FILE is made holding an erased EEPROM")
        ->type_name("FILE");
    app.add_option("--flash", options.flash_file,
                   "keep the flash in FILE across runs (a program's erases and programs are written to it at once); "
                   "a FILE that exists is the flash instead of the image's flash contents")
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--drive", [&options](const std::string& text) { options.drives.push_back(pin_drive(text)); },
           "drive a pin from outside to 0 or 1 from a time on, or for a span after which it is let go, e.g. "
           "PJ0=0@1s or PJ0=0@1s..1.5s, WAKE=0@2s for the hibernation module's WAKE pin; may be repeated (a pin "
           "the program drives as an output is not driven, with a line on stderr)")
        ->trigger_on_parse()
        ->type_name("PIN=LEVEL@TIME");
    app.add_option_function<std::string>(
           "--input",
           [&options](const std::string& text) {
               try {
                   options.inputs.push_back({sim::parse_input_event(text), "--input '" + text + "'"});
               } catch (const std::invalid_argument& error) {
                   throw std::invalid_argument("--input '" + text + "': " + error.what());
               }
           },
           "input at a simulated time: a pin ('1s pin PJ0=0', z lets it go), a button by its label ('1s button "
           "USER=pressed' or released), a UART's receive line, e.g. '2ms uart0 \"AT\\r\"', '5ms uart1 break', "
           "'1s uart0 framing-error 0x41' or '1s uart0 parity-error 0x41', or a chip's value, e.g. "
           "'0s sensor.celsius=21.5'; may be repeated")
        ->trigger_on_parse()
        ->type_name("EVENT");
    app.add_option_function<std::string>(
           "--input-file", [&options](const std::string& text) { add_input_file(options, text); },
           "input events from a file, one a line as --input takes them, in time order ('#' starts a comment); "
           "may be repeated")
        ->trigger_on_parse()
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--press", [&options](const std::string& text) { add_button_press(options, text); },
           "press a button of the board by its label at a time, and release it at the end of a span, e.g. "
           "USER@1s or USER@1s..1.2s; may be repeated")
        ->trigger_on_parse()
        ->type_name("BUTTON@TIME");
    app.add_option_function<std::string>(
           "--fault",
           [&options](const std::string& text) {
               try {
                   options.faults.push_back(sim::parse_fault(text));
               } catch (const std::invalid_argument& error) {
                   throw std::invalid_argument(std::string("--fault ") + error.what());
               }
           },
           "make a block of the board fail; may be repeated: " + sim::fault_forms() +
               ". BLOCK is a block with a ready bit, e.g. uart0, gpion, hib; =TIME (e.g. =2s) lifts the fault at that "
               "simulated time; @FUNCTION (the clock faults and the tear) names the image's function whose calls "
               "tell what the firmware went on with. The stop report says what the firmware did about each")
        ->trigger_on_parse()
        ->type_name("FAULT");
}

// The format from the name's ending.
void set_waveform(Options& options, const std::string& name)
{
    const auto ends_with = [&name](std::string_view ending) {
        return name.size() > ending.size() && name.ends_with(ending);
    };
    if (!ends_with(".vcd") && !ends_with(".fst")) {
        throw std::invalid_argument("--waveform '" + name +
                                    "': the name must end in .vcd or .fst, which says the format (--vcd - for stdout)");
    }
    options.vcd_file = name;
    options.waveform_fst = ends_with(".fst");
}

void add_view_options(CLI::App& app, Options& options)
{
    app.add_option_function<std::string>(
           "--console", [&options](const std::string& text) { options.console = parse_line("--console", text); },
           "where the UART0 console goes: - for stdout (default); a file (replaced at the end of the run) or a "
           "terminal, pipe or device (written as it is); stdio (stdout, and stdin typed in); pty (a "
           "pseudo-terminal of its own, its path shown on stderr); tcp:PORT (a server on 127.0.0.1, one client at "
           "a time; 0 picks a free port); unix:PATH (a Unix-domain socket server at PATH, one client at a time). "
           "The run starts once a pty is opened or a client has connected")
        ->type_name("WHERE");
    app.add_option_function<std::string>(
           "--uart", [&options](const std::string& text) { options.uart_lines.push_back(parse_uart_line(text)); },
           "the line of another UART, as --console takes it, e.g. 1=pty or 2=tcp:4322; may be repeated")
        ->trigger_on_parse()
        ->type_name("N=WHERE");
    app.add_option_function<std::string>(
           "--itm", [&options](const std::string& text) { options.itm_outputs.push_back(parse_itm_output(text)); },
           "write what the ITM's stimulus port 0 receives to FILE (- for stdout), or ports PORTS (e.g. 1,4-7); "
           "may be repeated")
        ->trigger_on_parse()
        ->type_name("[PORTS=]FILE");
    // Two flags rather than one with a negation, whose help text reads
    // "--leds,--no-leds{false}".
    app.add_flag_callback(
        "--leds", [&options] { options.leds = Options::Leds::On; },
        "show the port N LEDs (default: beside the console line when the console is a terminal)");
    app.add_flag_callback("--no-leds", [&options] { options.leds = Options::Leds::Off; }, "never show the LEDs");
    app.add_option_function<std::string>(
           "--trace",
           [&options](const std::string& text) {
               for (std::size_t start = 0; start <= text.size();) {
                   const std::size_t comma = std::min(text.find(',', start), text.size());
                   options.trace_blocks.push_back(text.substr(start, comma - start));
                   start = comma + 1;
               }
           },
           "trace the register accesses of these blocks, e.g. sysctl,hib,uart0,gpion,scs or all")
        ->multi_option_policy(CLI::MultiOptionPolicy::Join)
        ->delimiter(',')
        ->type_name("BLOCKS");
    app.add_option_function<std::string>(
           "--trace-file", [&options](const std::string& text) { options.trace_file = output_name("--trace-file", text); },
           "where the trace and the ROM log go (default: stderr)")
        ->type_name("FILE");
    app.add_flag("--rom-log", options.rom_log, "log every call into the ROM with its arguments");
    app.add_option_function<std::string>(
           "--save-blocks",
           [&options](const std::string& text) { options.save_blocks_file = output_name("--save-blocks", text); },
           "write the state of every block of the board at the end of the run, as --restore-blocks and "
           "Python's restore_blocks take it (the core's registers, memory and time are not in it)")
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--restore-blocks",
           [&options](const std::string& path) {
               const std::string record = whole_file("--restore-blocks", path);
               options.restore_blocks = Options::BlocksRecord{path, {record.begin(), record.end()}};
           },
           "start with every block of the board in the state --save-blocks wrote (a board of the same "
           "description)")
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--coverage", [&options](const std::string& text) { options.coverage_file = output_name("--coverage", text); },
           "write which source lines and functions of the image ran, as an lcov tracefile for genhtml "
           "(the image must be an ELF file with debug information); - for stdout")
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--profile", [&options](const std::string& text) { options.profile_file = output_name("--profile", text); },
           "write a profile of the image's and the ROM stand-in's functions, instructions per source position "
           "and calls with their inclusive costs, in the callgrind format (callgrind_annotate, KCachegrind); "
           "- for stdout")
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--vcd", [&options](const std::string& text) { options.vcd_file = output_name("--vcd", text); },
           "write a waveform of PN0, PN1 and UART0's transmit line as the run goes (VCD, for gtkwave or "
           "sigrok-cli); - for stdout")
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--waveform", [&options](const std::string& text) { set_waveform(options, text); },
           "write the waveform --vcd writes into a regular file, in the format its name ends with: .vcd, or .fst "
           "(gtkwave's compressed format, written at the end of the run)")
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--vcd-resolution",
           [&options](const std::string& text) { options.vcd_resolution = parse_resolution(text); },
           "the waveform's time step: 1us (default), or 1, 10 or 100 of s, ms, us, ns, ps (1ps: every edge "
           "exactly where the simulation put it)")
        ->type_name("TIME");
    app.add_flag("-q,--quiet", options.quiet, "print no stop report");
}

void add_semihosting_options(CLI::App& app, Options& options)
{
    app.add_flag("--semihosting", options.semihosting,
                 "let the program call the host through ARM semihosting (BKPT 0xAB): a console, files, time and "
                 "its exit status (default: a BKPT is a debug event)");
    app.add_option("--semihosting-output", options.semihosting_output,
                   "where the program's semihosting console goes (default: stdout, beside UART0's console)")
        ->type_name("FILE");
    app.add_option("--semihosting-input", options.semihosting_input,
                   "what the program's semihosting console reads: a file, or - for stdin (default: nothing)")
        ->type_name("FILE");
    app.add_option("--semihosting-root", options.semihosting_root,
                   "the directory whose files the program may open (default: none); names cannot leave it")
        ->type_name("DIR");
    app.add_option("--semihosting-cmdline", options.semihosting_cmdline,
                   "the command line SYS_GET_CMDLINE gives the program (default: the image's name)")
        ->type_name("TEXT");
}

// The settings of semihosting mean nothing without it.
void check_semihosting(const CLI::App& app, const Options& options)
{
    for (const char* name : {"--semihosting-output", "--semihosting-input", "--semihosting-root",
                             "--semihosting-cmdline"}) {
        if (app.count(name) > 0 && !options.semihosting) {
            throw std::invalid_argument(std::string(name) + " needs --semihosting");
        }
    }
    for (const auto& [name, value] : {std::pair{"--semihosting-output", &options.semihosting_output},
                                      std::pair{"--semihosting-input", &options.semihosting_input},
                                      std::pair{"--semihosting-root", &options.semihosting_root}}) {
        if (app.count(name) > 0 && value->empty()) throw std::invalid_argument(std::string(name) + " needs a name");
    }
}

// Expectations are taken in the order given, each --within with the one before it.
void add_expectation_options(CLI::App& app, Options& options)
{
    app.add_option_function<std::string>(
           "--expect-console",
           [&options](const std::string& text) { options.expectations.push_back(console_expectation(text)); },
           "expect a console line, as a terminal shows it (a line rewritten in place counts), to match this "
           "regular expression; the run stops once every expectation is met (exit 0), or at a deadline missed "
           "(exit 1)")
        ->trigger_on_parse()
        ->type_name("REGEX");
    app.add_option_function<std::string>(
           "--expect-led", [&options](const std::string& text) { options.expectations.push_back(led_expectation(text)); },
           "expect an LED of the board lit or dark, or a pin at a level, e.g. D1=on, D2=off or PN0=1")
        ->trigger_on_parse()
        ->type_name("LED=LEVEL");
    app.add_option_function<std::string>(
           "--junit", [&options](const std::string& text) { options.junit_file = output_name("--junit", text); },
           "write the expectations as test cases in a JUnit XML report for CI (Jenkins, GitLab): met, not met "
           "(a failure), a fault (an error), not checked (skipped); without expectations the run is the one case; "
           "- for stdout")
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--within", [&options](const std::string& text) { set_within(options, text); },
           "the deadline of the expectation before it, in simulated time from the moment the one before that was "
           "met (from the start for the first); before every expectation: the deadline of each without its own "
           "(default: the end of the run)")
        ->trigger_on_parse()
        ->type_name("TIME");
}

}  // namespace

std::optional<double> parse_speed(const std::string& text)
{
    if (text == "realtime" || text == "real-time") return 1.0;
    if (text == "max" || text == "fast") return std::nullopt;
    const auto number = split_decimal(text);
    const double factor = number && number->rest.empty() ? std::stod(text) : 0.0;
    if (!std::isfinite(factor) || factor <= 0) {
        throw std::invalid_argument("speed '" + text + "' is neither realtime, max nor a positive decimal factor");
    }
    if (factor < 0.001) throw std::invalid_argument("speed '" + text + "' is below 0.001 x real time");
    return factor;
}

namespace {

// The scheme a name begins with, as a URL's ("udp" of "udp:5000"): a letter,
// then letters, digits, '+', '.' or '-', up to a colon.
std::optional<std::string> scheme_of(const std::string& text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    const bool scheme = std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
    });
    if (!scheme) return std::nullopt;
    return text.substr(0, colon);
}

}  // namespace

LineChoice parse_line(const std::string& option, const std::string& text)
{
    const std::string given = option.ends_with('=') ? option + text : option + " " + text;
    if (text == "-") return {LineChoice::Kind::Stdout, {}, 0, text};
    if (text == "stdio") return {LineChoice::Kind::Stdio, {}, 0, text};
    if (text == "pty") return {LineChoice::Kind::Pty, {}, 0, text};
    if (text.starts_with("tcp:")) return {LineChoice::Kind::Tcp, {}, parse_port(given, text.substr(4)), text};
    if (text.starts_with("unix:")) {
        if (text.size() == 5) throw std::invalid_argument(given + ": a unix socket needs a path, e.g. unix:/tmp/console.sock");
        return {LineChoice::Kind::Unix, text.substr(5), 0, text};
    }
    if (text.empty()) throw std::invalid_argument(given + "'': an empty name is neither a file nor a transport");
    // "udp:5000" or "telnet:5000" read as a transport a user expects; a file
    // of such a name is written "./udp:5000".
    if (const auto scheme = scheme_of(text)) {
        throw std::invalid_argument(given + ": no transport '" + *scheme +
                                    ":' (there are -, stdio, pty, tcp:PORT and unix:PATH); for a file of that "
                                    "name, write ./" + text);
    }
    return {LineChoice::Kind::Path, text, 0, text};
}

sim::SimTime parse_resolution(const std::string& text)
{
    constexpr std::array<Unit, 5> kSteps{
        {{"ps", 1}, {"ns", 1'000}, {"us", 1'000'000}, {"ms", 1'000'000'000}, {"s", 1'000'000'000'000}}};
    const auto number = split_decimal(text);
    const auto unit = number ? std::ranges::find(kSteps, number->rest, &Unit::name) : kSteps.end();
    const bool power_of_ten = number && number->fraction.empty() &&
                              (number->whole == "1" || number->whole == "10" || number->whole == "100");
    if (!power_of_ten || unit == kSteps.end()) {
        throw std::invalid_argument("--vcd-resolution: '" + text +
                                    "' is not 1, 10 or 100 of s, ms, us, ns or ps (e.g. 1us, 100ns)");
    }
    return sim::SimTime(std::stoll(number->whole) * unit->picoseconds);
}

CommandLine parse_command_line(int argc, const char* const* argv)
{
    Options options;
    CLI::App app{"Runs a TM4C129 firmware image (.elf, .hex or .bin) on the simulated board."};
    app.set_version_flag("--version", "boardsim " BOARDSIM_VERSION);
    add_run_options(app, options);
    add_view_options(app, options);
    add_expectation_options(app, options);
    add_semihosting_options(app, options);
    bool list_blocks = false;
    bool dump_board = false;
    app.add_flag("--list-blocks", list_blocks, "print the board's blocks (modelled, stubbed, not modelled or absent) and exit");
    app.add_flag("--dump-board", dump_board, "print the board's devicetree as boardsim reads it and exit");
    try {
        app.parse(argc, argv);
        if (list_blocks || dump_board) {
            const sim::BoardDescription board =
                options.board_file.empty() ? sim::builtin_board() : sim::load_board(options.board_file);
            return {std::nullopt, list_blocks ? sim::block_list(board) : sim::board_source(board), 0};
        }
        if (options.image.empty()) throw std::invalid_argument("no image: boardsim FILE [options] (see --help)");
        check_uart_lines(options);
        check_expectations(options);
        check_semihosting(app, options);
        if (app.count("--vcd") > 0 && app.count("--waveform") > 0) {
            throw std::invalid_argument("--vcd and --waveform each name the waveform's file: give one");
        }
        if (app.count("--leds") > 0 && app.count("--no-leds") > 0) {
            throw std::invalid_argument("--leds and --no-leds contradict each other: give one");
        }
    } catch (const CLI::CallForHelp&) {
        return {std::nullopt, app.help(), 0};
    } catch (const CLI::CallForVersion& version) {
        return {std::nullopt, std::string(version.what()) + "\n", 0};
    } catch (const CLI::ParseError& error) {
        return {std::nullopt, "boardsim: error: " + std::string(error.what()) + "\n", 2};
    } catch (const std::exception& error) {  // a value the option callbacks refused
        return {std::nullopt, "boardsim: error: " + std::string(error.what()) + "\n", 2};
    }
    return {std::move(options), {}, 0};
}

}  // namespace boardsim
