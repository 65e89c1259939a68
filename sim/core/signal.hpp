// A change one part of the board announces and others follow: a model
// publishes (a new system clock, a configuration error) and the board wires
// each follower once, so the same path serves every way the change is made.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace sim {

template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    void connect(Slot slot) { slots_.push_back(std::move(slot)); }
    void disconnect_all() { slots_.clear(); }
    void emit(const Args&... args) const
    {
        for (const Slot& slot : slots_) slot(args...);
    }

private:
    std::vector<Slot> slots_;
};

// Followers that come and go: each is removed again by the id it was added
// under, e.g. by an object that follows the machine for as long as it lives.
template <class Result, class... Args>
class Followers {
public:
    using Id = std::uint64_t;
    using Slot = std::function<Result(Args...)>;

    Id add(Slot slot)
    {
        slots_.emplace_back(next_id_, std::move(slot));
        return next_id_++;
    }
    void remove(Id id)
    {
        std::erase_if(slots_, [id](const auto& entry) { return entry.first == id; });
    }
    bool empty() const { return slots_.empty(); }
    // Calls each in the order they were added; `take` is given each result.
    template <class Take>
    void collect(Take&& take, const Args&... args) const
    {
        for (const auto& [id, slot] : slots_) take(slot(args...));
    }
    void call(const Args&... args) const
    {
        for (const auto& [id, slot] : slots_) slot(args...);
    }

private:
    std::vector<std::pair<Id, Slot>> slots_;
    Id next_id_ = 1;
};

}  // namespace sim
