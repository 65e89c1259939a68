#include "harness/harness.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "coverage/coverage.hpp"
#include "harness/expectations.hpp"

namespace sim {

namespace {
// The core registers in the order of Reg, as gdb names them.
constexpr std::string_view kRegisterNames[] = {
    "r0",  "r1",  "r2",  "r3",  "r4",  "r5",  "r6",  "r7",  "r8",  "r9",  "r10", "r11",   "r12",     "sp",
    "lr",  "pc",  "xpsr", "s0", "s1",  "s2",  "s3",  "s4",  "s5",  "s6",  "s7",  "s8",    "s9",      "s10",
    "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22",   "s23",     "s24",
    "s25", "s26", "s27", "s28", "s29", "s30", "s31", "fpscr", "msp", "psp", "primask", "basepri", "faultmask",
    "control"};
static_assert(std::size(kRegisterNames) == kRegCount);

std::string lower(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

// How often a run asks whether to stop, in simulated time.
constexpr SimTime kStopCheckSlice = std::chrono::milliseconds(100);
}  // namespace

std::filesystem::path Harness::default_image() { return FIRMWARE_IMAGE_PATH; }

Harness::Harness(MachineConfig config) : Harness(default_image(), config) {}

Harness::Harness(const std::filesystem::path& image, MachineConfig config, std::vector<FaultRequest> faults)
    : image_path_(image),
      machine_(std::make_unique<Machine>(Machine::load_firmware(image, config.board), config)),
      faults_(std::make_unique<Faults>(std::move(faults))),
      scratch_next_(scratch_span().base)
{
    faults_->apply(*machine_);
}

Reg Harness::register_named(std::string_view name)
{
    const auto found = std::ranges::find(kRegisterNames, lower(name));
    if (found == std::end(kRegisterNames)) {
        throw std::invalid_argument(fmt::format("no core register '{}' (r0-r12, sp, lr, pc, xpsr, s0-s31, fpscr, "
                                                "msp, psp, primask, basepri, faultmask, control)",
                                                name));
    }
    return static_cast<Reg>(found - std::begin(kRegisterNames));
}

std::uint32_t Harness::register_address(std::string_view name)
{
    const std::size_t dot = name.find('.');
    const std::string block = dot == std::string_view::npos ? "" : lower(name.substr(0, dot));
    const std::string wanted = lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
    std::vector<std::uint32_t> found;
    for (const Board::Block& entry : machine_->board().blocks()) {
        if (!block.empty() && lower(entry.model->name()) != block) continue;
        for (std::uint32_t offset = 0; offset < entry.model->size(); offset += 4) {
            if (lower(entry.model->register_name(offset)) == wanted) found.push_back(entry.base + offset);
        }
    }
    if (found.size() == 1) return found.front();
    if (found.empty()) throw std::invalid_argument(fmt::format("the board has no register '{}'", name));
    throw std::invalid_argument(fmt::format("'{}' names a register of {} blocks: give the block too, as in {}", name,
                                            found.size(), machine_->register_name(found.front())));
}

std::uint32_t Harness::symbol(std::string_view name) const
{
    if (auto address = image().find(name)) return *address;
    throw std::invalid_argument(fmt::format("the image has no symbol '{}'", name));
}

StopInfo Harness::run_until(std::string_view symbol_name, SimTime limit)
{
    return run_until_address(symbol(symbol_name), limit);
}

Machine::RunLimits Harness::limits() const
{
    Machine::RunLimits limits;
    if (stop_asked_) {
        limits.slice = kStopCheckSlice;
        limits.between_slices = [this](Machine&) { return !stop_asked_(); };
    }
    return limits;
}

StopInfo Harness::run_until_address(std::uint32_t address, SimTime limit)
{
    Machine::RunLimits run = limits();
    run.until_address = address;
    run.max_time = machine_->now() + limit;
    return machine_->run(run);
}

StopInfo Harness::run_for(SimTime duration) { return run_until_time(machine_->now() + duration); }

StopInfo Harness::run_until_time(SimTime time)
{
    Machine::RunLimits run = limits();
    run.max_time = time;
    return machine_->run(run);
}

StopInfo Harness::run_cycles(std::uint64_t cycles)
{
    Machine::RunLimits run = limits();
    run.max_cycles = machine_->cycles() + cycles;
    return machine_->run(run);
}

Harness::ConsoleWait Harness::run_until_console(const std::string& pattern, SimTime within)
{
    ExpectationCheck check({console_expectation(pattern, within, "the console line '" + pattern + "'")},
                           std::nullopt);
    check.begin(machine_->now(), 0);
    const auto& bytes = machine_->uart(0).transmitted();
    if (console_seen_ > bytes.size()) console_seen_ = 0;  // the board was reset
    // The bytes since the last look, up to the one that completed the match
    // (a line is matched as it stood before the carriage return or line
    // feed that ends it: that byte is left for the next wait).
    const auto look = [&] {
        for (; console_seen_ < bytes.size() && check.pending(); ++console_seen_) {
            check.console_byte(bytes[console_seen_].end, static_cast<char>(bytes[console_seen_].value));
            if (!check.pending()) return;
        }
        check.settle();
    };
    look();
    ConsoleWait wait;
    if (check.pending()) {
        Machine::RunLimits run;
        run.max_time = machine_->now() + within;
        run.between_slices = [&](Machine&) {
            look();
            return check.pending() && !(stop_asked_ && stop_asked_());
        };
        wait.stop = machine_->run(run);
        look();
    } else {
        wait.stop = machine_->stop_here(StopReason::Interrupted);
    }
    wait.met = !check.pending();
    if (wait.met) {
        wait.line = check.matched_line();
        wait.shown_at = check.matched_at();
        wait.stop.reason = StopReason::ExpectationsMet;
        wait.stop.message = check.success();
    } else {
        wait.failure = check.failure(wait.stop.time);
    }
    return wait;
}

CallResult Harness::call(std::string_view function, std::initializer_list<std::uint32_t> args,
                                  SimTime limit)
{
    return call(function, std::vector<std::uint32_t>(args), limit);
}

CallResult Harness::call(std::string_view function, const std::vector<std::uint32_t>& args,
                                  SimTime limit)
{
    return call_function(*machine_, symbol(function), args, limit);
}

// Scratch memory for test data: the upper half of SRAM, which the firmware
// (a 256-byte stack and two words of statics) never reaches.
AddressSpan Harness::scratch_span() const
{
    const AddressSpan sram = machine_->layout().sram;
    return {sram.base + sram.size / 2, sram.size / 2};
}

std::uint32_t Harness::allocate(std::size_t size)
{
    const std::uint32_t address = scratch_next_;
    const std::size_t room = scratch_span().end() - address;
    // Checked before rounding: a size near 2^32 would wrap to nothing.
    if (size > room || ((size + 7) & ~std::size_t{7}) > room) {
        throw std::length_error(fmt::format("scratch SRAM exhausted ({} bytes asked, {} left)", size, room));
    }
    const auto rounded = static_cast<std::uint32_t>((size + 7) & ~std::size_t{7});
    scratch_next_ += std::max<std::uint32_t>(rounded, 8);
    machine_->write_memory(address, std::vector<std::uint8_t>(std::max<std::size_t>(size, 1), 0));
    return address;
}

std::uint32_t Harness::place_bytes(std::span<const std::uint8_t> bytes)
{
    const std::uint32_t address = allocate(bytes.size());
    machine_->write_memory(address, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return address;
}

std::uint32_t Harness::place_string(std::string_view text)
{
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return place_bytes(bytes);
}

std::string Harness::coverage_tracefile(std::string_view test_name) const
{
    return lcov_tracefile(LineTable::load(image_path_), machine_->executed_code(), machine_->firmware(), test_name);
}

std::string Harness::console() const
{
    std::string text;
    for (const Uart::TxByte& byte : machine_->uart(0).transmitted()) text.push_back(static_cast<char>(byte.value));
    return text;
}

}  // namespace sim
