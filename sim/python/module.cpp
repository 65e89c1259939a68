// The boardsim Python module: the simulated board for scripts and pytest.
// A Board is the harness over one image, with faults of the board if asked
// for: runs for a time, to a symbol or to a console line; memory and
// registers by address or name; calls into the firmware; the console, the
// LEDs and pins; input to a UART; the register trace and the ROM log; stop
// reports; coverage. What the simulator refuses is a Python exception with
// the simulator's message.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>


#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <span>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "harness/faults.hpp"
#include "core/quantities.hpp"
#include "cli/outputs.hpp"
#include "harness/harness.hpp"
#include "python/script_board.hpp"

namespace py = pybind11;

namespace {

using sim::SimTime;
using sim::StopInfo;
using sim::StopReason;

using sim::Place;
using sim::RunFailure;
using sim::stop_summary;
using sim::TracedAccess;
using sim::LoggedRomCall;

// The module's exception types; the module holds them for as long as it lives.
struct ExceptionTypes {
    PyObject* error = nullptr;
    PyObject* image_error = nullptr;
    PyObject* run_error = nullptr;
    PyObject* timeout = nullptr;
};
ExceptionTypes exception_types;

constexpr double kPicosPerSecond = 1e12;

double seconds(SimTime t) { return static_cast<double>(t.count()) / kPicosPerSecond; }

// A time as scripts give it: "2s", "250ms", or a number of seconds.
SimTime time_of(const py::handle& value);

// None: now.
std::optional<SimTime> optional_time(const py::object& at)
{
    return at.is_none() ? std::nullopt : std::optional<SimTime>(time_of(at));
}

SimTime time_of(const py::handle& value)
{
    if (py::isinstance<py::str>(value)) return sim::parse_duration(value.cast<std::string>());
    if (py::isinstance<py::bool_>(value) || !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value))) {
        throw py::type_error("a time is a string such as '2s' or '250ms', or a number of seconds");
    }
    const double value_seconds = value.cast<double>();
    if (!std::isfinite(value_seconds) || value_seconds < 0 || value_seconds > 9e6) {
        throw std::invalid_argument(fmt::format("{} s is not a time the simulator can count (0 to about 100 days)",
                                                value_seconds));
    }
    return SimTime(std::llround(value_seconds * kPicosPerSecond));
}

std::string reason_name(StopReason reason)
{
    switch (reason) {
    case StopReason::TimeLimit: return "time-limit";
    case StopReason::CycleLimit: return "cycle-limit";
    case StopReason::ReachedAddress: return "reached-address";
    case StopReason::Breakpoint: return "breakpoint";
    case StopReason::Returned: return "returned";
    case StopReason::StuckInHandler: return "stuck-in-handler";
    case StopReason::Halted: return "halted";
    case StopReason::Lockup: return "lockup";
    case StopReason::Interrupted: return "interrupted";
    case StopReason::Killed: return "killed";
    case StopReason::ConfigurationError: return "configuration-error";
    case StopReason::ExpectationsMet: return "expectations-met";
    case StopReason::Watchpoint: return "watchpoint";
    case StopReason::Exited: return "exited";
    case StopReason::Stalled: return "stalled";
    }
    return "?";
}

// The script's board: the C++ board below, with runs that let go of the
// interpreter, and Ctrl-C looked for between their slices.
class Board {
public:
    Board(std::optional<std::string> image, const std::vector<std::string>& faults, bool execute_all, bool strict,
          bool coverage, std::optional<std::string> board, std::optional<std::string> eeprom,
          std::optional<std::string> flash)
        : board_(image, {faults, execute_all, strict, coverage, std::move(board), std::move(eeprom), std::move(flash)})
    {
        // Runs with the interpreter free for other threads; a signal that
        // came meanwhile (its exception set by the check between slices) is
        // raised once the run is over.
        board_.set_run_wrapper([](const std::function<void()>& run) {
            {
                const py::gil_scoped_release released;
                run();
            }
            if (PyErr_Occurred()) throw py::error_already_set();
        });
        // Ctrl-C in the script stops a run between its slices.
        board_.stop_when([] {
            const py::gil_scoped_acquire gil;
            return PyErr_CheckSignals() != 0;
        });
    }

