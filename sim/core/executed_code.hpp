// Which instructions of the image ran: the record execution keeps while
// coverage is asked for, and which coverage reports are made from.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// The halfwords of flash at which an instruction began that ran at least once.
class ExecutedCode {
public:
    ExecutedCode(std::uint32_t base, std::uint32_t size) : base_(base), ran_(size / 2) {}

    void mark(std::uint32_t address)
    {
        const std::uint32_t index = (address - base_) / 2;
        if (index < ran_.size()) ran_[index] = true;
    }
    // Whether any instruction in [begin, end) ran.
    bool any(std::uint32_t begin, std::uint32_t end) const;
    void merge(const ExecutedCode& other);
    void clear() { ran_.assign(ran_.size(), false); }

private:
    std::uint32_t base_;
    std::vector<bool> ran_;
};

}  // namespace sim
