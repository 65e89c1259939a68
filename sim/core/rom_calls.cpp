#include "core/rom_calls.hpp"

#include <array>

#include <fmt/format.h>

namespace sim {

namespace {
constexpr std::uint32_t kThumbBit = 1;

// The ROM's function groups, by their index in its table.
constexpr std::array<std::string_view, 16> kGroupNames = {
    "Version", "UART",     "SSI",      "I2C",    "GPIO",   "ADC",       "Comparator", "Flash",
    "PWM",     "QEI",      "SysTick",  "Timer",  "Watchdog", "SysCtl", "Interrupt",  "Ethernet",
};
constexpr unsigned kEntriesPerGroup = 32;
constexpr std::uint32_t kStubBytes = 2;  // one undefined instruction per entry the stand-in lacks
}  // namespace

const RomCalls::KnownEntry RomCalls::kKnownEntries[] = {
    {13, 4, "SysCtlPeripheralPresent", 1},
    {13, 6, "SysCtlPeripheralPowerUp", 1},
    {4, 26, "GPIOPinConfigure", 1},
    {4, 21, "GPIOPinTypeUART", 2},
    {1, 5, "UARTConfigSetExpClk", 4},
    {1, 7, "UARTEnable", 1},
    {1, 0, "UARTCharPut", 2},
    {1, 1, "UARTCharGet", 1},
    {1, 2, "UARTCharGetNonBlocking", 1},
};

RomCalls::RomCalls(Cpu& cpu, TimeBase& time, const MemoryLayout& layout) : cpu_(cpu), layout_(layout), time_(time) {}

void RomCalls::find_entries(const Image& rom)
{
    entries_.clear();
    unprovided_ = rom.find("RomUnprovided");
    const auto fault = rom.find("RomFault");
    for (const KnownEntry& known : kKnownEntries) {
        std::uint32_t group = 0;
        std::uint32_t entry = 0;
        cpu_.read(layout_.rom_table + 4 * known.group, &group, 4);
        cpu_.read(group + 4 * known.entry, &entry, 4);
        entry &= ~kThumbBit;
        if (entry == 0 || (fault && entry == *fault)) continue;
        entries_.emplace(entry, known);
    }
}

std::optional<std::string> RomCalls::unprovided_entry(std::uint32_t pc) const
{
    if (!unprovided_ || pc < *unprovided_) return std::nullopt;
    const std::uint32_t stub = (pc - *unprovided_) / kStubBytes;
    if (stub >= kGroupNames.size() * kEntriesPerGroup) return std::nullopt;
    return fmt::format("ROM entry {} {} is not provided", kGroupNames[stub / kEntriesPerGroup],
                       stub % kEntriesPerGroup);
}

std::vector<std::uint32_t> RomCalls::entry_addresses() const
{
    std::vector<std::uint32_t> addresses;
    for (const auto& [address, known] : entries_) addresses.push_back(address);
    return addresses;
}

void RomCalls::on_entry(std::uint32_t address, std::uint32_t previous_pc)
{
    const auto known = entries_.find(address);
    if (known == entries_.end() || layout_.rom.contains(previous_pc)) return;
    log(known->second);
}

void RomCalls::log(const KnownEntry& known)
{
    if (calls_.size() >= kLogLimit && !sink_) return;
    // The arguments and the return address in one look at the registers.
    constexpr Reg kRegs[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::LR};
    std::array<std::uint32_t, std::size(kRegs)> values{};
    cpu_.read_regs(kRegs, values);
    RomCall call{time_.now(), known.group, known.entry, known.name, {}, values[4] & ~kThumbBit};
    for (unsigned i = 0; i < known.arguments; ++i) call.args.push_back(values[i]);
    if (sink_) sink_(call);
    if (calls_.size() < kLogLimit) calls_.push_back(std::move(call));
}

}  // namespace sim