    sim::ScriptBoard& operator*() { return board_; }
    sim::ScriptBoard* operator->() { return &board_; }

    std::uint32_t call(const std::string& function, const py::args& args, const py::object& within)
    {
        std::vector<std::uint32_t> words;
        for (const py::handle arg : args) words.push_back(argument_word(arg));
        const SimTime limit = time_of(within);
        return board_.call(function, words, limit);
    }

private:
    // Numbers (as 32-bit words; negative ones in two's complement), strings
    // and bytes (placed in scratch SRAM, passed by address).
    std::uint32_t argument_word(const py::handle& arg)
    {
        if (py::isinstance<py::str>(arg)) return board_.place_string(arg.cast<std::string>());
        if (py::isinstance<py::bytes>(arg)) {
            const std::string bytes = arg.cast<std::string>();
            return board_.place_bytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        }
        if (!py::isinstance<py::int_>(arg) || py::isinstance<py::bool_>(arg)) {
            throw py::type_error("call arguments are ints, strings or bytes");
        }
        const long long value = arg.cast<long long>();
        if (value < -0x80000000LL || value > 0xFFFFFFFFLL) {
            throw std::invalid_argument(fmt::format("{} does not fit a 32-bit argument", value));
        }
        return static_cast<std::uint32_t>(value);
    }

    sim::ScriptBoard board_;
};


// Exceptions: the simulator's message in the matching Python type.
void translate_exceptions()
{
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const RunFailure& failure) {
            PyObject* type = failure.timed_out() ? exception_types.timeout : exception_types.run_error;
            py::object exception = py::handle(type)(py::str(failure.what()));
            exception.attr("stop") = py::cast(failure.stop());
            PyErr_SetObject(type, exception.ptr());
        } catch (const boardsim::OutputError& error) {
            PyErr_SetString(PyExc_OSError, error.what());
        } catch (const sim::ImageError& error) {
            PyErr_SetString(exception_types.image_error, error.what());
        } catch (const std::invalid_argument& error) {
            PyErr_SetString(PyExc_ValueError, error.what());
        } catch (const sim::StateError& error) {
            PyErr_SetString(PyExc_ValueError, error.what());
        } catch (const std::out_of_range& error) {
            PyErr_SetString(PyExc_ValueError, error.what());
        } catch (const std::runtime_error& error) {
            PyErr_SetString(exception_types.error, error.what());
        }
    });
}

PyObject* new_exception(py::module_& module, const char* name, PyObject* base, const char* doc)
{
    PyObject* type = PyErr_NewExceptionWithDoc(fmt::format("boardsim.{}", name).c_str(), doc, base, nullptr);
    if (!type) throw py::error_already_set();
    module.add_object(name, py::handle(type));  // the module keeps the reference
    return type;
}

