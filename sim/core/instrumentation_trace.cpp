#include "core/instrumentation_trace.hpp"

#include <bit>

namespace sim {

namespace {
using Itm = InstrumentationTrace;
constexpr std::uint32_t kStimulusFifoReady = 1u << 0;
// ITMENA, TSENA, SYNCENA, TXENA, SWOENA, TSPrescale, GTSFREQ, TraceBusID;
// BUSY (bit 23) reads 0: nothing waits to leave.
constexpr std::uint32_t kTcrWritable = 0x007F0F1F;
constexpr std::uint32_t kTcrUnmodelled = 0x0000001E;
// LSR: the lock is implemented (SLI), set while locked (SLK); 8-bit access only is not told.
constexpr std::uint32_t kLsrImplemented = 1u << 0;
constexpr std::uint32_t kLsrLocked = 1u << 1;
// The CoreSight identification of the Cortex-M4's ITM.
constexpr std::uint32_t kPid4 = 0x04, kPid0 = 0x01, kPid1 = 0xB0, kPid2 = 0x3B, kPid3 = 0x00;
constexpr std::uint32_t kCid0 = 0x0D, kCid1 = 0xE0, kCid2 = 0x05, kCid3 = 0xB1;
}  // namespace

const Register<Itm> Itm::kRegisters[] = {
    {.offset = kStim0, .name = "ITM_STIM", .writable = 0, .on_read = &Itm::read_stimulus, .count = kPorts},
    {.offset = kTer, .name = "ITM_TER"},
    {.offset = kTpr, .name = "ITM_TPR", .writable = 0xF},
    {.offset = kTcr, .name = "ITM_TCR", .writable = kTcrWritable, .on_write = &Itm::write_control},
    {.offset = kLar, .name = "ITM_LAR", .access = Access::WriteOnly, .on_write = &Itm::write_lock},
    {.offset = kLsr, .name = "ITM_LSR", .access = Access::ReadOnly, .on_read = &Itm::read_lock_status},
    {.offset = 0xFD0, .name = "ITM_PID4", .reset = kPid4, .access = Access::ReadOnly},
    {.offset = 0xFE0, .name = "ITM_PID0", .reset = kPid0, .access = Access::ReadOnly},
    {.offset = 0xFE4, .name = "ITM_PID1", .reset = kPid1, .access = Access::ReadOnly},
    {.offset = 0xFE8, .name = "ITM_PID2", .reset = kPid2, .access = Access::ReadOnly},
    {.offset = 0xFEC, .name = "ITM_PID3", .reset = kPid3, .access = Access::ReadOnly},
    {.offset = 0xFF0, .name = "ITM_CID0", .reset = kCid0, .access = Access::ReadOnly},
    {.offset = 0xFF4, .name = "ITM_CID1", .reset = kCid1, .access = Access::ReadOnly},
    {.offset = 0xFF8, .name = "ITM_CID2", .reset = kCid2, .access = Access::ReadOnly},
    {.offset = 0xFFC, .name = "ITM_CID3", .reset = kCid3, .access = Access::ReadOnly},
};

Itm::InstrumentationTrace() : RegisterModel(kRegisters) {}

void Itm::on_reset()
{
    trace_enabled_ = false;
    unlocked_ = false;
    for (std::string& bytes : received_) bytes.clear();
}

std::string Itm::element_name(const Register<Itm>& row, unsigned index) const
{
    if (row.count == 1) return std::string(row.name);
    return fmt::format("{}{}", row.name, index);
}

bool Itm::locked_register(std::uint32_t offset) { return offset == kTer || offset == kTpr || offset == kTcr; }

bool Itm::port_enabled(unsigned port) const
{
    return trace_enabled_ && (stored(kTcr) & kTcrEnable) && ((stored(kTer) >> port) & 1u);
}

// A stimulus write is a packet of the store's size: its bytes are the lanes
// it drove, whatever the address within the port's word.
bool Itm::write_lanes(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now)
{
    if (locked_register(offset) && !unlocked_) {
        return !log().misuse(name(), fmt::format("write to {} while the ITM is locked (ITM_LAR takes 0xC5ACCE55 "
                                                 "first); the write is dropped", register_name(offset)));
    }
    if (offset >= kStim0 + 4 * kPorts) return RegisterModel::write_lanes(offset, value, lanes, now);
    advance(now);
    if (offset % 4 != 0) return false;
    stimulate((offset - kStim0) / 4, value, lanes);
    return true;
}

void Itm::stimulate(unsigned port, std::uint32_t value, std::uint32_t lanes)
{
    if (!port_enabled(port)) return;
    std::string bytes;
    for (unsigned lane = 0; lane < 4; ++lane) {
        if ((lanes >> (8 * lane)) & 0xFF) bytes.push_back(static_cast<char>(value >> (8 * lane)));
    }
    received_[port] += bytes;
    bytes_received.emit(port, bytes);
}

std::uint32_t Itm::read_stimulus(unsigned, SimTime) { return (stored(kTcr) & kTcrEnable) ? kStimulusFifoReady : 0; }

std::uint32_t Itm::read_lock_status(unsigned, SimTime) { return kLsrImplemented | (unlocked_ ? 0 : kLsrLocked); }

// The key unlocks the control registers; any other value locks them again.
bool Itm::write_lock(const RegisterWrite& write, SimTime)
{
    unlocked_ = write.written == kLockKey;
    return true;
}

bool Itm::write_control(const RegisterWrite& write, SimTime)
{
    if (write.value & kTcrUnmodelled) {
        log().unmodelled(name(), "ITM_TCR: timestamps, synchronisation packets and the trace port are not "
                                 "modelled; the stimulus ports' bytes are passed on as they are");
    }
    return true;
}

}  // namespace sim
