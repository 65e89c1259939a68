#include "core/data_watchpoint_trace.hpp"

namespace sim {

namespace {
// NUMCOMP 4 in bits 31:28; no trace packets, no external match signals
// (NOTRCPKT, NOEXTTRIG read 0: the core has them, boardsim models neither).
constexpr std::uint32_t kCtrlReset = 0x40000000;
// The event enables (22:16), PCSAMPLENA, SYNCTAP, CYCTAP, POSTINIT,
// POSTPRESET and CYCCNTENA; NUMCOMP and the NO* bits are read-only.
constexpr std::uint32_t kCtrlWritable = 0x007F1FFF;
constexpr std::uint32_t kCtrlTraceEvents = 0x007F1000;
constexpr std::uint32_t kProfileCounterBits = 0xFF;
// The Cortex-M4 ignores at most 15 low address bits.
constexpr std::uint32_t kMaskWritable = 0xF;
// DATAVADDR1, DATAVADDR0, DATAVSIZE, DATAVMATCH, CYCMATCH, EMITRANGE, FUNCTION.
constexpr std::uint32_t kFunctionWritable = 0x000FFDAF;
constexpr std::uint32_t kFunctionField = 0xF;
constexpr std::uint32_t kFunctionValueMatch = 1u << 8;  // DATAVMATCH
constexpr std::uint32_t kFunctionCycleMatch = 1u << 7;  // CYCMATCH
constexpr std::uint32_t kFunctionPcMatch = 4;
constexpr std::uint32_t kFunctionRead = 5;
constexpr std::uint32_t kFunctionWrite = 6;
constexpr std::uint32_t kFunctionAccess = 7;
using Dwt = DataWatchpointTrace;
}  // namespace

#define DWT_COMPARATOR(n)                                                                                       \
    {.offset = Dwt::kComp0 + (n) * Dwt::kComparatorStride, .name = "DWT_COMP" #n,                               \
     .on_write = &Dwt::write_comparator},                                                                       \
        {.offset = Dwt::kMask0 + (n) * Dwt::kComparatorStride, .name = "DWT_MASK" #n, .writable = kMaskWritable, \
         .on_write = &Dwt::write_comparator},                                                                   \
        {.offset = Dwt::kFunction0 + (n) * Dwt::kComparatorStride, .name = "DWT_FUNCTION" #n,                   \
         .writable = kFunctionWritable, .on_read = &Dwt::read_function<n>,                                             \
         .on_write = &Dwt::write_function<n>, .on_debug_read = &Dwt::peek_function<n>}

const Register<Dwt> Dwt::kRegisters[] = {
    {.offset = kCtrl, .name = "DWT_CTRL", .reset = kCtrlReset, .writable = kCtrlWritable, .on_write = &Dwt::write_ctrl},
    {.offset = kCyccnt, .name = "DWT_CYCCNT", .on_read = &Dwt::read_cyccnt, .on_write = &Dwt::write_cyccnt},
    {.offset = kCpicnt, .name = "DWT_CPICNT", .writable = kProfileCounterBits},
    {.offset = kExccnt, .name = "DWT_EXCCNT", .writable = kProfileCounterBits},
    {.offset = kSleepcnt, .name = "DWT_SLEEPCNT", .writable = kProfileCounterBits},
    {.offset = kLsucnt, .name = "DWT_LSUCNT", .writable = kProfileCounterBits},
    {.offset = kFoldcnt, .name = "DWT_FOLDCNT", .writable = kProfileCounterBits},
    DWT_COMPARATOR(0),
    DWT_COMPARATOR(1),
    DWT_COMPARATOR(2),
    DWT_COMPARATOR(3),
};

#undef DWT_COMPARATOR

Dwt::DataWatchpointTrace() : RegisterModel(kRegisters) {}

void Dwt::on_reset()
{
    trace_enabled_ = false;
    counting_ = false;
    count_at_anchor_ = 0;
    anchor_cycles_ = 0;
    matched_ = 0;
    watches_changed.emit();
}

std::string Dwt::element_name(const Register<Dwt>& row, unsigned) const { return std::string(row.name); }

// ---- The cycle counter ---------------------------------------------------------------

std::uint32_t Dwt::cycle_count() const
{
    if (!counting_) return count_at_anchor_;
    return count_at_anchor_ + static_cast<std::uint32_t>(cycles_now() - anchor_cycles_);
}

void Dwt::anchor()
{
    count_at_anchor_ = cycle_count();
    anchor_cycles_ = cycles_now();
    counting_ = trace_enabled_ && (stored(kCtrl) & kCtrlCycleCounterEnable) != 0;
}

void Dwt::set_trace_enabled(bool on)
{
    if (on == trace_enabled_) return;
    trace_enabled_ = on;
    anchor();
    watches_changed.emit();
}

bool Dwt::write_ctrl(const RegisterWrite& write, SimTime)
{
    if (write.value & kCtrlTraceEvents) {
        log().unmodelled(name(), "DWT_CTRL: trace packets (event counters' overflow, PC sampling, exception "
                                 "trace) go nowhere: no trace port is modelled");
    }
    anchor();
    return true;
}

std::uint32_t Dwt::read_cyccnt(unsigned, SimTime) { return cycle_count(); }

bool Dwt::write_cyccnt(const RegisterWrite& write, SimTime)
{
    anchor();
    count_at_anchor_ = write.value;
    return true;
}

// ---- The comparators ----------------------------------------------------------------

std::uint32_t Dwt::comparator_word(std::uint32_t first, unsigned comparator) const
{
    return stored(first + comparator * kComparatorStride);
}

std::vector<Dwt::DataWatch> Dwt::data_watches() const
{
    std::vector<DataWatch> watches;
    if (!trace_enabled_) return watches;
    for (unsigned n = 0; n < kComparators; ++n) {
        const std::uint32_t function = comparator_word(kFunction0, n);
        if (function & (kFunctionValueMatch | kFunctionCycleMatch)) continue;
        const std::uint32_t kind = function & kFunctionField;
        if (kind < kFunctionRead) continue;
        const std::uint32_t length = 1u << comparator_word(kMask0, n);
        const std::uint32_t address = comparator_word(kComp0, n) & ~(length - 1);
        const WatchKind watch = kind == kFunctionRead    ? WatchKind::Read
                                : kind == kFunctionWrite ? WatchKind::Write
                                                         : WatchKind::Access;
        watches.push_back({n, address, length, watch});
    }
    return watches;
}

void Dwt::matched(unsigned comparator) { matched_ |= 1u << comparator; }

bool Dwt::write_comparator(const RegisterWrite&, SimTime)
{
    watches_changed.emit();
    return true;
}

void Dwt::note_unmodelled_function(unsigned comparator, std::uint32_t function)
{
    const std::uint32_t kind = function & kFunctionField;
    if (function & kFunctionCycleMatch) {
        log().unmodelled(name(), fmt::format("DWT_FUNCTION{}: a match on the cycle counter is not modelled", comparator));
    } else if (function & kFunctionValueMatch) {
        log().unmodelled(name(), fmt::format("DWT_FUNCTION{}: a match on a data value is not modelled", comparator));
    } else if (kind == kFunctionPcMatch) {
        log().unmodelled(name(), fmt::format("DWT_FUNCTION{}: a watchpoint on the PC is not modelled", comparator));
    } else if (kind != 0 && kind < kFunctionPcMatch) {
        log().unmodelled(name(), fmt::format("DWT_FUNCTION{}: trace packets go nowhere: no trace port is modelled",
                                             comparator));
    }
}

}  // namespace sim
