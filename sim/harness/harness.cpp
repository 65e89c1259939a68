#include "harness/harness.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "coverage/coverage.hpp"
#include "harness/expectations.hpp"

namespace sim {

namespace {
// Scratch memory for test data: the upper half of SRAM, which the firmware
// (a 256-byte stack and two words of statics) never reaches.
constexpr std::uint32_t kScratchBase = memory_map::kSramBase + memory_map::kSramSize / 2;
constexpr std::uint32_t kScratchEnd = memory_map::kSramBase + memory_map::kSramSize;
}  // namespace

std::filesystem::path Harness::default_image() { return FIRMWARE_IMAGE_PATH; }

Harness::Harness(MachineConfig config) : Harness(default_image(), config) {}

Harness::Harness(const std::filesystem::path& image, MachineConfig config, std::vector<FaultSpec> faults)
    : image_path_(image),
      machine_(std::make_unique<Machine>(Machine::load_firmware(image), config)),
      faults_(std::make_unique<Faults>(std::move(faults))),
      scratch_next_(kScratchBase)
{
    faults_->apply(*machine_);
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

StopInfo Harness::run_until_address(std::uint32_t address, SimTime limit)
{
    Machine::RunLimits limits;
    limits.until_address = address;
    limits.max_time = machine_->now() + limit;
    return machine_->run(limits);
}

StopInfo Harness::run_for(SimTime duration) { return run_until_time(machine_->now() + duration); }

StopInfo Harness::run_until_time(SimTime time)
{
    Machine::RunLimits limits;
    limits.max_time = time;
    return machine_->run(limits);
}

StopInfo Harness::run_cycles(std::uint64_t cycles)
{
    Machine::RunLimits limits;
    limits.max_cycles = machine_->cycles() + cycles;
    return machine_->run(limits);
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
        Machine::RunLimits limits;
        limits.max_time = machine_->now() + within;
        limits.between_slices = [&](Machine&) {
            look();
            return check.pending();
        };
        wait.stop = machine_->run(limits);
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

Machine::CallResult Harness::call(std::string_view function, std::initializer_list<std::uint32_t> args,
                                  SimTime limit)
{
    return call(function, std::vector<std::uint32_t>(args), limit);
}

Machine::CallResult Harness::call(std::string_view function, const std::vector<std::uint32_t>& args,
                                  SimTime limit)
{
    return machine_->call(symbol(function), args, limit);
}

std::uint32_t Harness::allocate(std::size_t size)
{
    const std::uint32_t address = scratch_next_;
    const std::uint32_t rounded = static_cast<std::uint32_t>((size + 7) & ~std::size_t{7});
    if (rounded > kScratchEnd - address) {
        throw std::length_error(fmt::format("scratch SRAM exhausted ({} bytes asked)", size));
    }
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
    return lcov_tracefile(LineTable::load(image_path_), machine_->executed_code(), test_name);
}

std::string Harness::console() const
{
    std::string text;
    for (const Uart::TxByte& byte : machine_->uart(0).transmitted()) text.push_back(static_cast<char>(byte.value));
    return text;
}

}  // namespace sim
