// An access to an address where the board has nothing - a hole between
// blocks, past the last one, past the end of SRAM, a region with no memory,
// or a bit-band alias of a hole - is a bus fault that names the address: "no
// device at 0x...", the same whichever way instructions are counted. A load
// is precise (BFAR); a store to a hole among the peripheral blocks goes
// through the write buffer and is imprecise (no BFAR), though the stop report
// still names the store. Where the engine has nothing mapped at all it cannot
// complete the store, which stays precise.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tiny_image.hpp"

namespace sim {
namespace {

constexpr std::uint32_t kCfsr = 0xE000ED28;
constexpr std::uint32_t kBfar = 0xE000ED38;
constexpr std::uint32_t kPreciseWithAddress = (1u << 9) | (1u << 15);  // PRECISERR, BFARVALID
constexpr std::uint32_t kImprecise = 1u << 10;                          // IMPRECISERR
constexpr std::uint32_t kAccessPc = TinyImage::kCode + 2;

// ldr r0, [pc, #4]; then the access with r0 as the address; b .; nop; .word address
std::vector<std::uint16_t> accessing(std::uint32_t address, std::uint16_t access)
{
    return {0x4801, access, kBranchToSelf, kNop, static_cast<std::uint16_t>(address),
            static_cast<std::uint16_t>(address >> 16)};
}

constexpr std::uint16_t kLoad = 0x6801;   // ldr r1, [r0]
constexpr std::uint16_t kStore = 0x6001;  // str r1, [r0]

struct Hole {
    const char* where;
    std::uint32_t address;
    const char* load_detail;
    const char* store_detail;
    bool store_buffered;
};

const Hole kHoles[] = {
    {"between two blocks", 0x40002000, "read: no device at 0x40002000", "write: no device at 0x40002000", true},
    {"past the last block", 0x44100000, "read: no device at 0x44100000", "write: no device at 0x44100000", false},
    {"past the end of SRAM", 0x20040000, "read: no device at 0x20040000", "write: no device at 0x20040000", false},
    {"in the external RAM region", 0x60000000, "read: no device at 0x60000000", "write: no device at 0x60000000",
     false},
    {"behind a bit-band alias", 0x42040000, "read: no device at 0x40002000 (through its bit-band alias 0x42040000)",
     "write: no device at 0x40002000 (through its bit-band alias 0x42040000)", true},
};

TEST(NoDevice, AnAccessWhereTheBoardHasNothingIsABusFaultNamingTheAddress)
{
    for (const Hole& hole : kHoles) {
        for (const auto& [access, detail] : {std::pair{kLoad, hole.load_detail}, std::pair{kStore, hole.store_detail}}) {
            SCOPED_TRACE(std::string(hole.where) + ": " + detail);
            const bool imprecise = access == kStore && hole.store_buffered;
            std::optional<StopInfo> first;
            for (const bool fast : {false, true}) {
                auto m = TinyImage(accessing(hole.address, access)).machine(MachineConfig{.fast_delay = fast, .skip_polls = fast});
                Machine::RunLimits limits;
                limits.max_time = std::chrono::milliseconds(1);
                const StopInfo stop = m->run(limits);
                ASSERT_EQ(stop.reason, StopReason::StuckInHandler) << stop.report();
                ASSERT_TRUE(stop.fault.has_value()) << stop.report();
                EXPECT_EQ(stop.fault->kind, "bus fault");
                EXPECT_EQ(stop.fault->detail, detail);
                EXPECT_EQ(stop.fault->pc, kAccessPc);
                EXPECT_EQ(m->bus_read(kCfsr), imprecise ? kImprecise : kPreciseWithAddress);
                EXPECT_EQ(m->bus_read(kBfar), imprecise ? 0 : hole.address);
                if (first) {
                    EXPECT_EQ(stop.cycles, first->cycles);
                    EXPECT_EQ(stop.time, first->time);
                }
                first = stop;
            }
        }
    }
}

}  // namespace
}  // namespace sim
