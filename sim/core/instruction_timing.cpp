#include "core/instruction_timing.hpp"

#include <bit>

namespace sim {

namespace {

constexpr unsigned kLr = 14;

constexpr std::uint16_t bit(unsigned r) { return static_cast<std::uint16_t>(1u << r); }

bool is_32bit(std::uint16_t first)
{
    return (first & 0xE000) == 0xE000 && (first & 0x1800) != 0;
}

unsigned register_count(std::uint32_t list) { return static_cast<unsigned>(std::popcount(list)); }

std::int32_t sign_extend(std::uint32_t value, unsigned bits)
{
    const std::uint32_t sign = 1u << (bits - 1);
    return static_cast<std::int32_t>((value ^ sign) - sign);
}

MemoryOperand operand(MemoryOperand::Kind kind, unsigned base, std::int32_t offset, unsigned bytes)
{
    MemoryOperand m;
    m.kind = kind;
    m.base = static_cast<std::uint8_t>(base);
    m.offset = offset;
    m.bytes = static_cast<std::uint16_t>(bytes);
    return m;
}

MemoryOperand::Kind load_or_store(bool load) { return load ? MemoryOperand::Kind::Load : MemoryOperand::Kind::Store; }

void set_stack_delta(InstructionInfo& info, int delta)
{
    info.stack = StackEffect::Delta;
    info.sp_delta = static_cast<std::int16_t>(delta);
}

// ---- 16-bit instructions ----------------------------------------------------------

// The base register of the single load or store (not LDM/STM, LDRD/STRD)
// that starts with halfword `op`, a 16-bit one or the first halfword of a
// 32-bit one; kNoRegister if it is none.
unsigned single_access_base(std::uint16_t op)
{
    if ((op & 0xF000) == 0x5000 || (op & 0xE000) == 0x6000 || (op & 0xF000) == 0x8000) return (op >> 3) & 7;
    if ((op & 0xF000) == 0x9000) return kSpRegister;
    if ((op & 0xF800) == 0x4800) return kPcRegister;  // ldr literal
    if ((op & 0xFE00) == 0xF800 && (op & 0x0110) != 0x0110) return op & 0xF;  // .w forms, not the hint space
    return kNoRegister;
}

// The Cortex-M4 pipelines neighbouring single loads and stores: the address
// phase of the next overlaps the data phase of this one, so a run of N costs
// N + 1 cycles. The saving is counted on the first of each pair (the only one
// whose neighbour the decoder sees). Nothing pipelines after a store with a
// register offset, nor a load whose result is the next one's base.
bool pipelines_with_next(std::uint16_t op, std::uint16_t next)
{
    const unsigned next_base = single_access_base(next);
    if (next_base == kNoRegister) return false;
    const bool register_offset = (op & 0xF000) == 0x5000;
    const bool load = register_offset ? (op & 0x0E00) > 0x0400 : (op & 0x0800) != 0;  // (literal: bit 11 set)
    if (register_offset && !load) return false;
    const unsigned loaded = ((op & 0xF000) == 0x9000 || (op & 0xF800) == 0x4800) ? (op >> 8) & 7 : op & 7;
    return !(load && loaded == next_base);
}

// Cycles and the properties the per-instruction hook watches.
void time_16(InstructionInfo& info, std::uint16_t op, std::uint16_t next)
{
    if (op == 0xE7FE) {
        info.branch_to_self = true;
    } else if (op == 0x3801 && next == 0xD1FD) {
        info.delay_loop = true;  // subs r0, #1 ; bne <this>
    } else if ((op & 0xFE00) == 0xB400) {  // push
        info.cycles = static_cast<std::uint8_t>(1 + register_count(op & 0x1FF));
        info.writes_sp = true;
        info.stores = true;
    } else if ((op & 0xFE00) == 0xBC00) {  // pop
        info.cycles = static_cast<std::uint8_t>(1 + register_count(op & 0x1FF));
    } else if ((op & 0xFF00) == 0xB000) {  // add/sub sp, #imm
        info.writes_sp = true;
    } else if ((op & 0xFF87) == 0x4685) {  // mov sp, rm
        info.writes_sp = true;
    } else if ((op & 0xF000) == 0xC000) {  // ldm/stm
        info.cycles = static_cast<std::uint8_t>(1 + register_count(op & 0xFF));
        info.stores = (op & 0x0800) == 0;
        info.aligned_base = static_cast<std::int8_t>((op >> 8) & 0x7);
    } else if ((op & 0xF000) == 0x5000) {  // load/store register offset: str, strh and strb store
        info.cycles = pipelines_with_next(op, next) ? 1 : 2;
        info.stores = (op & 0x0E00) <= 0x0400;
    } else if ((op & 0xE000) == 0x6000 || (op & 0xF000) == 0x8000 || (op & 0xF000) == 0x9000) {
        info.cycles = pipelines_with_next(op, next) ? 1 : 2;  // immediate-offset and sp-relative
        info.stores = (op & 0x0800) == 0;
    } else if ((op & 0xF800) == 0x4800) {  // ldr literal
        info.cycles = pipelines_with_next(op, next) ? 1 : 2;
    }
}

// Memory operand, registers and stack effect of the 16-bit load/store forms;
// false if `op` is none of them.
bool memory_16(InstructionInfo& info, std::uint16_t op)
{
    const unsigned low = op & 7;
    const unsigned mid = (op >> 3) & 7;
    RegisterUse& r = info.registers;
    if ((op & 0xF800) == 0x4800) {  // ldr rt, [pc, #imm8 * 4]
        info.memory = operand(MemoryOperand::Kind::Load, kPcRegister, (op & 0xFF) * 4, 4);
        r.writes = bit((op >> 8) & 7);
    } else if ((op & 0xF000) == 0x5000) {  // register offset
        constexpr unsigned kBytes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned form = (op >> 9) & 7;
        const bool load = form >= 3;
        info.memory = operand(load_or_store(load), mid, 0, kBytes[form]);
        info.memory.index = static_cast<std::uint8_t>((op >> 6) & 7);
        if (kBytes[form] > 1) info.trap_alignment = static_cast<std::uint8_t>(kBytes[form]);
        r.reads = bit(mid) | bit((op >> 6) & 7) | (load ? 0 : bit(low));
        r.writes = load ? bit(low) : 0;
    } else if ((op & 0xE000) == 0x6000 || (op & 0xF000) == 0x8000) {  // [rn, #imm5]
        const bool load = (op & 0x0800) != 0;
        const unsigned bytes = (op & 0xF000) == 0x8000 ? 2 : (op & 0x1000) ? 1 : 4;
        info.memory = operand(load_or_store(load), mid, static_cast<std::int32_t>(((op >> 6) & 0x1F) * bytes), bytes);
        if (bytes > 1) info.trap_alignment = static_cast<std::uint8_t>(bytes);
        r.reads = bit(mid) | (load ? 0 : bit(low));
        r.writes = load ? bit(low) : 0;
    } else if ((op & 0xF000) == 0x9000) {  // [sp, #imm8 * 4]
        const bool load = (op & 0x0800) != 0;
        const unsigned rt = (op >> 8) & 7;
        info.memory = operand(load_or_store(load), kSpRegister, (op & 0xFF) * 4, 4);
        info.trap_alignment = 4;
        r.reads = bit(kSpRegister) | (load ? 0 : bit(rt));
        r.writes = load ? bit(rt) : 0;
    } else if ((op & 0xF000) == 0xC000) {  // ldm/stm rn!, {list}
        const bool load = (op & 0x0800) != 0;
        const unsigned rn = (op >> 8) & 7;
        const std::uint16_t list = op & 0xFF;
        info.memory = operand(load_or_store(load), rn, 0, 4 * register_count(list));
        r.reads = bit(rn) | (load ? 0 : list);
        r.writes = load ? static_cast<std::uint16_t>(list | ((list & bit(rn)) ? 0 : bit(rn))) : bit(rn);
    } else if ((op & 0xFE00) == 0xB400 || (op & 0xFE00) == 0xBC00) {  // push / pop
        const bool pop = (op & 0x0800) != 0;
        const std::uint16_t list = static_cast<std::uint16_t>(
            (op & 0xFF) | ((op & 0x100) ? bit(pop ? kPcRegister : kLr) : 0));
        const unsigned bytes = 4 * register_count(list);
        info.memory = operand(load_or_store(pop), kSpRegister, 0, bytes);
        info.memory.descending = !pop;
        r.reads = bit(kSpRegister) | (pop ? 0 : list);
        r.writes = bit(kSpRegister) | (pop ? list : 0);
        set_stack_delta(info, pop ? static_cast<int>(bytes) : -static_cast<int>(bytes));
    } else {
        return false;
    }
    return true;
}

// Registers of the 16-bit data-processing, branch and miscellaneous forms.
void registers_16(InstructionInfo& info, std::uint16_t op, std::uint32_t address)
{
    const unsigned low = op & 7;
    const unsigned mid = (op >> 3) & 7;
    RegisterUse& r = info.registers;
    if (op < 0x1800) {  // lsl/lsr/asr rd, rm, #imm
        r = {bit(mid), bit(low)};
    } else if (op < 0x2000) {  // add/sub rd, rn, rm/#imm3
        r = {static_cast<std::uint16_t>(bit(mid) | ((op & 0x0400) ? 0 : bit((op >> 6) & 7))), bit(low)};
    } else if (op < 0x4000) {  // mov/cmp/add/sub rdn, #imm8
        const unsigned rdn = (op >> 8) & 7;
        const unsigned form = (op >> 11) & 3;
        r = {static_cast<std::uint16_t>(form == 0 ? 0 : bit(rdn)), static_cast<std::uint16_t>(form == 1 ? 0 : bit(rdn))};
    } else if (op < 0x4400) {  // data processing rdn, rm
        const unsigned opcode = (op >> 6) & 0xF;
        const bool compare = opcode == 8 || opcode == 10 || opcode == 11;  // tst, cmp, cmn
        const bool unary = opcode == 9 || opcode == 15;                    // rsb rd, rn, #0; mvn
        r = {static_cast<std::uint16_t>(bit(mid) | (unary ? 0 : bit(low))), static_cast<std::uint16_t>(compare ? 0 : bit(low))};
    } else if (op < 0x4800) {  // add/cmp/mov with high registers; bx/blx
        const unsigned rdn = ((op >> 4) & 8) | low;
        const unsigned rm = (op >> 3) & 0xF;
        switch ((op >> 8) & 3) {
        case 0: r = {static_cast<std::uint16_t>(bit(rdn) | bit(rm)), bit(rdn)}; break;
        case 1: r = {static_cast<std::uint16_t>(bit(rdn) | bit(rm)), 0}; break;
        case 2: r = {bit(rm), bit(rdn)}; break;
        default: r = {bit(rm), static_cast<std::uint16_t>(bit(kPcRegister) | ((op & 0x80) ? bit(kLr) : 0))}; break;
        }
    } else if ((op & 0xF000) == 0xA000) {  // adr / add rd, sp, #imm
        r = {static_cast<std::uint16_t>((op & 0x0800) ? bit(kSpRegister) : 0), bit((op >> 8) & 7)};
    } else if ((op & 0xFF00) == 0xB000) {  // add/sub sp, #imm7 * 4
        const int imm = (op & 0x7F) * 4;
        r = {bit(kSpRegister), bit(kSpRegister)};
        set_stack_delta(info, (op & 0x80) ? -imm : imm);
    } else if ((op & 0xF500) == 0xB100) {  // cbz/cbnz
        r = {bit(low), 0};
        info.branch_target = address + 4 + ((((op >> 9) & 1) << 6) | (((op >> 3) & 0x1F) << 1));
    } else if ((op & 0xFF00) == 0xB200 || (op & 0xFF00) == 0xBA00) {  // extend, reverse
        r = {bit(mid), bit(low)};
    } else if ((op & 0xFF00) == 0xBF00) {  // IT and hints
        if (op & 0xF) {
            info.it_length = static_cast<std::uint8_t>(4 - std::countr_zero(static_cast<unsigned>(op & 0xF)));
            info.it_conditions = static_cast<std::uint8_t>(op & 0xFF);
        }
    } else if ((op & 0xF000) == 0xD000) {  // b<cond>, udf, svc
        if ((op & 0x0E00) != 0x0E00) info.branch_target = address + 4 + static_cast<std::uint32_t>(sign_extend(op & 0xFF, 8) * 2);
    } else if ((op & 0xF800) == 0xE000) {  // b
        info.branch_target = address + 4 + static_cast<std::uint32_t>(sign_extend(op & 0x7FF, 11) * 2);
    } else if ((op & 0xFF00) == 0xB600 || (op & 0xFF00) == 0xBE00) {  // cps, bkpt
    } else {
        r = {kAllRegisters, kAllRegisters};
    }
}

// Outside an IT block most 16-bit data processing sets the flags; inside one
// only the comparisons do.
void flags_16(InstructionInfo& info, std::uint16_t op)
{
    bool outside = false;
    bool inside = false;
    if (op < 0x4000) {  // shifts, add/sub, mov/cmp/add/sub #imm8
        outside = true;
        inside = (op & 0xF800) == 0x2800;
    } else if (op < 0x4400) {  // data processing
        const unsigned opcode = (op >> 6) & 0xF;
        outside = true;
        inside = opcode == 8 || opcode == 10 || opcode == 11;
    } else if ((op & 0xFF00) == 0x4500) {  // cmp with high registers
        outside = inside = true;
    }
    info.sets_flags = outside;
    info.sets_flags_in_it = inside;
}

InstructionInfo decode_16(std::uint16_t op, std::uint16_t next, std::uint32_t address)
{
    InstructionInfo info;
    info.length = 2;
    time_16(info, op, next);
    flags_16(info, op);
    if (!memory_16(info, op)) registers_16(info, op, address);
    return info;
}

// ---- 32-bit instructions ----------------------------------------------------------

void time_32(InstructionInfo& info, std::uint16_t hw1, std::uint16_t hw2)
{
    if (hw1 == 0xF7FF && hw2 == 0xBFFE) {
        info.branch_to_self = true;  // b.w . (offset -4)
    } else if ((hw1 & 0xEC00) == 0xEC00 && (hw2 & 0x0E00) == 0x0A00) {
        info.floating_point = true;  // coprocessor 10/11: the FPU
        info.cycles = 1;
    } else if ((hw1 & 0xFE40) == 0xE800) {  // ldm/stm .w (push.w/pop.w among them)
        info.cycles = static_cast<std::uint8_t>(1 + register_count(hw2));
        info.stores = (hw1 & 0x0010) == 0;
        if ((hw1 & 0x000F) == kSpRegister && (hw1 & 0x0020)) info.writes_sp = true;
        if ((hw1 & 0x000F) != kSpRegister) info.aligned_base = static_cast<std::int8_t>(hw1 & 0x000F);
    } else if ((hw1 & 0xFE40) == 0xE840) {  // ldrd/strd, exclusives
        info.cycles = 3;
        info.stores = (hw1 & 0x0010) == 0;
        if ((hw1 & 0x000F) == kSpRegister && (hw1 & 0x0020)) info.writes_sp = true;
        // ldrd/strd (P or W set; not the literal form, which aligns the pc): the
        // offset is a multiple of 4, so the base alone decides the alignment.
        const unsigned base = hw1 & 0x000F;
        if ((hw1 & 0x0120) != 0 && base != kSpRegister && base != 15) info.aligned_base = static_cast<std::int8_t>(base);
    } else if ((hw1 & 0xFE00) == 0xF800) {  // single loads and stores .w
        info.cycles = 2;
        info.stores = (hw1 & 0x0110) == 0;  // not a load (bit 4), not a memory hint space
        // Pre/post-indexed forms with writeback of sp (str.w rt, [sp, #-4]!).
        if ((hw1 & 0x000F) == kSpRegister && (hw2 & 0x0900) == 0x0900) info.writes_sp = true;
    } else if ((hw1 & 0xFFF0) == 0xFB90 || (hw1 & 0xFFF0) == 0xFBB0) {  // sdiv/udiv
        // The divider stops early by its operands: the core adds what they
        // take beyond the least before the divide runs (divide_cycles).
        info.cycles = kDivideLeastCycles;
        info.divisor = static_cast<std::int8_t>(hw2 & 0x000F);
        info.dividend = static_cast<std::int8_t>(hw1 & 0x000F);
        info.signed_divide = (hw1 & 0xFFF0) == 0xFB90;
    } else if ((hw1 & 0xFE00) == 0xEA00 || (hw1 & 0xF800) == 0xF000) {
        // data processing (shifted register, modified or plain immediate): rd = hw2[11:8]
        if ((hw2 & 0x8000) == 0 && ((hw2 >> 8) & 0xF) == kSpRegister) info.writes_sp = true;
    }
    if ((hw1 & 0xFFE0) == 0xF380 && (hw2 & 0xFF00) == 0x8800) {
        info.writes_sp = true;  // msr msp/psp
    }
    constexpr unsigned kSysBasepri = 0x11, kSysBasepriMax = 0x12, kSysControl = 0x14;
    if (hw1 == 0xF3EF && (hw2 & 0xF000) == 0x8000) {  // mrs
        const unsigned sysm = hw2 & 0xFF;
        info.reads_masks = sysm == kSysBasepri || sysm == kSysBasepriMax || sysm == kSysControl;
    }
}

// ldm/stm/push.w/pop.w
void multiple_32(InstructionInfo& info, std::uint16_t hw1, std::uint16_t hw2)
{
    const bool load = (hw1 & 0x0010) != 0;
    const bool writeback = (hw1 & 0x0020) != 0;
    const bool descending = ((hw1 >> 7) & 3) == 2;
    const unsigned rn = hw1 & 0xF;
    const unsigned bytes = 4 * register_count(hw2);
    info.memory = operand(load_or_store(load), rn, 0, bytes);
    info.memory.descending = descending;
    info.registers = {static_cast<std::uint16_t>(bit(rn) | (load ? 0 : hw2)),
                      static_cast<std::uint16_t>((load ? hw2 : 0) | (writeback ? bit(rn) : 0))};
    if (rn == kSpRegister && writeback) set_stack_delta(info, descending ? -static_cast<int>(bytes) : static_cast<int>(bytes));
}

// ldrd/strd, the exclusives and the table branches.
void dual_32(InstructionInfo& info, std::uint16_t hw1, std::uint16_t hw2)
{
    const unsigned rn = hw1 & 0xF;
    const unsigned rt = hw2 >> 12;
    const unsigned rt2 = (hw2 >> 8) & 0xF;
    const bool load = (hw1 & 0x0010) != 0;
    const bool pre = (hw1 & 0x0100) != 0;
    const bool writeback = (hw1 & 0x0020) != 0;
    RegisterUse& r = info.registers;
    if (pre || writeback) {  // ldrd/strd rt, rt2, [rn, #+-imm8 * 4]
        const std::int32_t imm = (hw2 & 0xFF) * 4;
        info.memory = operand(load_or_store(load), rn, (hw1 & 0x0080) ? imm : -imm, 8);
        info.memory.post_indexed = !pre;
        r = {static_cast<std::uint16_t>(bit(rn) | (load ? 0 : bit(rt) | bit(rt2))),
             static_cast<std::uint16_t>((load ? bit(rt) | bit(rt2) : 0) | (writeback ? bit(rn) : 0))};
        if (rn == kSpRegister && writeback) set_stack_delta(info, info.memory.offset);
    } else if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) {  // tbb/tbh [rn, rm(, lsl #1)]
        const bool half = (hw2 & 0x10) != 0;
        info.memory = operand(MemoryOperand::Kind::Load, rn, 0, half ? 2 : 1);
        info.memory.index = static_cast<std::uint8_t>(hw2 & 0xF);
        info.memory.shift = half ? 1 : 0;
        r = {static_cast<std::uint16_t>(bit(rn) | bit(hw2 & 0xF)), bit(kPcRegister)};
    } else if ((hw1 & 0xFFE0) == 0xE840) {  // ldrex/strex rt, [rn, #imm8 * 4]
        info.memory = operand(load_or_store(load), rn, (hw2 & 0xFF) * 4, 4);
        r = {static_cast<std::uint16_t>(bit(rn) | (load ? 0 : bit(rt))),
             static_cast<std::uint16_t>(load ? bit(rt) : bit(rt2))};
    } else if ((hw1 & 0xFFE0) == 0xE8C0 && ((hw2 >> 4) & 0xE) == 4) {  // ldrexb/h, strexb/h
        info.memory = operand(load_or_store(load), rn, 0, (hw2 & 0x10) ? 2 : 1);
        r = {static_cast<std::uint16_t>(bit(rn) | (load ? 0 : bit(rt))),
             static_cast<std::uint16_t>(load ? bit(rt) : bit(hw2 & 0xF))};
    } else {
        info.memory.kind = MemoryOperand::Kind::Unknown;
        r = {kAllRegisters, kAllRegisters};
    }
}

// ldr/str/ldrb/strb/ldrh/strh/ldrsb/ldrsh .w and their literal forms.
void single_32(InstructionInfo& info, std::uint16_t hw1, std::uint16_t hw2)
{
    constexpr unsigned kBytes[4] = {1, 2, 4, 4};
    const unsigned size = (hw1 >> 5) & 3;
    const bool load = (hw1 & 0x0010) != 0;
    const unsigned rn = hw1 & 0xF;
    const unsigned rt = hw2 >> 12;
    RegisterUse& r = info.registers;
    if (load && rt == kPcRegister && size < 2) {  // pld/pli: hints, no access
        r = {static_cast<std::uint16_t>(bit(rn) | ((hw2 & 0x0FC0) == 0 ? bit(hw2 & 0xF) : 0)), 0};
        return;
    }
    bool writeback = false;
    if (rn == kPcRegister) {  // literal
        const std::int32_t imm = hw2 & 0xFFF;
        info.memory = operand(MemoryOperand::Kind::Load, kPcRegister, (hw1 & 0x0080) ? imm : -imm, kBytes[size]);
    } else if (hw1 & 0x0080) {  // [rn, #imm12]
        info.memory = operand(load_or_store(load), rn, hw2 & 0xFFF, kBytes[size]);
    } else if (hw2 & 0x0800) {  // [rn, #+-imm8], pre- or post-indexed, maybe with writeback
        const std::int32_t imm = hw2 & 0xFF;
        const bool pre = (hw2 & 0x0400) != 0;
        info.memory = operand(load_or_store(load), rn, (hw2 & 0x0200) ? imm : -imm, kBytes[size]);
        info.memory.post_indexed = !pre;
        writeback = (hw2 & 0x0100) != 0;
    } else if ((hw2 & 0x0FC0) == 0) {  // [rn, rm, lsl #imm2]
        info.memory = operand(load_or_store(load), rn, 0, kBytes[size]);
        info.memory.index = static_cast<std::uint8_t>(hw2 & 0xF);
        info.memory.shift = static_cast<std::uint8_t>((hw2 >> 4) & 3);
    } else {
        info.memory.kind = MemoryOperand::Kind::Unknown;
        r = {kAllRegisters, kAllRegisters};
        return;
    }
    if (kBytes[size] > 1) info.trap_alignment = static_cast<std::uint8_t>(kBytes[size]);
    const std::uint16_t index = info.memory.index != kNoRegister ? bit(info.memory.index) : 0;
    r.reads = static_cast<std::uint16_t>((rn == kPcRegister ? 0 : bit(rn)) | index | (load ? 0 : bit(rt)));
    r.writes = static_cast<std::uint16_t>((load ? bit(rt) : 0) | (writeback ? bit(rn) : 0));
    if (rn == kSpRegister && writeback) set_stack_delta(info, info.memory.offset);
}

// vldr/vstr, vldm/vstm, vpush/vpop.
void floating_memory_32(InstructionInfo& info, std::uint16_t hw1, std::uint16_t hw2)
{
    const bool pre = (hw1 & 0x0100) != 0;
    const bool up = (hw1 & 0x0080) != 0;
    const bool writeback = (hw1 & 0x0020) != 0;
    const bool load = (hw1 & 0x0010) != 0;
    const unsigned rn = hw1 & 0xF;
    const std::int32_t imm = (hw2 & 0xFF) * 4;
    if (!pre && !up) {  // 64-bit moves between core and FPU registers
        info.registers = {kAllRegisters, kAllRegisters};
        return;
    }
    if (pre && !writeback) {  // vldr/vstr [rn, #+-imm8 * 4]
        info.memory = operand(load_or_store(load), rn, up ? imm : -imm, (hw2 & 0x0100) ? 8 : 4);
    } else {  // vldm/vstm, increment after or decrement before
        info.memory = operand(load_or_store(load), rn, 0, static_cast<unsigned>(imm));
        info.memory.descending = pre;
    }
    info.registers = {static_cast<std::uint16_t>(rn == kPcRegister ? 0 : bit(rn)),
                      static_cast<std::uint16_t>(writeback ? bit(rn) : 0)};
    if (rn == kSpRegister && writeback) set_stack_delta(info, pre ? -imm : imm);
}

// b.w, bl, b<cond>.w and the system instructions in the same space.
void branch_32(InstructionInfo& info, std::uint16_t hw1, std::uint16_t hw2, std::uint32_t address)
{
    const std::uint32_t s = (hw1 >> 10) & 1;
    const std::uint32_t j1 = (hw2 >> 13) & 1;
    const std::uint32_t j2 = (hw2 >> 11) & 1;
    RegisterUse& r = info.registers;
    if ((hw2 & 0x5000) != 0) {  // b.w (T4) and bl
        const std::uint32_t i1 = (j1 ^ s) ^ 1;
        const std::uint32_t i2 = (j2 ^ s) ^ 1;
        const std::uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FFu) << 12) | ((hw2 & 0x7FFu) << 1);
        info.branch_target = address + 4 + static_cast<std::uint32_t>(sign_extend(imm, 25));
        if (hw2 & 0x4000) r.writes = bit(kLr);
        return;
    }
    if (((hw1 >> 6) & 0xE) != 0xE) {  // b<cond>.w (T3)
        const std::uint32_t imm = (s << 20) | (j2 << 19) | (j1 << 18) | ((hw1 & 0x3Fu) << 12) | ((hw2 & 0x7FFu) << 1);
        info.branch_target = address + 4 + static_cast<std::uint32_t>(sign_extend(imm, 21));
        return;
    }
    if ((hw1 & 0xFFE0) == 0xF380) {  // msr
        r.reads = bit(hw1 & 0xF);
        if ((hw2 & 0xFF) == 8 || (hw2 & 0xFF) == 9) info.stack = StackEffect::Unknown;  // msp, psp
    } else if ((hw1 & 0xFFF0) == 0xF3E0) {  // mrs
        r.writes = bit((hw2 >> 8) & 0xF);
    } else if ((hw1 & 0xFFF0) != 0xF3B0 && (hw1 & 0xFFF0) != 0xF3A0) {  // not a barrier or hint
        r = {kAllRegisters, kAllRegisters};
    }
}

