#include "core/bus.hpp"

#include <fmt/format.h>

namespace sim {

namespace {

using namespace architecture;

bool in_bit_band(std::uint32_t address) { return address - kPeripheralBitBandAlias < kBitBandAliasSize; }

// Bit b of the register at A has the alias word 0x42000000 + (A - 0x40000000) * 32 + b * 4.
std::uint32_t alias_register(std::uint32_t alias)
{
    return kPeripheralBitBandRegion + (((alias - kPeripheralBitBandAlias) >> 5) & ~3u);
}
unsigned alias_bit(std::uint32_t alias) { return ((alias - kPeripheralBitBandAlias) >> 2) & 31; }

std::uint32_t lane_mask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

}  // namespace

Bus::Bus(AddressSpan window, const ClockGates& gates)
    : window_range_(window), gates_(gates), window_((window.size + 0xFFF) / 0x1000)
{
}

void Bus::attach(Peripheral& peripheral, std::uint32_t base, std::optional<PeripheralId> gate)
{
    const Entry entry{&peripheral, base, gate};
    if (window_range_.contains(base)) {
        for (std::uint32_t page = 0; page < (peripheral.size() + 0xFFF) / 0x1000; ++page) {
            window_.at(((base - window_range_.base) >> 12) + page) = entry;
        }
    } else {
        others_.push_back(entry);
    }
    entries_.push_back(entry);
    peripherals_.push_back(&peripheral);
}

const Bus::Entry* Bus::find(std::uint32_t address) const
{
    if (window_range_.contains(address)) {
        const Entry& entry = window_[(address - window_range_.base) >> 12];
        return entry.peripheral ? &entry : nullptr;
    }
    for (const Entry& entry : others_) {
        if (address >= entry.base && address - entry.base < entry.peripheral->size()) return &entry;
    }
    return nullptr;
}

std::uint32_t Bus::register_address(std::uint32_t address)
{
    return in_bit_band(address) ? alias_register(address) : address & ~3u;
}

Peripheral* Bus::owner(std::uint32_t address) const
{
    const Entry* entry = find(register_address(address));
    return entry ? entry->peripheral : nullptr;
}

std::optional<std::uint32_t> Bus::base_of(const Peripheral& peripheral) const
{
    for (const Entry& entry : entries_) {
        if (entry.peripheral == &peripheral) return entry.base;
    }
    return std::nullopt;
}

std::string Bus::register_name(std::uint32_t address) const
{
    const Entry* entry = find(register_address(address));
    if (!entry) return fmt::format("0x{:08X}", address);
    const std::uint32_t offset = register_address(address) - entry->base;
    std::string name = entry->peripheral->register_name(offset);
    if (name.empty()) name = fmt::format("+0x{:03X}", offset);
    return std::string(entry->peripheral->name()) + "." + name;
}

std::string Bus::register_name_in_block(std::uint32_t address) const
{
    const Entry* entry = find(register_address(address));
    std::string name = entry ? entry->peripheral->register_name(register_address(address) - entry->base) : "";
    return name.empty() ? register_name(address) : name;
}

std::optional<std::uint32_t> Bus::peek(std::uint32_t address, unsigned size) const
{
    const std::uint32_t reg = register_address(address);
    const Entry* entry = find(reg);
    if (!entry) return std::nullopt;
    const auto word = entry->peripheral->peek(reg - entry->base);
    if (!word) return std::nullopt;
    if (in_bit_band(address)) return (*word >> alias_bit(address)) & 1;
    return (*word >> (8 * (address & 3))) & lane_mask(size);
}

void Bus::advance_all(SimTime now)
{
    for (Peripheral* peripheral : peripherals_) peripheral->advance(now);
}

// A gated block answers once its clock runs and it says it is ready; until
// then an access is a bus fault, as on the device.
bool Bus::block_ready(const Entry& entry, std::uint32_t address, SimTime now)
{
    if (!entry.gate || gates_.ready(*entry.gate, now)) return true;
    if (!gates_.clock_gate_on(*entry.gate)) {
        last_error_ = fmt::format("access to {} at 0x{:08X} while its clock is gated off",
                                  entry.peripheral->name(), address);
        return false;
    }
    last_error_ = fmt::format("access to {} (0x{:08X}) while {} is not ready yet: its clock runs, but bit {} "
                              "of {} still reads 0",
                              register_name(address), address, entry.peripheral->name(), entry.gate->bit,
                              gates_.ready_register_name(*entry.gate));
    return false;
}

// Why a block refused an access: the rule its guest log reported for it, if any.
std::string Bus::refusal(const Entry& entry, std::uint64_t reports_before, std::string_view what,
                         std::uint32_t address) const
{
    const GuestLog& log = entry.peripheral->log();
    if (log.reports() != reports_before) return log.last();
    return fmt::format("{} refused a {} of 0x{:08X}", entry.peripheral->name(), what, address);
}

// The private peripheral bus (the system space's first MiB) answers an
// unprivileged access with a bus error, but where its block lets one through
// (the architecture's exceptions: STIR with CCR.USERSETMPEND, ...).
bool Bus::privilege_allows(const Entry& entry, std::uint32_t address, bool write, const Context& context)
{
    if (context.privileged || address - architecture::kPrivatePeripheralBusBase >= architecture::kPrivatePeripheralBusSize) {
        return true;
    }
    if (entry.peripheral->unprivileged_allowed(address - entry.base, write)) return true;
    last_error_ = fmt::format("unprivileged {} of {} (0x{:08X}) on the private peripheral bus",
                              write ? "write" : "read", register_name(address), address);
    return false;
}

std::optional<std::uint32_t> Bus::read_word(std::uint32_t address, const Context& context)
{
    const Entry* entry = find(address);
    if (!entry) {
        last_error_ = fmt::format("no device at 0x{:08X}", address);
        return std::nullopt;
    }
    if (!privilege_allows(*entry, address, false, context)) return std::nullopt;
    if (!block_ready(*entry, address, context.now)) return std::nullopt;
    entry->peripheral->advance(context.now);
    const std::uint64_t reports = entry->peripheral->log().reports();
    auto value = entry->peripheral->read(address - entry->base, context.now);
    if (!value) last_error_ = refusal(*entry, reports, "read", address);
    return value;
}

bool Bus::write_word(std::uint32_t address, std::uint32_t value, std::uint32_t lanes, const Context& context)
{
    const Entry* entry = find(address);
    if (!entry) {
        last_error_ = fmt::format("no device at 0x{:08X}", address);
        return false;
    }
    if (!privilege_allows(*entry, address, true, context)) return false;
    if (!block_ready(*entry, address, context.now)) return false;
    entry->peripheral->advance(context.now);
    const std::uint64_t reports = entry->peripheral->log().reports();
    if (!entry->peripheral->write_lanes(address - entry->base, value, lanes, context.now)) {
        last_error_ = refusal(*entry, reports, "write", address);
        return false;
    }
    return true;
}

// An alias word whose register has no block: named by both addresses, as
// the program wrote the one and the bus looked for the other.
void Bus::name_hole_behind_alias(std::uint32_t alias, std::uint32_t reg)
{
    if (!find(reg)) last_error_ = fmt::format("no device at 0x{:08X} (through its bit-band alias 0x{:08X})", reg, alias);
}

std::optional<std::uint32_t> Bus::read(std::uint32_t address, unsigned size, const Context& context)
{
    access_pc_ = context.pc;
    const AccessInProgress access(*this, context.pc);
    if (in_bit_band(address)) {
        const std::uint32_t reg = alias_register(address);
        const unsigned bit = alias_bit(address);
        const auto word = read_word(reg, context);
        if (!word) {
            name_hole_behind_alias(address, reg);
            return std::nullopt;
        }
        const std::uint32_t value = (*word >> bit) & 1;
        record(context, reg, size, false, *word, true, static_cast<int>(bit));
        return value;
    }
    const std::uint32_t aligned = address & ~3u;
    const auto word = read_word(aligned, context);
    if (!word) return std::nullopt;
    const std::uint32_t value = (*word >> (8 * (address & 3))) & lane_mask(size);
    record(context, address, size, false, value, false, -1);
    return value;
}

std::optional<std::uint32_t> Bus::debug_read(std::uint32_t address, SimTime now)
{
    const std::uint32_t reg = register_address(address);
    const Entry* entry = find(reg);
    if (!entry) return std::nullopt;
    const GuestLog::Muted muted(entry->peripheral->log());
    if (!block_ready(*entry, reg, now)) return std::nullopt;
    entry->peripheral->advance(now);
    const auto word = entry->peripheral->debug_read(reg - entry->base, now);
    if (!word || !in_bit_band(address)) return word;
    return (*word >> alias_bit(address)) & 1;
}

bool Bus::write(std::uint32_t address, unsigned size, std::uint32_t value, const Context& context)
{
    const AccessInProgress access(*this, context.pc);
    if (in_bit_band(address)) {
        // One indivisible read-modify-write of the aliased register.
        const std::uint32_t reg = alias_register(address);
        const unsigned bit = alias_bit(address);
        const auto word = read_word(reg, context);
        if (!word) {
            name_hole_behind_alias(address, reg);
            return false;
        }
        const std::uint32_t updated = (value & 1) ? (*word | (1u << bit)) : (*word & ~(1u << bit));
        if (!write_word(reg, updated, 0xFFFFFFFF, context)) return false;
        record(context, reg, size, true, updated, true, static_cast<int>(bit));
        return true;
    }
    const std::uint32_t aligned = address & ~3u;
    // A narrow store drives only its byte lanes: the bus reads nothing first.
    const unsigned shift = 8 * (address & 3);
    if (!write_word(aligned, value << shift, lane_mask(size) << shift, context)) return false;
    record(context, address, size, true, value & lane_mask(size), false, -1);
    return true;
}

void Bus::record(const Context& context, std::uint32_t address, unsigned size, bool write,
                 std::uint32_t value, bool bit_band, int bit)
{
    if (!trace_on_ && !trace_sink_ && watches_.empty()) return;
    const RegisterAccess access{context.now, address, static_cast<std::uint8_t>(size), write,
                                value, context.pc, bit_band, static_cast<std::int8_t>(bit)};
    watches_.call(access);
    if (!trace_on_ && !trace_sink_) return;
    if (trace_filter_ && !trace_filter_(address)) return;
    if (trace_on_) trace_.push_back(access);
    if (trace_sink_) trace_sink_(access);
}

}  // namespace sim
