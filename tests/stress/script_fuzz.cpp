// A fuzzer of the C++ layer under the Python module (python/script_board.hpp):
// what a script can ask a Board, with names mutated and numbers at their
// edges: places by address and symbol, ranges up to 2^33, registers and
// blocks by name, pins, UARTs, scratch memory, short runs to times, symbols,
// console patterns and function calls, resets, faults, coverage written to
// places good and bad. Every request is answered or refused with an
// exception; any signal, sanitizer report or hang (20 s on one request) ends
// the fuzzer with the request saved (as text, for --replay).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>

#include "python/script_board.hpp"
#include "fuzzing.hpp"

namespace {

using namespace std::chrono_literals;
using stress::Mutator;
namespace fs = std::filesystem;

const std::vector<std::string> kNames = {
    "main", "g_ui32SysClock", "UARTprintf", "HibernateCalendarGet", "ResetISR", "no_such_symbol", "",
    "UART0.UART_FLAGS", "HIB_CONTROL", "UART_FLAGS", "SYSCTL.RCGCGPIO", "GPION.GPIO_DATA", "r0", "sp", "pc",
    "xpsr", "s31", "fpscr", "primask", "control", "r16", "PN0", "PA1", "PZ9", "pn1", "uart0", "hib", "gpion",
    "usb", "Quindle routine!", "^13:38:0[0-9]", "(", "x{2147483648}", "((a*)*)*$"};

const std::vector<std::string> kFaults = {"pll-never-locks", "mosc-never-ready", "never-ready:gpion=1s",
                                          "absent:uart0", "calendar-tear-after=2@HibernateCalendarGet", "pll-never-locks@nowhere", "hib-write-stuck=10ms",
                                          "time-never-valid", "never-ready:usb", "bogus", "calendar-tear-after=0"};

std::string name(Mutator& m)
{
    std::string text = kNames[m.below(kNames.size())];
    if (m.one_in(4)) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        m.mutate_bytes(bytes);
        text.assign(bytes.begin(), bytes.end());
    }
    return text;
}

std::uint32_t address(Mutator& m)
{
    static const std::uint32_t kBases[] = {0x00000000, 0x000FFFFC, 0x01000000, 0x20000000, 0x2003FFFC,
                                           0x22000000, 0x400FE000, 0x4000C000, 0x42000000, 0xE000E000,
                                           0xFFFFFFFC, 0x30000000};
    return m.one_in(3) ? m.interesting(0x20000000) : kBases[m.below(std::size(kBases))] + m.interesting(16) % 64;
}

sim::Place place(Mutator& m)
{
    if (m.one_in(2)) return address(m);
    return name(m);
}

std::string describe(const sim::Place& place)
{
    if (const auto* address = std::get_if<std::uint32_t>(&place)) return std::to_string(*address);
    return "'" + std::get<std::string>(place) + "'";
}

