// The data watchpoint and trace unit at 0xE0001000 (ARMv7-M C1.8): the cycle
// counter, the profiling counters and four comparators.
//
// CYCCNT counts the cycles of the core's time base while DEMCR.TRCENA and
// DWT_CTRL.CYCCNTENA are both set. It is worked out from the time base when
// read (the count at the last change of either bit, or of a write to it,
// plus the cycles since), so counting costs nothing and reads the same in
// either way of counting instructions. The profiling counters (CPICNT,
// EXCCNT, SLEEPCNT, LSUCNT, FOLDCNT) keep what is written to them but count
// nothing: the timing model does not tell the extra cycles of an instruction,
// an exception or a sleep apart from its base cycle.
//
// A comparator whose DWT_FUNCTION is 5, 6 or 7 is a data watchpoint on reads,
// writes or both of the bytes its DWT_COMP names, DWT_MASK low bits ignored;
// the core watches them (data_watches) and reports a match back (matched),
// which sets MATCHED until DWT_FUNCTION is read. Trace output, PC and value
// matches and the cycle match are not modelled (noted in the guest log).
#pragma once

#include <cstdint>
#include <vector>

#include "core/register_table.hpp"
#include "core/signal.hpp"
#include "core/stop.hpp"
#include "core/time_base.hpp"

namespace sim {

class DataWatchpointTrace final : public RegisterModel<DataWatchpointTrace> {
public:
    static constexpr std::uint32_t kBase = 0xE0001000;
    static constexpr unsigned kComparators = 4;
    static constexpr std::uint32_t kCtrl = 0x000;
    static constexpr std::uint32_t kCyccnt = 0x004;
    static constexpr std::uint32_t kCpicnt = 0x008;
    static constexpr std::uint32_t kExccnt = 0x00C;
    static constexpr std::uint32_t kSleepcnt = 0x010;
    static constexpr std::uint32_t kLsucnt = 0x014;
    static constexpr std::uint32_t kFoldcnt = 0x018;
    static constexpr std::uint32_t kComp0 = 0x020;
    static constexpr std::uint32_t kMask0 = 0x024;
    static constexpr std::uint32_t kFunction0 = 0x028;
    static constexpr std::uint32_t kComparatorStride = 0x10;
    static constexpr std::uint32_t kCtrlCycleCounterEnable = 1u << 0;  // CYCCNTENA
    static constexpr std::uint32_t kFunctionMatched = 1u << 24;        // MATCHED

    // A comparator set as a data watchpoint.
    struct DataWatch {
        unsigned comparator;
        std::uint32_t address;
        std::uint32_t length;
        WatchKind kind;
        bool operator==(const DataWatch&) const = default;
    };

    DataWatchpointTrace();

    std::string_view name() const override { return "DWT"; }

    // Where CYCCNT takes its cycles from; until then it stands still.
    void count_cycles_of(const TimeBase& time) { time_ = &time; }
    // DEMCR.TRCENA, the enable of the whole unit.
    void set_trace_enabled(bool on);
    std::uint32_t cycle_count() const;

    std::vector<DataWatch> data_watches() const;
    // A comparator's watchpoint saw an access.
    void matched(unsigned comparator);
    // The comparators' watchpoints changed.
    Signal<> watches_changed;

private:
    friend class RegisterModel<DataWatchpointTrace>;
    static const Register<DataWatchpointTrace> kRegisters[];
    template <class Fields>
    void fields(Fields& f)
    {
        f(trace_enabled_, counting_, count_at_anchor_, anchor_cycles_, matched_);
    }

    std::uint64_t cycles_now() const { return time_ ? time_->cycles() : 0; }
    // The count so far is kept, and counting goes on (or not) from now.
    void anchor();
    bool write_ctrl(const RegisterWrite& write, SimTime now);
    std::uint32_t read_cyccnt(unsigned index, SimTime now);
    bool write_cyccnt(const RegisterWrite& write, SimTime now);
    bool write_comparator(const RegisterWrite& write, SimTime now);
    // Comparator N's DWT_FUNCTION: reading it clears its MATCHED.
    template <unsigned N>
    std::uint32_t read_function(unsigned, SimTime)
    {
        const std::uint32_t value = peek_function<N>(0, SimTime{0});
        matched_ &= ~(1u << N);
        return value;
    }
    template <unsigned N>
    std::uint32_t peek_function(unsigned, SimTime)
    {
        return comparator_word(kFunction0, N) | ((matched_ >> N) & 1u ? kFunctionMatched : 0);
    }
    template <unsigned N>
    bool write_function(const RegisterWrite& write, SimTime)
    {
        note_unmodelled_function(N, write.value);
        watches_changed.emit();
        return true;
    }
    void note_unmodelled_function(unsigned comparator, std::uint32_t function);
    std::uint32_t comparator_word(std::uint32_t first, unsigned comparator) const;

    std::string element_name(const Register<DataWatchpointTrace>& row, unsigned index) const override;
    void on_reset() override;
    GuestEventKind unlisted_kind() const override { return GuestEventKind::Unmodelled; }

    const TimeBase* time_ = nullptr;
    bool trace_enabled_ = false;
    bool counting_ = false;
    std::uint32_t count_at_anchor_ = 0;
    std::uint64_t anchor_cycles_ = 0;
    std::uint32_t matched_ = 0;  // one bit a comparator
};

}  // namespace sim
