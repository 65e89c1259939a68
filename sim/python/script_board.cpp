#include "python/script_board.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "board/lights.hpp"
#include "cli/outputs.hpp"
#include "coverage/coverage.hpp"
#include "harness/block_state.hpp"
#include "harness/board_inputs.hpp"
#include "harness/faults.hpp"
#include "harness/i2c_controller.hpp"

namespace sim {

namespace {

// "PJ0" for a pin named in any case; std::invalid_argument for what is no pin.
std::string pin_name(const std::string& name)
{
    const bool well_formed = name.size() == 3 && (name[0] == 'P' || name[0] == 'p') &&
                             std::isalpha(static_cast<unsigned char>(name[1])) && name[2] >= '0' && name[2] <= '7';
    if (!well_formed) {
        throw std::invalid_argument(fmt::format("'{}' is not a pin: a port letter and 0-7, e.g. PN0 or PA1", name));
    }
    return {'P', static_cast<char>(std::toupper(static_cast<unsigned char>(name[1]))), name[2]};
}

double seconds(SimTime t) { return static_cast<double>(t.count()) * 1e-12; }

MachineConfig config_of(const ScriptBoard::Settings& settings)
{
    MachineConfig config;
    if (settings.board) config.board = std::make_shared<const BoardDescription>(load_board(*settings.board));
    config.fast_delay = config.skip_polls = !settings.execute_all;
    if (settings.strict) config.misuse = GuestPolicy::Fault;
    if (settings.eeprom) config.eeprom_file = *settings.eeprom;
    if (settings.flash) config.flash_file = *settings.flash;
    return config;
}

std::vector<FaultRequest> requests_of(const std::vector<std::string>& faults)
{
    std::vector<FaultRequest> requests;
    for (const std::string& fault : faults) requests.push_back(parse_fault(fault));
    return requests;
}

// Marks the board as running for as long as it lives; refuses a second run.
class RunClaim {
public:
    explicit RunClaim(std::atomic<bool>& running) : running_(running)
    {
        if (running_.exchange(true)) {
            throw BoardBusy("the Board is running on another thread; a Board is used by one thread at a time");
        }
    }
    ~RunClaim() { running_ = false; }
    RunClaim(const RunClaim&) = delete;
    RunClaim& operator=(const RunClaim&) = delete;

private:
    std::atomic<bool>& running_;
};

}  // namespace

std::string stop_summary(const StopInfo& stop)
{
    std::string text = fmt::format("stopped: {} at {}, {} s", to_string(stop.reason), stop.where, seconds(stop.time));
    if (!stop.message.empty()) text += "; " + stop.message;
    if (stop.fault) text += fmt::format("; last fault: {} ({})", stop.fault->kind, stop.fault->detail);
    if (stop.poll_loop) text += "; polling " + stop.poll_loop->register_name;
    return text;
}

ScriptBoard::ScriptBoard(const std::optional<std::string>& image, const Settings& settings)
    : image_(image.value_or(Harness::default_image().string())),
      harness_(std::make_unique<Harness>(image_, config_of(settings), requests_of(settings.faults)))
{
    if (settings.coverage) {
        lines_ = LineTable::load(image_);
        harness_->record_coverage();
    }
}

ScriptBoard::~ScriptBoard() = default;

Harness& ScriptBoard::harness()
{
    if (running_) throw BoardBusy("the Board is running on another thread; a Board is used by one thread at a time");
    return *harness_;
}

void ScriptBoard::stop_when(std::function<bool()> asked) { harness().stop_when(std::move(asked)); }

// The run alone has the board while it goes, through the wrapper.
template <class Run>
auto ScriptBoard::exclusive(Run&& run)
{
    const RunClaim claim(running_);
    std::optional<decltype(run(*harness_))> result;
    const auto go = [&] { result.emplace(run(*harness_)); };
    if (run_wrapper_) run_wrapper_(go);
    else go();
    return std::move(*result);
}

// ---- Runs ----------------------------------------------------------------------

StopInfo ScriptBoard::run_for(SimTime duration)
{
    return exclusive([&](Harness& h) { return h.run_for(duration); });
}

StopInfo ScriptBoard::run_until(const Place& place, SimTime within)
{
    const std::uint32_t address = address_of(place);
    StopInfo stop = exclusive([&](Harness& h) { return h.run_until_address(address, within); });
    if (stop.reason == StopReason::ReachedAddress) return stop;
    const std::string target =
        std::holds_alternative<std::string>(place) ? std::get<std::string>(place) : fmt::format("0x{:08X}", address);
    throw RunFailure(
        fmt::format("the run did not reach {} within {} s: {}", target, seconds(within), stop_summary(stop)), stop);
}

std::string ScriptBoard::run_until_console(const std::string& pattern, SimTime within)
{
    harness();  // refused while busy, before the pattern is compiled
    Harness::ConsoleWait wait = exclusive([&](Harness& h) { return h.run_until_console(pattern, within); });
    if (wait.met) return wait.line;
    if (wait.stop.reason == StopReason::TimeLimit) throw RunFailure(wait.failure, wait.stop);
    throw RunFailure(fmt::format("{}: {}", wait.failure, stop_summary(wait.stop)), wait.stop);
}

std::uint32_t ScriptBoard::call(const std::string& function, const std::vector<std::uint32_t>& args, SimTime within)
{
    harness();
    const CallResult result = exclusive([&](Harness& h) { return h.call(function, args, within); });
    if (result.stop.reason == StopReason::Returned) return result.r0;
    throw RunFailure(fmt::format("{} did not return within {} s: {}", function, seconds(within),
                                 stop_summary(result.stop)),
                     result.stop);
}

void ScriptBoard::reset() { machine().reset(); }

SimTime ScriptBoard::now() { return machine().now(); }
std::uint64_t ScriptBoard::cycles() { return machine().cycles(); }
std::uint64_t ScriptBoard::instructions() { return machine().instructions(); }
std::uint32_t ScriptBoard::system_clock() { return machine().system_control().system_clock_hz(); }

// ---- Memory and registers ------------------------------------------------------

std::uint32_t ScriptBoard::address_of(const Place& place)
{
    if (const auto* address = std::get_if<std::uint32_t>(&place)) return *address;
    return harness().symbol(std::get<std::string>(place));
}

std::uint32_t ScriptBoard::register_address(const Place& place)
{
    if (const auto* address = std::get_if<std::uint32_t>(&place)) return *address;
    return harness().register_address(std::get<std::string>(place));
}

std::uint32_t ScriptBoard::symbol(const std::string& name) { return harness().symbol(name); }
std::uint32_t ScriptBoard::read32(const Place& place) { return harness().read32(address_of(place)); }
void ScriptBoard::write32(const Place& place, std::uint32_t value) { harness().write32(address_of(place), value); }

std::vector<std::uint8_t> ScriptBoard::read_memory(const Place& place, std::uint64_t size)
{
    const std::uint32_t address = address_of(place);
    if (size > 0xFFFFFFFFu) {
        throw std::out_of_range(fmt::format("memory at 0x{:08X} (+{} bytes) is not mapped", address, size));
    }
    return harness().read_bytes(address, static_cast<std::size_t>(size));
}

void ScriptBoard::write_memory(const Place& place, std::span<const std::uint8_t> bytes)
{
    const std::uint32_t address = address_of(place);
    machine().write_memory(address, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::uint32_t ScriptBoard::reg(const std::string& name) { return harness().reg(Harness::register_named(name)); }

void ScriptBoard::set_reg(const std::string& name, std::uint32_t value)
{
    harness().set_reg(Harness::register_named(name), value);
}

std::uint32_t ScriptBoard::read_register(const Place& place)
{
    const std::uint32_t address = register_address(place);
    const auto value = machine().debug_read(address);
    if (!value) {
        throw std::invalid_argument(fmt::format("the bus refuses a read of {} (0x{:08X}): no block answers there now",
                                                machine().register_name(address), address));
    }
    return *value;
}

void ScriptBoard::write_register(const Place& place, std::uint32_t value)
{
    const std::uint32_t address = register_address(place);
    if (!machine().bus_write(address, value)) {
        throw std::invalid_argument(fmt::format("the bus refused the write of 0x{:08X} to {} (0x{:08X})", value,
                                                machine().register_name(address), address));
    }
}

std::uint32_t ScriptBoard::place_string(const std::string& text) { return harness().place_string(text); }
std::uint32_t ScriptBoard::place_bytes(std::span<const std::uint8_t> bytes) { return harness().place_bytes(bytes); }

std::uint32_t ScriptBoard::allocate(std::uint64_t size)
{
    if (size > 0xFFFFFFFFu) throw std::length_error(fmt::format("scratch SRAM exhausted ({} bytes asked)", size));
    return harness().allocate(static_cast<std::size_t>(size));
}

// ---- What the board shows, and what goes in ------------------------------------

std::string ScriptBoard::transmitted(unsigned uart)
{
    Machine& m = machine();
    if (uart >= m.board().uart_count()) {
        throw std::invalid_argument(fmt::format("the board has no UART{} (UART0-UART{})", uart, m.board().uart_count() - 1));
    }
    std::string text;
    for (const Uart::TxByte& byte : m.uart(uart).transmitted()) text.push_back(static_cast<char>(byte.value));
    return text;
}

std::string ScriptBoard::itm(unsigned port)
{
    if (port >= InstrumentationTrace::kPorts) {
        throw std::invalid_argument(fmt::format("the ITM has no stimulus port {} (0-31)", port));
    }
    return machine().board().core_units().itm.received(port);
}

void ScriptBoard::receive(const std::string& bytes, unsigned uart) { machine().receive(uart, bytes); }

void ScriptBoard::receive_fault(const std::string& fault, std::uint8_t byte, unsigned uart)
{
    Machine& m = machine();
    if (uart >= m.board().uart_count()) {
        throw std::invalid_argument(fmt::format("the board has no UART{} (UART0-UART{})", uart, m.board().uart_count() - 1));
    }
    using Fault = Uart::LineFault;
    Fault kind{};
    if (fault == "framing") kind = Fault::Framing;
    else if (fault == "parity") kind = Fault::Parity;
    else if (fault == "break") kind = Fault::Break;
    else throw std::invalid_argument(fmt::format("'{}' is not a receive fault: framing, parity or break", fault));
    m.uart(uart).receive_fault(kind, byte, m.now());
}

std::pair<bool, std::string> ScriptBoard::i2c_transfer(unsigned bus, std::uint32_t address, const std::string& write,
                                                      std::size_t read, std::uint32_t hz, SimTime within)
{
    if (address > 0x7F) throw std::invalid_argument(fmt::format("I2C address 0x{:x}: addresses are 0x00-0x7f", address));
    I2c::Transfer transfer{static_cast<std::uint8_t>(address), {write.begin(), write.end()}, read, hz};
    try {
        harness().machine().board().i2c(bus);
    } catch (const std::out_of_range& error) {
        throw std::invalid_argument(error.what());
    }
    const I2cTransferOutcome outcome =
        exclusive([&](Harness& h) { return run_i2c_transfer(h, bus, std::move(transfer), within); });
    if (!outcome.result.done)
        throw RunFailure(fmt::format("the I2C{} transfer to 0x{:02x} did not end within {} s: {}", bus, address,
                                     seconds(within), stop_summary(outcome.stop)),
                         outcome.stop);
    return {outcome.result.acked, std::string(outcome.result.read.begin(), outcome.result.read.end())};
}

void ScriptBoard::set_chip_value(const std::string& target, double value, std::optional<SimTime> at)
{
    Machine& m = machine();
    if (at && *at < m.now())
        throw std::invalid_argument(fmt::format("{}: {} lies before the board's time, {}", target, format_short_time(*at),
                                                format_short_time(m.now())));
    m.board().i2c_chips().set_value(target, value, at.value_or(m.now()));
}

std::vector<std::pair<std::string, bool>> ScriptBoard::leds()
{
    const Board& board = machine().board();
    std::vector<std::pair<std::string, bool>> leds;
    for (const BoardLight& led : board.description().leds) leds.emplace_back(led.label, watched_signal(board, led.label).level());
    return leds;
}

void ScriptBoard::input(const std::string& events)
{
    for (const InputEvent& event : parse_input_events(events, "input")) {
        schedule_input(machine(), event, "'" + format_input_event(event) + "'");
    }
    machine().board().apply_drives(machine().now());
}

void ScriptBoard::press(const std::string& button, bool pressed, std::optional<SimTime> at)
{
    const InputEvent event{.at = at.value_or(machine().now()), .kind = InputEvent::Kind::Button, .target = button,
                           .level = pressed};
    schedule_input(machine(), event, button);
    machine().board().apply_drives(machine().now());
}

void ScriptBoard::drive_pin(const std::string& pin, std::optional<bool> level, std::optional<SimTime> at)
{
    const InputEvent event{.at = at.value_or(machine().now()), .kind = InputEvent::Kind::Pin,
                           .target = std::string(pin_name(pin)), .level = level};
    schedule_input(machine(), event, pin);
    machine().board().apply_drives(machine().now());
}

std::vector<std::uint8_t> ScriptBoard::save_blocks() { return sim::save_blocks(machine()); }

void ScriptBoard::restore_blocks(std::span<const std::uint8_t> record) { sim::restore_blocks(machine(), record); }

bool ScriptBoard::pin(const std::string& name)
{
    const std::string pin = pin_name(name);
    return machine().gpio(pin[1]).pin_level(static_cast<unsigned>(pin[2] - '0'));
}

// ---- Records -------------------------------------------------------------------

const Peripheral* ScriptBoard::block_named(const std::string& name)
{
    std::string names;
    for (const Peripheral* peripheral : machine().peripherals()) {
        std::string own(peripheral->name());
        if (strcasecmp(own.c_str(), name.c_str()) == 0) return peripheral;
        names += " " + own;
    }
    throw std::invalid_argument(fmt::format("the board has no block '{}' (blocks:{})", name, names));
}

void ScriptBoard::trace(bool on, const std::optional<std::vector<std::string>>& blocks)
{
    Machine& m = machine();
    if (blocks) {
        std::vector<const Peripheral*> chosen;
        for (const std::string& block : *blocks) chosen.push_back(block_named(block));
        m.set_trace_filter([&m, chosen](std::uint32_t address) {
            return std::ranges::find(chosen, m.peripheral_at(address)) != chosen.end();
        });
    } else {
        m.set_trace_filter(nullptr);
    }
    harness().trace(on);
}

std::vector<TracedAccess> ScriptBoard::traced()
{
    Machine& m = machine();
    std::vector<TracedAccess> accesses;
    for (const RegisterAccess& access : harness().traced()) {
        accesses.push_back({access, m.register_name(access.address), m.describe(access.pc)});
    }
    return accesses;
}

void ScriptBoard::clear_trace() { harness().clear_trace(); }

std::vector<LoggedRomCall> ScriptBoard::rom_calls()
{
    Machine& m = machine();
    std::vector<LoggedRomCall> calls;
    for (const RomCall& call : m.rom_calls()) calls.push_back({call, std::string(call.name), m.describe(call.return_address)});
    return calls;
}

void ScriptBoard::clear_rom_calls() { machine().clear_rom_calls(); }
std::vector<std::string> ScriptBoard::fault_notes() { return harness().faults().notes(); }

std::string ScriptBoard::coverage_tracefile(const std::optional<std::string>& test_name)
{
    Machine& m = machine();
    if (!lines_) throw std::invalid_argument("no coverage was recorded: make the board with Board(coverage=True)");
    return lcov_tracefile(*lines_, m.executed_code(), m.firmware(),
                          test_name.value_or(std::filesystem::path(image_).stem().string()));
}

void ScriptBoard::write_coverage(const std::string& path, const std::optional<std::string>& test_name)
{
    boardsim::write_output("coverage", path, coverage_tracefile(test_name), image_);
}

}  // namespace sim