// Data processing and multiplies: rd = hw2[11:8], rn = hw1[3:0], rm = hw2[3:0].
void arithmetic_32(InstructionInfo& info, std::uint16_t hw1, std::uint16_t hw2)
{
    const unsigned rn = hw1 & 0xF;
    const unsigned rd = (hw2 >> 8) & 0xF;
    RegisterUse& r = info.registers;
    if ((hw1 & 0xFE00) == 0xEA00) {  // shifted register
        r.reads = static_cast<std::uint16_t>((rn == kPcRegister ? 0 : bit(rn)) | bit(hw2 & 0xF));
        r.writes = rd == kPcRegister ? 0 : bit(rd);
    } else if ((hw1 & 0xFA00) == 0xF000 && !(hw2 & 0x8000)) {  // modified immediate
        r.reads = rn == kPcRegister ? 0 : bit(rn);
        r.writes = rd == kPcRegister ? 0 : bit(rd);
    } else if ((hw1 & 0xFA00) == 0xF200 && !(hw2 & 0x8000)) {  // plain immediate (movw, movt, bfi, ubfx, ...)
        r.reads = static_cast<std::uint16_t>((rn == kPcRegister ? 0 : bit(rn)) | bit(rd));
        r.writes = bit(rd);
    } else if ((hw1 & 0xFF00) == 0xFB00) {  // multiply, accumulate, long multiply, divide
        const unsigned ra = hw2 >> 12;
        r.reads = static_cast<std::uint16_t>(bit(rn) | bit(hw2 & 0xF) | (ra == kPcRegister ? 0 : bit(ra)) | bit(rd));
        r.writes = static_cast<std::uint16_t>(bit(rd) | (ra == kPcRegister ? 0 : bit(ra)));
    } else if ((hw1 & 0xFF00) == 0xFA00) {  // register shifts, extends, misc
        r.reads = static_cast<std::uint16_t>(bit(rn) | bit(hw2 & 0xF));
        r.writes = bit(rd);
    } else {
        r = {kAllRegisters, kAllRegisters};
    }
}