void bind_reports(py::module_& m)
{
    py::class_<sim::FaultInfo>(m, "CoreFault", "A fault the core took: its kind, data address, pc and detail.")
        .def_readonly("kind", &sim::FaultInfo::kind)
        .def_readonly("address", &sim::FaultInfo::address)
        .def_readonly("pc", &sim::FaultInfo::pc)
        .def_readonly("detail", &sim::FaultInfo::detail)
        .def("__repr__", [](const sim::FaultInfo& f) {
            const std::string address = f.address ? fmt::format(" at 0x{:08X}", *f.address) : "";
            return fmt::format("<boardsim.CoreFault {}{}, pc 0x{:08X}: {}>", f.kind, address, f.pc, f.detail);
        });
    py::class_<sim::PollLoop>(m, "PollLoop", "The register the core was polling when it stopped.")
        .def_readonly("pc", &sim::PollLoop::pc)
        .def_readonly("address", &sim::PollLoop::address)
        .def_readonly("register", &sim::PollLoop::register_name)
        .def("__repr__", [](const sim::PollLoop& p) {
            return fmt::format("<boardsim.PollLoop polling {} (0x{:08X}) at pc 0x{:08X}>", p.register_name, p.address,
                               p.pc);
        });
    py::class_<sim::GuestNote>(m, "GuestNote", "What a block noted about the program's use of it.")
        .def_property_readonly("kind", [](const sim::GuestNote& n) { return std::string(sim::to_string(n.kind)); })
        .def_readonly("block", &sim::GuestNote::block)
        .def_readonly("message", &sim::GuestNote::message)
        .def_readonly("count", &sim::GuestNote::count)
        .def_property_readonly("first_pc", [](const sim::GuestNote& n) { return n.first.pc; })
        .def_property_readonly("first_time", [](const sim::GuestNote& n) { return seconds(n.first.time); })
        .def("__repr__", [](const sim::GuestNote& n) {
            return fmt::format("<boardsim.GuestNote {} {} x{}: {}>", n.block, sim::to_string(n.kind), n.count,
                               n.message);
        });
    py::class_<StopInfo>(m, "Stop", "Why a run stopped, and where the board stood then.")
        .def_property_readonly("reason", [](const StopInfo& s) { return reason_name(s.reason); },
                               "'time-limit', 'reached-address', 'returned', 'lockup', 'stuck-in-handler', ...")
        .def_property_readonly("description", [](const StopInfo& s) { return std::string(sim::to_string(s.reason)); })
        .def_readonly("pc", &StopInfo::pc)
        .def_readonly("where", &StopInfo::where)
        .def_property_readonly("time", [](const StopInfo& s) { return seconds(s.time); }, "simulated seconds")
        .def_property_readonly("time_ps", [](const StopInfo& s) { return s.time.count(); })
        .def_readonly("instructions", &StopInfo::instructions)
        .def_readonly("cycles", &StopInfo::cycles)
        .def_readonly("lowest_sp", &StopInfo::lowest_sp)
        .def_readonly("fault", &StopInfo::fault, "the last fault the core took, or None")
        .def_readonly("poll_loop", &StopInfo::poll_loop)
        .def_readonly("message", &StopInfo::message)
        .def_readonly("guest_notes", &StopInfo::guest_notes)
        .def_readonly("fault_notes", &StopInfo::fault_notes, "what the firmware did about each injected fault")
        .def_property_readonly("report", &StopInfo::report)
        .def("__repr__", [](const StopInfo& s) {
            return fmt::format("<boardsim.Stop {} at {}, {} s>", reason_name(s.reason), s.where, seconds(s.time));
        });
    py::class_<TracedAccess>(m, "RegisterAccess", "One access of the register trace.")
        .def_property_readonly("time", [](const TracedAccess& a) { return seconds(a.access.time); })
        .def_property_readonly("address", [](const TracedAccess& a) { return a.access.address; })
        .def_readonly("register", &TracedAccess::register_name)
        .def_property_readonly("size", [](const TracedAccess& a) { return a.access.size; })
        .def_property_readonly("write", [](const TracedAccess& a) { return a.access.write; })
        .def_property_readonly("value", [](const TracedAccess& a) { return a.access.value; })
        .def_property_readonly("pc", [](const TracedAccess& a) { return a.access.pc; })
        .def_readonly("where", &TracedAccess::where)
        .def_property_readonly("bit", [](const TracedAccess& a) {
            return a.access.bit_band ? std::optional<int>(a.access.bit) : std::nullopt;
        })
        .def("__repr__", [](const TracedAccess& a) {
            const sim::RegisterAccess& access = a.access;
            const std::string width = access.bit_band ? fmt::format("bit {}", access.bit)
                                                      : fmt::format("{} bytes", access.size);
            return fmt::format("<boardsim.RegisterAccess {:.9f} s {} {} 0x{:08X} ({}, 0x{:08X}) from {}>",
                               seconds(access.time), access.write ? "write" : "read", a.register_name, access.value,
                               width, access.address, a.where);
        });
    py::class_<LoggedRomCall>(m, "RomCall", "One call into the ROM.")
        .def_property_readonly("time", [](const LoggedRomCall& c) { return seconds(c.call.time); })
        .def_property_readonly("group", [](const LoggedRomCall& c) { return c.call.group; })
        .def_property_readonly("entry", [](const LoggedRomCall& c) { return c.call.entry; })
        .def_readonly("name", &LoggedRomCall::name)
        .def_property_readonly("args", [](const LoggedRomCall& c) {
            return std::vector<std::uint32_t>(c.call.args.begin(), c.call.args.end());
        })
        .def_readonly("called_from", &LoggedRomCall::from)
        .def("__repr__", [](const LoggedRomCall& c) {
            std::string args;
            for (const std::uint32_t arg : c.call.args) args += fmt::format("{}0x{:08X}", args.empty() ? "" : ", ", arg);
            return fmt::format("<boardsim.RomCall {:.9f} s {}({}) from {}>", seconds(c.call.time), c.name, args,
                               c.from);
        });
}

