// Who called whom, and what each call cost: the calls a profile shows.
// Execution tells it every transfer of control (a branch taken, a call, a
// return) with the instruction count of the moment, in either way of
// counting; the exceptions tell it every entry and return of a handler. A
// call is a BL or BLX; it returns when control comes to the address after
// it (or to that of a call further down, which ends those above too). A
// handler is a root of its own: the calls it makes are its, and what it
// cost is not counted to the code it interrupted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

namespace sim {

struct ExceptionEvent;

class CallGraph {
public:
    // One call site calling one function.
    struct Edge {
        std::uint64_t calls = 0;
        std::uint64_t inclusive = 0;  // instructions, from the callee's first to its return
    };
    // (call site, callee's first instruction) -> the calls made there.
    using Edges = std::map<std::pair<std::uint32_t, std::uint32_t>, Edge>;

    // `read_halfword`: the code as the core sees it, to tell calls.
    explicit CallGraph(std::function<bool(std::uint32_t address, std::uint16_t& halfword)> read_halfword);

    // Control went from the instruction at `from` to `to` (not the next one)
    // with `instructions` counted up to `to`.
    void transfer(std::uint32_t from, std::uint32_t to, std::uint64_t instructions);
    void exception(const ExceptionEvent& event, std::uint64_t instructions);
    // A reset: the calls under way are forgotten (their counts start over).
    void reset();
    // The calls made, those still under way counted up to `instructions`.
    Edges edges(std::uint64_t instructions) const;

private:
    struct Frame {
        std::uint32_t call_site = 0;
        std::uint32_t callee = 0;
        std::uint32_t return_address = 0;
        std::uint64_t start = 0;     // instructions at its entry
        std::uint64_t excluded = 0;  // handlers' instructions at its entry
        bool handler = false;        // an exception's entry: no call, a root
    };
    // The length of the call at `address` (BL 4, BLX register 2), or 0.
    unsigned call_length(std::uint32_t address);
    std::uint64_t own_cost(const Frame& frame, std::uint64_t instructions) const;
    // Ends the frames down to and with `index`, at `instructions`.
    void end_frames(std::size_t index, std::uint64_t instructions);
    void enter_handler(std::uint32_t handler, std::uint64_t instructions);
    void leave_handler(std::uint64_t instructions);

    std::function<bool(std::uint32_t, std::uint16_t&)> read_halfword_;
    std::unordered_map<std::uint32_t, unsigned> call_lengths_;
    std::vector<Frame> frames_;
    std::uint64_t excluded_ = 0;  // instructions run in handlers, nested ones once
    Edges edges_;
};

}  // namespace sim
