// ROM calls: the entries of the on-chip ROM's function table that the
// firmware may call, found in the ROM stand-in's table, and the log of every
// call made to them with its arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cpu.hpp"
#include "core/memory_layout.hpp"
#include "core/time_base.hpp"
#include "core/trace.hpp"
#include "loader/image.hpp"

namespace sim {

class RomCalls {
public:
    // `layout`: where the ROM and its table of function groups lie.
    RomCalls(Cpu& cpu, TimeBase& time, const MemoryLayout& layout);

    // Reads the group and entry pointers of the table in the loaded ROM;
    // entries that lead to the ROM's fault stub are not callable.
    void find_entries(const Image& rom);
    bool is_entry(std::uint32_t address) const { return entries_.contains(address); }
    std::vector<std::uint32_t> entry_addresses() const;
    // "ROM entry Timer 3 is not provided" for the stub of an entry the
    // stand-in does not offer (its table leads each to a stub of its own).
    std::optional<std::string> unprovided_entry(std::uint32_t pc) const;
    // Execution reached `address`, coming from `previous_pc`: a call into the
    // ROM comes from outside it; a ROM function that loops back to its own
    // first instruction is not called again.
    void on_entry(std::uint32_t address, std::uint32_t previous_pc);

    const std::vector<RomCall>& calls() const { return calls_; }
    void clear() { calls_.clear(); }
    // Called for every call as it is made.
    void set_sink(std::function<void(const RomCall&)> sink) { sink_ = std::move(sink); }

private:
    // The ROM entries the firmware may call.
    struct KnownEntry {
        unsigned group;
        unsigned entry;
        std::string_view name;
        unsigned arguments;
    };
    static const KnownEntry kKnownEntries[];
    // Calls kept in memory; a sink still sees every one.
    static constexpr std::size_t kLogLimit = 200'000;

    void log(const KnownEntry& entry);

    Cpu& cpu_;
    MemoryLayout layout_;
    TimeBase& time_;
    std::unordered_map<std::uint32_t, KnownEntry> entries_;
    std::optional<std::uint32_t> unprovided_;
    std::vector<RomCall> calls_;
    std::function<void(const RomCall&)> sink_;
};

}  // namespace sim