// A 32-bit instruction sets the flags the same in and out of an IT block:
// data processing with its S bit, msr, and what the decoder does not know.
void flags_32(InstructionInfo& info, std::uint16_t hw1, std::uint16_t hw2)
{
    bool sets = true;
    if ((hw1 & 0xFE00) == 0xE800 || (hw1 & 0xFE00) == 0xF800 || (hw1 & 0xFF00) == 0xFB00) {
        sets = false;  // loads, stores, multiplies
    } else if ((hw1 & 0xFE00) == 0xEA00 || ((hw1 & 0xFA00) == 0xF000 && !(hw2 & 0x8000))) {
        sets = (hw1 & 0x0010) != 0;  // data processing: the S bit
    } else if ((hw1 & 0xFA00) == 0xF200 && !(hw2 & 0x8000)) {
        sets = false;  // plain immediates
    } else if ((hw1 & 0xFF80) == 0xFA00) {
        sets = (hw1 & 0x0010) != 0;  // register-controlled shifts
    } else if ((hw1 & 0xFF00) == 0xFA00) {
        sets = false;  // extends, reverses
    } else if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000)) {
        sets = (hw1 & 0xFFE0) == 0xF380;  // of the branches and system forms, msr
    } else if ((hw1 & 0xEC00) == 0xEC00 && (hw2 & 0x0E00) == 0x0A00) {
        sets = (hw2 & 0x0010) != 0;  // the FPU: only a transfer to the core (vmrs) can
    }
    info.sets_flags = info.sets_flags_in_it = sets;
}