py::bytes bytes_of(const std::string& text) { return py::bytes(text); }
py::bytes bytes_of(const std::vector<std::uint8_t>& bytes)
{
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::span<const std::uint8_t> span_of(const std::string& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

void bind_board(py::module_& m)
{
    using py::arg;
    py::class_<Board>(m, "Board", "The simulated board running one firmware image.")
        .def(py::init<std::optional<std::string>, std::vector<std::string>, bool, bool, bool, std::optional<std::string>,
                      std::optional<std::string>, std::optional<std::string>>(),
             arg("image") = py::none(), py::kw_only(), arg("faults") = std::vector<std::string>{},
             arg("execute_all") = false, arg("strict") = false, arg("coverage") = false, arg("board") = py::none(),
             arg("eeprom") = py::none(), arg("flash") = py::none(),
             "Loads the image (this build's firmware by default) with the faults given, e.g. "
             "['pll-never-locks', 'never-ready:gpion=2s']. execute_all runs every instruction (no loop skipped); "
             "strict makes misuse of a block a bus fault; coverage records which lines run; board names a board "
             "file (.dts or .dtb) instead of the built-in board; eeprom and flash name the files that keep the EEPROM and the "
             "flash across runs, as --eeprom and --flash. A Board is used by one thread at a time: another "
             "thread's call during a run raises boardsim.Error.")
        .def_property_readonly("image", [](Board& b) { return b->image(); })
        .def("__repr__", [](Board& b) {
            return fmt::format("<boardsim.Board {} at {:.9f} s>", std::filesystem::path(b->image()).filename().string(),
                               seconds(b->now()));
        })
        .def("reset", [](Board& b) { b->reset(); }, "power-on reset: time back to 0, faults kept")
        // Running.
        .def("run_for", [](Board& b, const py::object& time) { return b->run_for(time_of(time)); }, arg("time"),
             "Runs for a simulated time ('2s', '250ms' or seconds); returns the Stop.")
        .def("run_until", [](Board& b, const Place& where, const py::object& within) {
            return b->run_until(where, time_of(within));
        }, arg("where"), arg("within") = "60s",
             "Runs until execution reaches a symbol or address; raises Timeout or RunError if it does not.")
        .def("run_until_console", [](Board& b, const std::string& pattern, const py::object& within) {
            return b->run_until_console(pattern, time_of(within));
        }, arg("pattern"), arg("within") = "10s",
             "Runs until a console line, as a terminal shows it, matches the regular expression (searched); "
             "returns that line. Each wait looks at what the console showed since the last wait.")
        .def_property_readonly("now", [](Board& b) { return seconds(b->now()); }, "simulated seconds")
        .def_property_readonly("now_ps", [](Board& b) { return b->now().count(); })
        .def_property_readonly("cycles", [](Board& b) { return b->cycles(); })
        .def_property_readonly("instructions", [](Board& b) { return b->instructions(); })
        .def_property_readonly("system_clock", [](Board& b) { return b->system_clock(); },
                               "the system clock in hertz, as the clock tree runs it")
        // Memory and registers.
        .def("symbol", [](Board& b, const std::string& name) { return b->symbol(name); }, arg("name"))
        .def("read32", [](Board& b, const Place& where) { return b->read32(where); }, arg("where"),
             "a word of memory by address or symbol")
        .def("write32", [](Board& b, const Place& where, std::uint32_t value) { b->write32(where, value); },
             arg("where"), arg("value"))
        .def("read_memory", [](Board& b, const Place& where, std::uint64_t size) {
            return bytes_of(b->read_memory(where, size));
        }, arg("where"), arg("size"))
        .def("write_memory", [](Board& b, const Place& where, const py::bytes& data) {
            b->write_memory(where, span_of(data));
        }, arg("where"), arg("data"))
        .def("reg", [](Board& b, const std::string& name) { return b->reg(name); }, arg("name"),
             "a core register: r0-r12, sp, lr, pc, xpsr, s0-s31, fpscr, msp, psp, primask, ...")
        .def("set_reg", [](Board& b, const std::string& name, std::uint32_t value) { b->set_reg(name, value); },
             arg("name"), arg("value"))
        .def("read_register", [](Board& b, const Place& where) { return b->read_register(where); }, arg("where"),
             "A block's register by address or name ('UART0.UART_FLAGS', 'HIB_CONTROL'), as a debugger reads it: "
             "no side effects, not traced.")
        .def("write_register", [](Board& b, const Place& where, std::uint32_t value) { b->write_register(where, value); },
             arg("where"), arg("value"), "a block's register, written as the program would write it")
        // Calls into the firmware.
        .def("call", &Board::call, arg("function"), py::kw_only(), arg("within") = "10s",
             "Calls a function of the image with arguments (ints, or str/bytes placed in SRAM); returns r0.")
        .def("place_string", [](Board& b, const std::string& text) { return b->place_string(text); }, arg("text"),
             "a NUL-terminated copy in scratch SRAM; returns its address")
        .def("place_bytes", [](Board& b, const py::bytes& data) { return b->place_bytes(span_of(data)); },
             arg("data"))
        .def("allocate", [](Board& b, std::uint64_t size) { return b->allocate(size); }, arg("size"))
        // What a person with the board sees, and what goes in.
        .def_property_readonly("console", [](Board& b) { return bytes_of(b->transmitted(0)).attr("decode")("latin-1"); },
                               "everything UART0 sent, as text")
        .def_property_readonly("console_bytes", [](Board& b) { return bytes_of(b->transmitted(0)); })
        .def("transmitted", [](Board& b, unsigned uart) { return bytes_of(b->transmitted(uart)); }, arg("uart") = 0,
             "everything a UART sent on its transmit line")
        .def("itm", [](Board& b, unsigned port) { return bytes_of(b->itm(port)); }, arg("port") = 0,
             "everything the program wrote to an enabled ITM stimulus port")
        .def("receive", [](Board& b, const std::string& data, unsigned uart) { b->receive(data, uart); },
             arg("data"), arg("uart") = 0, "bytes that arrive on a UART's receive line from now on, back to back")
        .def("receive_fault",
             [](Board& b, const std::string& fault, std::uint8_t byte, unsigned uart) { b->receive_fault(fault, byte, uart); },
             arg("fault"), arg("byte") = 0, arg("uart") = 0,
             "a faulty byte on a UART's receive line after those before it: 'framing' or 'parity' (the byte "
             "with its stop bit low or its parity bit wrong) or 'break' (the line held low: a 0 with the break bit)")
        .def("i2c_transfer",
             [](Board& b, std::uint32_t address, const py::bytes& write, std::size_t read, unsigned bus,
                std::uint32_t hz, const py::object& within) {
                 const auto [acked, data] = b->i2c_transfer(bus, address, std::string(write), read, hz, time_of(within));
                 return py::make_tuple(acked, py::bytes(data));
             },
             arg("address"), arg("write") = py::bytes(), arg("read") = 0, py::kw_only(), arg("bus") = 0,
             arg("hz") = 100000, arg("within") = "1s",
             "a controller outside the chip on an I2C bus, the program's slave its target: writes `write`, "
             "then reads `read` bytes; runs the board until it has ended. (acked, bytes read)")
        .def("set_chip",
             [](Board& b, const std::string& target, double value, const py::object& at) {
                 b->set_chip_value(target, value, at.is_none() ? std::nullopt : std::optional<SimTime>(time_of(at)));
             },
             arg("target"), arg("value"), py::kw_only(), arg("at") = py::none(),
             "a value of a chip on the board from now on (or from `at`, a time since reset), e.g. "
             "set_chip('sensor.celsius', 21.5)")
        .def("press",
             [](Board& b, const std::string& button, const py::object& at) { b->press(button, true, optional_time(at)); },
             arg("button"), py::kw_only(), arg("at") = py::none(),
             "press a button of the board by its label (gpio-keys in the board file), now or at `at`, a time "
             "since reset: its pin is held at its active level")
        .def("release",
             [](Board& b, const std::string& button, const py::object& at) { b->press(button, false, optional_time(at)); },
             arg("button"), py::kw_only(), arg("at") = py::none(), "let a button go, now or at `at`")
        .def("drive_pin",
             [](Board& b, const std::string& pin, const std::optional<bool>& level, const py::object& at) {
                 b->drive_pin(pin, level, optional_time(at));
             },
             arg("pin"), arg("level"), py::kw_only(), arg("at") = py::none(),
             "drive a pin from outside, e.g. drive_pin('PJ0', 0), now or at `at`; None lets it go (a pin the "
             "program drives as an output is not driven)")
        .def("input", [](Board& b, const std::string& events) { b->input(events); }, arg("events"),
             "input events at their times since reset, one a line as boardsim --input takes them, e.g. "
             "'10ms button USER=pressed\\n20ms uart0 \"AT\\r\"'")
        .def("save_blocks", [](Board& b) { return bytes_of(b->save_blocks()); },
             "the state of every block of the board (not the core's registers, memory or time), as bytes "
             "restore_blocks takes back")
        .def("restore_blocks", [](Board& b, const py::bytes& record) { b->restore_blocks(span_of(record)); },
             arg("record"),
             "put every block of the board back in the state save_blocks gave; ValueError for a record that "
             "is not one or is of another board")
        .def_property_readonly("leds", [](Board& b) {
            // Each LED of the board by its label: lit or not (honouring active-low).
            py::dict leds;
            for (const auto& [label, lit] : b->leds()) leds[py::str(label)] = lit;
            return leds;
        })
        .def("pin", [](Board& b, const std::string& name) { return b->pin(name); }, arg("name"),
             "a pin's level, e.g. 'PN0' or 'PA1'")
        // Records.
        .def("trace", [](Board& b, bool on, const std::optional<std::vector<std::string>>& blocks) {
            b->trace(on, blocks);
        }, arg("on") = true, arg("blocks") = py::none(),
             "register trace on or off, of the blocks named (e.g. ['HIB', 'UART0']) or of all")
        .def_property_readonly("traced", [](Board& b) { return b->traced(); })
        .def("clear_trace", [](Board& b) { b->clear_trace(); })
        .def_property_readonly("rom_calls", [](Board& b) { return b->rom_calls(); })
        .def("clear_rom_calls", [](Board& b) { b->clear_rom_calls(); })
        .def_property_readonly("fault_notes", [](Board& b) { return b->fault_notes(); })
        .def("coverage_tracefile", [](Board& b, const std::optional<std::string>& test_name) {
            return b->coverage_tracefile(test_name);
        }, arg("test_name") = py::none(), "the lcov tracefile of what ran (Board(coverage=True))")
        .def("write_coverage", [](Board& b, const std::string& path, const std::optional<std::string>& test_name) {
            b->write_coverage(path, test_name);
        }, arg("path"), arg("test_name") = py::none(),
             "Writes the tracefile as boardsim --coverage does: never over the image, a file replaced only once "
             "written whole; OSError when it cannot be written.");
}

}  // namespace

PYBIND11_MODULE(boardsim, m)
{
    m.doc() = "The TM4C129 board simulator for Python: run a firmware image, look at it, inject faults.";
    exception_types.error = new_exception(m, "Error", PyExc_RuntimeError, "An error of the simulator.");
    exception_types.image_error =
        new_exception(m, "ImageError", exception_types.error, "An image the simulator cannot load.");
    exception_types.run_error = new_exception(m, "RunError", exception_types.error,
                                              "A run that did not get where it was asked to; .stop says why.");
    exception_types.timeout =
        new_exception(m, "Timeout", exception_types.run_error, "A run whose time ran out first; .stop says where.");
    translate_exceptions();
    bind_reports(m);
    bind_board(m);
    m.def("default_image", [] { return sim::Harness::default_image().string(); },
          "the firmware image of this build");
    m.def("fault_forms", &sim::fault_forms, "the faults a Board takes");
}
