// What the core needs to know about one Thumb instruction, decoded once per
// address: its length, its cost in cycles on the Cortex-M4 (an approximation
// that is exact for the simple instructions the firmware's loops are made of),
// the memory it reaches, the registers it reads and writes, what it does to
// the stack pointer, and a few properties the core watches for.
#pragma once

#include <cstdint>

namespace sim {

inline constexpr std::uint8_t kNoRegister = 0xFF;
inline constexpr unsigned kSpRegister = 13;
inline constexpr unsigned kPcRegister = 15;

// The memory an instruction loads or stores, as an address computed from its
// registers: base + (index << shift) + offset, or the base alone for a
// post-indexed access. `Unknown` marks an access the decoder cannot place.
struct MemoryOperand {
    enum class Kind : std::uint8_t { None, Load, Store, Unknown };
    Kind kind = Kind::None;
    std::uint8_t base = kNoRegister;   // kPcRegister: a literal, at `offset` from the aligned pc
    std::uint8_t index = kNoRegister;
    std::uint8_t shift = 0;
    bool post_indexed = false;         // the address is the base; the offset applies after
    bool descending = false;           // the bytes lie below the address (push, stmdb, vpush)
    std::int32_t offset = 0;
    std::uint16_t bytes = 0;           // the span of all its accesses

