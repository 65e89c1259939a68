// Coverage of the firmware: which of its instructions ran, and the lcov
// tracefile of the source lines and functions that shows it (genhtml, from
// Debian's lcov, renders it as pages).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coverage/line_table.hpp"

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

// The tracefile: one record per source file, with its functions (hit when
// their first instruction ran) and its lines (hit when any instruction of
// theirs ran). Counts are 1 for what ran, 0 for what did not.
std::string lcov_tracefile(const LineTable& lines, const ExecutedCode& executed, std::string_view test_name);

}  // namespace sim
