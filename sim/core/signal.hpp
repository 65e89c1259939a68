// A change one part of the board announces and others follow: a model
// publishes (a new system clock, a configuration error) and the board wires
// each follower once, so the same path serves every way the change is made.
#pragma once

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

}  // namespace sim