    bool accesses() const { return kind != Kind::None; }
    bool loads() const { return kind == Kind::Load || kind == Kind::Unknown; }
    bool stores() const { return kind == Kind::Store || kind == Kind::Unknown; }
};

// Core registers read and written, one bit per register (bit 15 the pc);
// kAllRegisters where the decoder does not know.
inline constexpr std::uint16_t kAllRegisters = 0xFFFF;
struct RegisterUse {
    std::uint16_t reads = 0;
    std::uint16_t writes = 0;
};

// What an instruction does to the stack pointer.
enum class StackEffect : std::uint8_t {
    None,
    Delta,    // moves it by a constant (push, pop, add/sub sp, #imm, writeback of sp)
    Unknown,  // sets it to a value only the registers tell (mov sp, rm; msr msp; ...)
};

// The system instructions the core takes over from the engine (the sleeps
// and SEV) or watches (those that may lower the exception masks).
enum class SystemHint : std::uint8_t {
    None,
    WaitForInterrupt,  // wfi
    WaitForEvent,      // wfe
    SendEvent,         // sev
    MaskChange,        // cps, msr to PRIMASK, BASEPRI, BASEPRI_MAX, FAULTMASK or CONTROL
};

struct InstructionInfo {
    std::uint8_t length = 2;   // bytes
    std::uint8_t cycles = 1;   // excluding the pipeline refill of a taken branch
    bool floating_point = false;  // a coprocessor (CP10/CP11) instruction
    // Registers the core checks before the instruction runs, where the engine
    // does not: the divisor of UDIV/SDIV (CCR.DIV_0_TRP), and the base of an
    // LDRD/STRD/LDM/STM other than sp, which must be word-aligned (-1: none).
    std::int8_t divisor = -1;
    std::int8_t aligned_base = -1;
    // A single halfword or word load or store (not an exclusive): the bytes
    // its address must be aligned to while CCR.UNALIGN_TRP is set (0: none).
    std::uint8_t trap_alignment = 0;
    std::int8_t dividend = -1;       // of UDIV/SDIV, whose cycles the operands decide
    bool signed_divide = false;
    // An MRS of BASEPRI or CONTROL, which the engine keeps with bits the core
    // does not implement: they are put right before it reads them.
    bool reads_masks = false;
    bool branch_to_self = false;  // "b ." : the core can only leave it by an exception
    bool writes_sp = false;       // may lower the stack pointer
    bool stores = false;          // writes memory
    bool may_branch = false;      // may leave the sequential flow (ends the engine's block)
    bool delay_loop = false;      // "subs r0, #1" followed by "bne" back to it
    std::uint8_t it_length = 0;   // an IT instruction: how many instructions it makes conditional
    std::uint8_t it_conditions = 0;  // and its firstcond:mask byte
    bool sets_flags = true;       // may set the condition flags (outside an IT block)
    bool sets_flags_in_it = true; // the same inside one (where most 16-bit forms do not)
    StackEffect stack = StackEffect::None;
    std::int16_t sp_delta = 0;    // for StackEffect::Delta
    std::uint32_t branch_target = 0;  // a direct branch's target (0: none or not direct)
    SystemHint system = SystemHint::None;
    MemoryOperand memory;
    RegisterUse registers;
};

// The checks an instruction needs before it runs: those that may fault
// whatever the configuration (a floating-point instruction while the FPU may
// be closed, a multiple or doubleword access, a read of the masks) or whose
// cycles its operands decide (a divide), and those that can fault only while
// a trap of CCR is armed.
inline constexpr unsigned kTrapDivideByZero = 1;  // CCR.DIV_0_TRP
inline constexpr unsigned kTrapUnaligned = 2;     // CCR.UNALIGN_TRP
inline bool always_checked(const InstructionInfo& info)
{
    return info.floating_point || info.aligned_base >= 0 || info.reads_masks || info.divisor >= 0;
}
inline unsigned trap_checks(const InstructionInfo& info)
{
    return (info.divisor >= 0 ? kTrapDivideByZero : 0u) | (info.trap_alignment ? kTrapUnaligned : 0u);
}

// Whether condition `cond` (0 EQ ... 14 AL) holds for the flags in `xpsr`.
bool condition_holds(unsigned cond, std::uint32_t xpsr);
// The condition of the `k`-th instruction (from 0) under an IT instruction
// with firstcond:mask `it_conditions`.
unsigned it_condition(std::uint8_t it_conditions, unsigned k);

// first: the halfword at `address`; second: the halfword after it.
InstructionInfo decode_instruction(std::uint16_t first, std::uint16_t second, std::uint32_t address = 0);

// The byte range [first, first + bytes) a located operand reaches, given the
// values of the registers it names (`reg(r)`).
struct AddressRange {
    std::uint32_t first = 0;
    std::uint32_t bytes = 0;
    bool contains(std::uint32_t address) const { return address - first < bytes; }
};
template <class RegisterValue>
AddressRange address_range(const MemoryOperand& operand, std::uint32_t instruction_address, RegisterValue reg)
{
    if (operand.base == kPcRegister) {
        return {((instruction_address + 4) & ~3u) + static_cast<std::uint32_t>(operand.offset), operand.bytes};
    }
    std::uint32_t address = reg(operand.base);
    if (operand.index != kNoRegister) address += reg(operand.index) << operand.shift;
    if (!operand.post_indexed) address += static_cast<std::uint32_t>(operand.offset);
    if (operand.descending) address -= operand.bytes;
    return {address, operand.bytes};
}

// UDIV and SDIV take 2 to 12 cycles (Cortex-M4 TRM): the divider stops once
// the quotient's significant bits are found. Ours counts the quotient's bits
// from the operands' leading zeros (clz(divisor) - clz(dividend) + 1, of their
// magnitudes for SDIV) and adds one cycle for every 3.2 of them, rounded up:
// 2 when the quotient is 0 (or the divisor is), 3 for 1 to 3 bits, 12 for 32.
inline constexpr unsigned kDivideLeastCycles = 2;
inline constexpr unsigned kDivideMostCycles = 12;
unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool signed_divide);

// The most cycles an instruction is counted at (ldm/stm of many registers).
inline constexpr unsigned kMaxInstructionCycles = 15;
// Cycles a taken branch adds for the pipeline refill.
inline constexpr unsigned kBranchRefillCycles = 1;
// Cycles of exception entry (stacking and vector fetch).
inline constexpr unsigned kExceptionEntryCycles = 12;
// From one handler's return straight into the next pending one.
inline constexpr unsigned kTailChainCycles = 6;
// A return that unstacks the frame.
inline constexpr unsigned kExceptionReturnCycles = 10;

}  // namespace sim
