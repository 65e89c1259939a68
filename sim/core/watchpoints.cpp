#include "core/watchpoints.hpp"

#include <algorithm>


namespace sim {

namespace {

bool sees(WatchKind kind, bool store)
{
    return kind == WatchKind::Access || (kind == WatchKind::Write) == store;
}

bool overlaps(std::uint32_t a, std::uint32_t a_length, std::uint32_t b, std::uint32_t b_length)
{
    return a - b < b_length || b - a < a_length;
}

}  // namespace

Watchpoints::Watchpoints(Cpu& cpu, Execution& execution, FastPaths& fast_paths, Bus& bus,
                         std::vector<MemoryRegion> regions)
    : cpu_(cpu), execution_(execution), fast_paths_(fast_paths), bus_(bus), regions_(std::move(regions))
{
}

Watchpoints::~Watchpoints() = default;

void Watchpoints::add(std::uint32_t address, std::uint32_t length, WatchKind kind)
{
    watches_.push_back({address, std::max<std::uint32_t>(length, 1), kind});
    watches_changed();
}

bool Watchpoints::remove(std::uint32_t address, std::uint32_t length, WatchKind kind)
{
    const auto match = std::find(watches_.begin(), watches_.end(), Watch{address, std::max<std::uint32_t>(length, 1), kind});
    if (match == watches_.end()) return false;
    watches_.erase(match);
    watches_changed();
    return true;
}

// The memory hook, and the hook on every instruction, live only while a
// watchpoint does; a poll loop is not skipped while its reads could be seen.
void Watchpoints::watches_changed()
{
    if (empty() && hook_) {
        cpu_.remove_hook(*hook_);
        hook_.reset();
    } else if (!empty() && !hook_) {
        hook_ = cpu_.add_memory_hook<Watchpoints, &Watchpoints::on_access>(*this);
    }
    execution_.set_every_instruction_hooked(!empty());
    const auto reads = [](const auto& w) { return w.kind != WatchKind::Write; };
    fast_paths_.set_reads_watched(std::any_of(watches_.begin(), watches_.end(), reads) ||
                                  std::any_of(program_watches_.begin(), program_watches_.end(), reads));
}

void Watchpoints::set_program_watches(std::vector<ProgramWatch> watches, std::function<bool(unsigned)> hit)
{
    const bool was_empty = program_watches_.empty();
    program_watches_ = std::move(watches);
    program_hit_ = std::move(hit);
    if (!was_empty || !program_watches_.empty()) watches_changed();
}

std::optional<WatchHit> Watchpoints::take_hit() { return std::exchange(hit_, std::nullopt); }

std::optional<std::uint32_t> Watchpoints::old_value(std::uint32_t address, unsigned size) const
{
    // Registers are looked at without a read's side effects.
    for (const MemoryRegion& region : regions_) {
        if (!region.contains(address)) continue;
        if (!region.is_memory()) return bus_.peek(address, size);
        std::uint32_t value = 0;
        if (!cpu_.read(address, &value, std::min(size, 4u))) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// The engine calls this before the access is made; the run stops before the
// next instruction, after this one has made all its accesses.
void Watchpoints::on_access(bool store, std::uint32_t address, unsigned size, std::uint32_t value)
{
    if (hit_) return;
    const auto watched = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
        return sees(w.kind, store) && overlaps(address, size, w.address, w.length);
    });
    if (watched != watches_.end() || program_watch_stops(store, address, size)) stop_at(store, address, size, value);
}

// Whether one of the program's watchpoints matches and the program does not
// take it itself, so that the run stops.
bool Watchpoints::program_watch_stops(bool store, std::uint32_t address, unsigned size)
{
    bool stops = false;
    for (const ProgramWatch& w : program_watches_) {
        if (sees(w.kind, store) && overlaps(address, size, w.address, w.length) && !program_hit_(w.comparator))
            stops = true;
    }
    return stops;
}

void Watchpoints::stop_at(bool store, std::uint32_t address, unsigned size, std::uint32_t value)
{
    WatchHit hit{address, size, store ? WatchKind::Write : WatchKind::Read, std::nullopt, std::nullopt};
    if (store) {
        hit.old_value = old_value(address, size);
        hit.new_value = size >= 4 ? value : value & ((1u << (8 * size)) - 1);
    }
    hit_ = hit;
    execution_.set_cause(Execution::Cause::Watchpoint);
}

}  // namespace sim
