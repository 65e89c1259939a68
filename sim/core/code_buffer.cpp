#include "core/code_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace sim {

namespace {

// Smaller executable mappings are the program's own code and libraries.
constexpr std::size_t kLeastBufferSize = 64u << 20;
// The engine's first translations (its prologue and the code just after an
// emptying) sit at the buffer's start; the rest is handed back.
constexpr std::size_t kKeptAtStart = 16u << 20;

struct Mapping {
    std::uintptr_t begin = 0, end = 0;
};

template <class Fn>
void each_executable_mapping(Fn fn)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        const std::size_t dash = range.find('-');
        if (dash == std::string::npos || permissions.size() < 3 || permissions[2] != 'x') continue;
        Mapping m;
        m.begin = std::stoull(range.substr(0, dash), nullptr, 16);
        m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        fn(m);
    }
}

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

std::set<std::uintptr_t> CodeBuffer::executable_mappings()
{
    std::set<std::uintptr_t> begins;
    each_executable_mapping([&](const Mapping& m) { begins.insert(m.begin); });
    return begins;
}

void CodeBuffer::find(const std::set<std::uintptr_t>& before)
{
    int candidates = 0;
    each_executable_mapping([&](const Mapping& m) {
        if (before.contains(m.begin) || m.end - m.begin < kLeastBufferSize) return;
        begin_ = m.begin;
        size_ = m.end - m.begin;
        ++candidates;
    });
    // Another engine opened at the same time leaves it unclear which is ours:
    // no watch then, rather than a wrong one.
    if (candidates != 1) begin_ = size_ = 0;
    if (limit_ == 0) limit_ = size_ / 4 * 3;
}

bool CodeBuffer::nearly_full() const
{
    if (!found()) return false;
    const std::size_t page = page_size();
    const auto* probe = reinterpret_cast<const unsigned char*>(begin_ + std::min(limit_, size_ - page) / page * page);
    // Asked before every run: all bytes are 0 when the first is and each equals the next.
    return probe[0] != 0 || std::memcmp(probe, probe + 1, page - 1) != 0;
}

void CodeBuffer::release_unused()
{
    if (!found() || size_ <= kKeptAtStart) return;
    madvise(reinterpret_cast<void*>(begin_ + kKeptAtStart), size_ - kKeptAtStart, MADV_DONTNEED);
}

}  // namespace sim