sim::SimTime short_time(Mutator& m) { return sim::SimTime(m.below(20) * 1'000'000'000ull); }  // up to 19 ms

class Session {
public:
    Session(const fs::path& image, const fs::path& dir) : image_(image), dir_(dir) { renew({}); }

    // One request, described in `log` first (the saved input).
    void request(Mutator& m, std::ostream& log)
    {
        switch (m.below(18)) {
        case 0: {
            const std::uint64_t size = m.one_in(4) ? (std::uint64_t{1} << (30 + m.below(4))) : m.interesting(64);
            log << "read_memory " << size;
            (void)board_->read_memory(place(m), size);
            break;
        }
        case 1: {
            std::vector<std::uint8_t> bytes(m.below(64), 0xA5);
            const sim::Place where = place(m);
            log << "write_memory " << describe(where) << " " << bytes.size();
            board_->write_memory(where, bytes);
            break;
        }
        case 2: log << "read32"; (void)board_->read32(place(m)); break;
        case 3: {
            const sim::Place where = place(m);
            const std::uint32_t value = m.interesting(0);
            log << "write32 " << describe(where) << " " << value;
            board_->write32(where, value);
            break;
        }
        case 4: log << "reg"; (void)board_->reg(name(m)); break;
        case 5: {
            const std::string which = name(m);
            const std::uint32_t value = m.interesting(0x20000000);
            log << "set_reg " << which << " " << value;
            board_->set_reg(which, value);
            break;
        }
        case 6: log << "read_register"; (void)board_->read_register(place(m)); break;
        case 7: {
            const sim::Place where = place(m);
            const std::uint32_t value = m.interesting(0);
            log << "write_register " << describe(where) << " " << value;
            board_->write_register(where, value);
            break;
        }
        case 8: log << "pin"; (void)board_->pin(name(m)); break;
        case 9: {
            const std::uint64_t size = m.one_in(4) ? m.interesting(0x40000) : m.below(256);
            log << "allocate " << size;
            (void)board_->allocate(size);
            break;
        }
        case 10: {
            const auto uart = static_cast<unsigned>(m.below(10));
            log << "transmitted/receive " << uart;
            (void)board_->transmitted(uart);
            board_->receive(name(m), uart);
            break;
        }
        case 11: {
            log << "trace";
            std::vector<std::string> blocks{name(m)};
            board_->trace(m.one_in(2), m.one_in(2) ? std::optional(blocks) : std::nullopt);
            (void)board_->traced();
            break;
        }
        case 12: {
            const sim::SimTime time = short_time(m);
            log << "run_for " << time.count() << " ps";
            board_->run_for(time);
            break;
        }
        case 13: {
            const sim::Place where = place(m);
            const sim::SimTime within = short_time(m);
            log << "run_until " << describe(where) << " within " << within.count() << " ps";
            board_->run_until(where, within);
            break;
        }
        case 14: log << "run_until_console"; (void)board_->run_until_console(name(m), short_time(m)); break;
        case 15: {
            std::vector<std::uint32_t> args(m.below(6));
            for (auto& arg : args) arg = m.interesting(0x20000000);
            const std::string function = name(m);
            const sim::SimTime within = short_time(m);
            log << "call " << function << " with " << args.size() << " within " << within.count();
            (void)board_->call(function, args, within);
            break;
        }
        case 16: {
            static const char* kPlaces[] = {"run.info", "", "/dev/null", "image", "."};
            std::string where = kPlaces[m.below(std::size(kPlaces))];
            if (where == "image") where = image_.string();
            else if (where != "/dev/null") where = (dir_ / where).string();
            log << "write_coverage " << where;
            board_->write_coverage(where, std::nullopt);
            break;
        }
        default: {
            std::vector<std::string> faults;
            for (std::uint64_t n = m.below(3); n > 0; --n) faults.push_back(kFaults[m.below(kFaults.size())]);
            log << "new board, " << faults.size() << " faults";
            if (m.one_in(2)) board_->reset();
            renew(faults);
        }
        }
    }

private:
    void renew(const std::vector<std::string>& faults)
    {
        auto fresh = std::make_unique<sim::ScriptBoard>(image_.string(),
                                                        sim::ScriptBoard::Settings{faults, false, false, true, {}});
        board_ = std::move(fresh);
    }

    fs::path image_;
    fs::path dir_;
    std::unique_ptr<sim::ScriptBoard> board_;
};

}  // namespace

int main(int argc, char** argv)
{
    const stress::FuzzOptions options = stress::parse_fuzz_options(argc, argv, "script_fuzz");
    stress::watch_trials(options.crash_file, 20s);
    const fs::path dir = fs::temp_directory_path() / ("script_fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Session session(options.inputs.front(), dir);
    Mutator m(options.seed);
    std::uint64_t requests = 0;
    std::map<std::string, std::uint64_t> refused;  // by the exception's type
    const auto start = std::chrono::steady_clock::now();
    while (stress::seconds_since(start) < options.seconds) {
        // The trial holds the seed and the count that make the request
        // again: the requests follow from the seed alone.
        const std::string which = "script_fuzz --seed " + std::to_string(options.seed) + ": request " +
                                  std::to_string(requests);
        const stress::Trial trial(which);
        std::ostringstream log;
        if (options.replay) std::fprintf(stderr, "%s ...", which.c_str());
        try {
            session.request(m, options.replay ? static_cast<std::ostream&>(std::cerr) : log);
        } catch (const sim::RunFailure&) {
            ++refused["RunFailure"];
        } catch (const std::invalid_argument&) {
            ++refused["invalid_argument"];
        } catch (const std::out_of_range&) {
            ++refused["out_of_range"];
        } catch (const std::length_error&) {
            ++refused["length_error"];
        } catch (const std::runtime_error&) {
            ++refused["runtime_error"];
        }
        if (options.replay) std::fprintf(stderr, "\r%s: %s\n", which.c_str(), log.str().c_str());
        ++requests;
    }
    fs::remove_all(dir);
    std::printf("script_fuzz: %llu requests in %.0f s\n", static_cast<unsigned long long>(requests),
                stress::seconds_since(start));
    for (const auto& [type, count] : refused)
        std::printf("  refused with %s: %llu\n", type.c_str(), static_cast<unsigned long long>(count));
    return 0;
}
