#include "core/call_graph.hpp"

#include "core/exceptions.hpp"

namespace sim {

CallGraph::CallGraph(std::function<bool(std::uint32_t, std::uint16_t&)> read_halfword)
    : read_halfword_(std::move(read_halfword))
{
}

unsigned CallGraph::call_length(std::uint32_t address)
{
    const auto known = call_lengths_.find(address);
    if (known != call_lengths_.end()) return known->second;
    std::uint16_t first = 0, second = 0;
    unsigned length = 0;
    if (read_halfword_(address, first)) {
        if ((first & 0xFF87) == 0x4780) length = 2;  // BLX register
        else if ((first & 0xF800) == 0xF000 && read_halfword_(address + 2, second) && (second & 0xD000) == 0xD000)
            length = 4;  // BL
    }
    return call_lengths_[address] = length;
}

std::uint64_t CallGraph::own_cost(const Frame& frame, std::uint64_t instructions) const
{
    return instructions - frame.start - (excluded_ - frame.excluded);
}

void CallGraph::transfer(std::uint32_t from, std::uint32_t to, std::uint64_t instructions)
{
    // A return: to the address after a call under way in this handler (or thread).
    for (std::size_t i = frames_.size(); i-- > 0 && !frames_[i].handler;) {
        if (frames_[i].return_address == to) {
            end_frames(i, instructions);
            break;
        }
    }
    if (const unsigned length = call_length(from)) {
        frames_.push_back({from, to, from + length, instructions, excluded_, false});
    }
}

void CallGraph::end_frames(std::size_t index, std::uint64_t instructions)
{
    while (frames_.size() > index) {
        const Frame& frame = frames_.back();
        Edge& edge = edges_[{frame.call_site, frame.callee}];
        edge.calls++;
        edge.inclusive += own_cost(frame, instructions);
        frames_.pop_back();
    }
}

void CallGraph::enter_handler(std::uint32_t handler, std::uint64_t instructions)
{
    frames_.push_back({0, handler, 0, instructions, excluded_, true});
}

// The calls the handler left open end with it; what it ran, less the
// handlers nested in it (counted already), is excluded from what it interrupted.
void CallGraph::leave_handler(std::uint64_t instructions)
{
    std::size_t index = frames_.size();
    while (index > 0 && !frames_[index - 1].handler) --index;
    if (index == 0) return;
    end_frames(index, instructions);
    excluded_ += own_cost(frames_.back(), instructions);
    frames_.pop_back();
}

void CallGraph::exception(const ExceptionEvent& event, std::uint64_t instructions)
{
    using Kind = ExceptionEvent::Kind;
    switch (event.kind) {
    case Kind::Entry: return enter_handler(event.pc, instructions);
    case Kind::LateArrival:  // the frame stacked goes to the later, higher one
    case Kind::TailChain:
        leave_handler(instructions);
        return enter_handler(event.pc, instructions);
    case Kind::Return: return leave_handler(instructions);
    }
}

void CallGraph::reset()
{
    frames_.clear();
    excluded_ = 0;
}

CallGraph::Edges CallGraph::edges(std::uint64_t instructions) const
{
    Edges edges = edges_;
    for (const Frame& frame : frames_) {
        if (frame.handler) continue;
        Edge& edge = edges[{frame.call_site, frame.callee}];
        edge.calls++;
        edge.inclusive += own_cost(frame, instructions);
    }
    return edges;
}

}  // namespace sim