InstructionInfo decode_32(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t address)
{
    InstructionInfo info;
    info.length = 4;
    time_32(info, hw1, hw2);
    flags_32(info, hw1, hw2);
    if ((hw1 & 0xFE40) == 0xE800) {
        multiple_32(info, hw1, hw2);
    } else if ((hw1 & 0xFE40) == 0xE840) {
        dual_32(info, hw1, hw2);
    } else if ((hw1 & 0xFE00) == 0xF800) {
        single_32(info, hw1, hw2);
    } else if ((hw1 & 0xEE00) == 0xEC00 && (hw2 & 0x0E00) == 0x0A00) {
        floating_memory_32(info, hw1, hw2);
    } else if (info.floating_point) {
        // FPU data processing touches no core register; moves to and from them do.
        const bool core_transfer = (hw2 & 0x0010) != 0;
        info.registers = core_transfer ? RegisterUse{kAllRegisters, kAllRegisters} : RegisterUse{};
    } else if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000)) {
        branch_32(info, hw1, hw2, address);
    } else {
        arithmetic_32(info, hw1, hw2);
    }
    return info;
}

bool may_branch_16(std::uint16_t op)
{
    return (op & 0xF000) == 0xD000            // b<cond>, udf, svc
           || (op & 0xF800) == 0xE000         // b
           || (op & 0xF500) == 0xB100         // cbz, cbnz
           || (op & 0xFF00) == 0x4700         // bx, blx
           || (op & 0xFF00) == 0xBD00         // pop {..., pc}
           || (op & 0xFF00) == 0xBE00         // bkpt
           || (op & 0xFF87) == 0x4487         // add pc, rm
           || (op & 0xFF87) == 0x4687;        // mov pc, rm
}

