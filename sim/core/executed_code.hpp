// What ran of the image and the ROM stand-in: how often each instruction
// ran, and how often each passed control elsewhere than to the instruction
// after it (a branch taken, a call, a return). Execution keeps it while
// coverage or a profile is asked for, counting where it counts instructions,
// so that both ways of counting give the same figures; coverage reports and
// profiles are made from it.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class ExecutedCode {
public:
    struct Range {
        std::uint32_t base;
        std::uint32_t size;
    };
    explicit ExecutedCode(std::vector<Range> ranges);

    // The instruction at `address` ran `times` times more.
    void ran(std::uint32_t address, std::uint64_t times = 1)
    {
        if (std::uint64_t* slot = runs_slot(address)) {
            *slot += times;
            if (times == 1) follow(address);
        }
    }
    // It passed control elsewhere `times` times more.
    void jumped(std::uint32_t address, std::uint64_t times = 1)
    {
        if (std::uint64_t* slot = jumps_slot(address)) {
            *slot += times;
            if (times == 1) follow(address | kJumpTag);
        }
    }
    std::uint64_t runs(std::uint32_t address) const;
    // Every instruction that ran, in address order within each range.
    template <class Visit>
    void for_each_run(Visit&& visit) const
    {
        for (const Counts& counts : counts_) {
            for (std::size_t i = 0; i < counts.runs.size(); ++i) {
                if (counts.runs[i]) visit(static_cast<std::uint32_t>(counts.range.base + 2 * i), counts.runs[i]);
            }
        }
    }
    std::uint64_t jumps(std::uint32_t address) const;
    // Whether any instruction in [begin, end) ran; the most any ran.
    bool any(std::uint32_t begin, std::uint32_t end) const { return most(begin, end) > 0; }
    std::uint64_t most(std::uint32_t begin, std::uint32_t end) const;

    // The trail: what was counted one at a time since it was last restarted,
    // for a loop counted without being run. repeat_trail() counts the trail
    // `times` times more, if it holds `instructions` instructions and nothing
    // was lost from it; false (and nothing counted) otherwise.
    void restart_trail()
    {
        trail_.clear();
        trail_lost_ = false;
    }
    bool repeat_trail(std::uint64_t times, std::uint64_t instructions);

private:
    static constexpr std::uint32_t kJumpTag = 1;  // instructions lie at even addresses
    static constexpr std::size_t kMostTrail = 256;
    struct Counts {
        Range range;
        std::vector<std::uint64_t> runs;   // per halfword
        std::vector<std::uint64_t> jumps;  // per halfword
    };
    std::uint64_t* runs_slot(std::uint32_t address);
    std::uint64_t* jumps_slot(std::uint32_t address);
    const Counts* counts_of(std::uint32_t address) const;
    Counts* counts_of(std::uint32_t address);
    void follow(std::uint32_t entry)
    {
        if (trail_.size() < kMostTrail) trail_.push_back(entry);
        else trail_lost_ = true;
    }

    std::vector<Counts> counts_;
    std::vector<std::uint32_t> trail_;
    bool trail_lost_ = false;
};

}  // namespace sim
