// The shipped image's simulated minute, as one digest: every console byte with
// its times, every LED edge, the cycles, the instructions and the lowest stack
// pointer. The two counting modes give the same digest; a change to the core
// that keeps the image's behaviour keeps it too (the test prints it, so a
// before and an after can be set side by side).
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string_view>

#include <gtest/gtest.h>

#include "harness/harness.hpp"

namespace {

using namespace std::chrono_literals;

// FNV-1a over the values, each as its 8 bytes.
class Digest {
public:
    void add(std::uint64_t value)
    {
        for (int i = 0; i < 8; ++i) {
            hash_ = (hash_ ^ ((value >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

std::uint64_t minute_digest(const sim::MachineConfig& config)
{
    sim::Harness h(sim::Harness::default_image(), config);
    const sim::StopInfo stop = h.run_for(60s);
    EXPECT_EQ(stop.reason, sim::StopReason::TimeLimit) << stop.report();
    sim::Machine& m = h.machine();
    Digest digest;
    for (const sim::Uart::TxByte& byte : m.uart(0).transmitted()) {
        digest.add(byte.value);
        digest.add(static_cast<std::uint64_t>(byte.start.count()));
        digest.add(static_cast<std::uint64_t>(byte.end.count()));
    }
    for (const sim::GpioPort::PinEvent& event : m.gpio('N').events()) {
        digest.add(static_cast<std::uint64_t>(event.time.count()));
        digest.add(event.pin);
        digest.add(event.level);
    }
    digest.add(m.cycles());
    digest.add(m.instructions());
    digest.add(m.lowest_sp());
    return digest.value();
}

TEST(ShippedImageMinute, HasOneDigestInBothCountingModes)
{
    const std::uint64_t every = minute_digest({});
    const std::uint64_t fast = minute_digest({.fast_delay = true, .skip_polls = true});
    std::cout << "digest of the simulated minute: " << std::hex << every << '\n';
    EXPECT_EQ(every, fast);
}

}  // namespace