bool may_branch_32(std::uint16_t hw1, std::uint16_t hw2)
{
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000)) return true;                 // b.w, bl, b<cond>.w, msr/mrs...
    if ((hw1 & 0xFE50) == 0xE810 && (hw2 & 0x8000)) return true;                 // ldm with pc
    if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) return true;       // tbb, tbh
    if ((hw1 & 0xFF70) == 0xF850 && (hw2 & 0xF000) == 0xF000) return true;       // ldr pc
    return false;
}

}  // namespace

unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool signed_divide)
{
    const auto magnitude = [&](std::uint32_t v) { return signed_divide && (v >> 31) ? 0u - v : v; };
    dividend = magnitude(dividend);
    divisor = magnitude(divisor);
    if (divisor == 0 || dividend < divisor) return kDivideLeastCycles;
    const unsigned quotient_bits =
        static_cast<unsigned>(std::countl_zero(divisor) - std::countl_zero(dividend)) + 1;  // 1 to 32
    constexpr unsigned kSpan = kDivideMostCycles - kDivideLeastCycles;
    return kDivideLeastCycles + (quotient_bits * kSpan + 31) / 32;
}

bool condition_holds(unsigned cond, std::uint32_t xpsr)
{
    const bool n = (xpsr >> 31) & 1;
    const bool z = (xpsr >> 30) & 1;
    const bool c = (xpsr >> 29) & 1;
    const bool v = (xpsr >> 28) & 1;
    bool holds = true;
    switch (cond >> 1) {
    case 0: holds = z; break;
    case 1: holds = c; break;
    case 2: holds = n; break;
    case 3: holds = v; break;
    case 4: holds = c && !z; break;
    case 5: holds = n == v; break;
    case 6: holds = !z && n == v; break;
    default: return true;  // always
    }
    return (cond & 1) ? !holds : holds;
}

