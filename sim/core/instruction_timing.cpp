#include "core/instruction_timing.hpp"

#include <bit>

namespace sim {

namespace {

constexpr unsigned kSp = 13;

bool is_32bit(std::uint16_t first)
{
    return (first & 0xE000) == 0xE000 && (first & 0x1800) != 0;
}

unsigned register_count(std::uint32_t list) { return static_cast<unsigned>(std::popcount(list)); }

InstructionInfo decode_16(std::uint16_t op, std::uint16_t next)
{
    InstructionInfo info;
    info.length = 2;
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
    } else if ((op & 0xF000) == 0x5000) {  // load/store register offset: str, strh and strb store
        info.cycles = 2;
        info.stores = (op & 0x0E00) <= 0x0400;
    } else if ((op & 0xE000) == 0x6000 || (op & 0xF000) == 0x8000 || (op & 0xF000) == 0x9000) {
        info.cycles = 2;  // immediate-offset and sp-relative loads and stores
        info.stores = (op & 0x0800) == 0;
    } else if ((op & 0xF800) == 0x4800) {  // ldr literal
        info.cycles = 2;
    }
    return info;
}

InstructionInfo decode_32(std::uint16_t hw1, std::uint16_t hw2)
{
    InstructionInfo info;
    info.length = 4;
    if ((hw1 & 0xEC00) == 0xEC00 && (hw2 & 0x0E00) == 0x0A00) {
        info.floating_point = true;  // coprocessor 10/11: the FPU
        info.cycles = 1;
    } else if ((hw1 & 0xFE40) == 0xE800) {  // ldm/stm .w (push.w/pop.w among them)
        info.cycles = static_cast<std::uint8_t>(1 + register_count(hw2));
        info.stores = (hw1 & 0x0010) == 0;
        if ((hw1 & 0x000F) == kSp && (hw1 & 0x0020)) info.writes_sp = true;
    } else if ((hw1 & 0xFE40) == 0xE840) {  // ldrd/strd, exclusives
        info.cycles = 3;
        info.stores = (hw1 & 0x0010) == 0;
        if ((hw1 & 0x000F) == kSp && (hw1 & 0x0020)) info.writes_sp = true;
    } else if ((hw1 & 0xFE00) == 0xF800) {  // single loads and stores .w
        info.cycles = 2;
        info.stores = (hw1 & 0x0110) == 0;  // not a load (bit 4), not a memory hint space
        // Pre/post-indexed forms with writeback of sp (str.w rt, [sp, #-4]!).
        if ((hw1 & 0x000F) == kSp && (hw2 & 0x0900) == 0x0900) info.writes_sp = true;
    } else if ((hw1 & 0xFFF0) == 0xFB90 || (hw1 & 0xFFF0) == 0xFBB0) {  // sdiv/udiv
        info.cycles = 7;  // the divider takes 2 to 12 cycles by operand; use the middle
    } else if ((hw1 & 0xFE00) == 0xEA00 || (hw1 & 0xF800) == 0xF000) {
        // data processing (shifted register, modified or plain immediate): rd = hw2[11:8]
        if ((hw2 & 0x8000) == 0 && ((hw2 >> 8) & 0xF) == kSp) info.writes_sp = true;
    }
    if ((hw1 & 0xFFE0) == 0xF380 && (hw2 & 0xFF00) == 0x8800) {
        info.writes_sp = true;  // msr msp/psp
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

InstructionInfo decode_instruction(std::uint16_t first, std::uint16_t second)
{
    InstructionInfo info = is_32bit(first) ? decode_32(first, second) : decode_16(first, second);
    info.may_branch = is_32bit(first) ? may_branch_32(first, second) : may_branch_16(first);
    return info;
}

}  // namespace sim
