// What the core records as the program runs: register accesses (the trace)
// and calls into the ROM (the ROM log).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include "core/sim_time.hpp"

namespace sim {

struct RegisterAccess {
    SimTime time;
    std::uint32_t address;  // the register's address (bit-band accesses are resolved)
    std::uint8_t size;      // bytes
    bool write;
    std::uint32_t value;    // the value read or written (whole register for bit-band)
    std::uint32_t pc;
    bool bit_band;          // made through the bit-band alias
    std::int8_t bit;        // the aliased bit for bit-band accesses, else -1
};

// The arguments of a ROM call, kept in the record itself: the ROM's entries
// take theirs in r0-r3, so a call is logged without touching the heap.
class RomCallArgs {
public:
    static constexpr std::size_t kMax = 4;
    using value_type = std::uint32_t;
    using const_iterator = const std::uint32_t*;
    using iterator = const_iterator;

    void push_back(std::uint32_t value)
    {
        if (size_ == kMax) throw std::length_error("a ROM call has at most four register arguments");
        values_[size_++] = value;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return values_.data(); }
    const_iterator end() const { return values_.data() + size_; }
    std::uint32_t operator[](std::size_t i) const { return values_[i]; }
    std::uint32_t at(std::size_t i) const
    {
        if (i >= size_) throw std::out_of_range("no such ROM call argument");
        return values_[i];
    }
    bool operator==(std::span<const std::uint32_t> other) const
    {
        return std::equal(begin(), end(), other.begin(), other.end());
    }
    bool operator==(const RomCallArgs& other) const { return *this == std::span(other.begin(), other.end()); }

private:
    std::array<std::uint32_t, kMax> values_{};
    std::size_t size_ = 0;
};

struct RomCall {
    SimTime time;
    unsigned group;
    unsigned entry;
    std::string_view name;   // the ROM function's name
    RomCallArgs args;        // as many as the entry takes
    std::uint32_t return_address;
};

}  // namespace sim
