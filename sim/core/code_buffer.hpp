#pragma once
// The engine's buffer of translated code, watched from outside.
//
// The engine translates into one buffer of about a gigabyte and never frees a
// translation until the buffer is full. When it fills in the middle of a run,
// the engine empties it and then links the block it has just left (zeroed by
// the emptying) to the new one: a crash inside the engine. A long debugging
// session reaches that point (every change between stepping and running
// translates the code again), so the buffer is emptied between runs, where no
// block is in flight, once it is three quarters full.
//
// The buffer is found as the executable mapping the engine made while it was
// opened; how full it is shows in its pages: the engine fills it from the
// start and zeroes all of it when it empties it.
#include <cstddef>
#include <cstdint>
#include <set>

namespace sim {

class CodeBuffer {
public:
    // The process's executable mappings now, to be compared after the engine opened.
    static std::set<std::uintptr_t> executable_mappings();

    // Finds the engine's buffer: the large executable mapping not in `before`.
    void find(const std::set<std::uintptr_t>& before);
    bool found() const { return size_ > 0; }
    std::size_t size() const { return size_; }

    // The part of the buffer past which filling counts as nearly full
    // (three quarters unless a test wants less).
    void set_limit(std::size_t bytes) { limit_ = bytes; }
    bool nearly_full() const;
    // After the engine emptied the buffer: hands its zeroed pages back to the
    // system, so that the emptying does not leave the process a gigabyte larger.
    void release_unused();

private:
    std::uintptr_t begin_ = 0;
    std::size_t size_ = 0;
    std::size_t limit_ = 0;
};

}  // namespace sim