unsigned it_condition(std::uint8_t it_conditions, unsigned k)
{
    const unsigned first = it_conditions >> 4;
    const unsigned low = k == 0 ? (first & 1) : (it_conditions >> (4 - k)) & 1;
    return (first & 0xE) | low;
}

SystemHint system_hint(std::uint16_t first, std::uint16_t second)
{
    constexpr unsigned kFirstMaskRegister = 16;  // PRIMASK, then BASEPRI, BASEPRI_MAX, FAULTMASK, CONTROL
    constexpr unsigned kLastMaskRegister = 20;
    if (!is_32bit(first)) {
        if (first == 0xBF30) return SystemHint::WaitForInterrupt;
        if (first == 0xBF20) return SystemHint::WaitForEvent;
        if (first == 0xBF40) return SystemHint::SendEvent;
        if ((first & 0xFFE0) == 0xB660) return SystemHint::MaskChange;  // cps
        return SystemHint::None;
    }
    if (first == 0xF3AF && (second & 0xFF00) == 0x8000) {  // hints .w
        if ((second & 0xFF) == 3) return SystemHint::WaitForInterrupt;
        if ((second & 0xFF) == 2) return SystemHint::WaitForEvent;
        if ((second & 0xFF) == 4) return SystemHint::SendEvent;
        return SystemHint::None;
    }
    const unsigned sysm = second & 0xFF;
    if ((first & 0xFFF0) == 0xF380 && (second & 0xFF00) == 0x8800 && sysm >= kFirstMaskRegister &&
        sysm <= kLastMaskRegister) {
        return SystemHint::MaskChange;
    }
    return SystemHint::None;
}

InstructionInfo decode_instruction(std::uint16_t first, std::uint16_t second, std::uint32_t address)
{
    InstructionInfo info = is_32bit(first) ? decode_32(first, second, address) : decode_16(first, second, address);
    info.system = system_hint(first, second);
    info.may_branch = is_32bit(first) ? may_branch_32(first, second) : may_branch_16(first);
    if (info.cycles > kMaxInstructionCycles) info.cycles = kMaxInstructionCycles;
    // Any other write of the stack pointer leaves a value only the registers tell.
    if (info.stack == StackEffect::None && (info.registers.writes & bit(kSpRegister))) info.stack = StackEffect::Unknown;
    return info;
}

}  // namespace sim
