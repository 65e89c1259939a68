#include "cli/gdb_registers.hpp"

#include <fmt/format.h>

#include "cli/gdb_protocol.hpp"

namespace boardsim::gdb_registers {

namespace {

using sim::Reg;

// The features of the description, as gdb knows them.
enum class Feature { MProfile, Vfp, MSystem };
constexpr std::string_view kFeatureNames[] = {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.vfp",
                                              "org.gnu.gdb.arm.m-system"};

// One register gdb is told of: its feature, name, type and group in the
// description, and the words that hold it (a double of the floating-point
// unit is two single registers, the low one first).
struct Row {
    Feature feature;
    std::string_view name;
    Reg first;
    unsigned words = 1;
    std::string_view type = {};   // gdb's default (an integer) when empty
    std::string_view group = {};  // gdb's choice by type when empty
};

// Numbered in order: gdb's number of a register is its row.
constexpr Row kRows[] = {
    {Feature::MProfile, "r0", Reg::R0},
    {Feature::MProfile, "r1", Reg::R1},
    {Feature::MProfile, "r2", Reg::R2},
    {Feature::MProfile, "r3", Reg::R3},
    {Feature::MProfile, "r4", Reg::R4},
    {Feature::MProfile, "r5", Reg::R5},
    {Feature::MProfile, "r6", Reg::R6},
    {Feature::MProfile, "r7", Reg::R7},
    {Feature::MProfile, "r8", Reg::R8},
    {Feature::MProfile, "r9", Reg::R9},
    {Feature::MProfile, "r10", Reg::R10},
    {Feature::MProfile, "r11", Reg::R11},
    {Feature::MProfile, "r12", Reg::R12},
    {Feature::MProfile, "sp", Reg::SP, 1, "data_ptr"},
    {Feature::MProfile, "lr", Reg::LR},
    {Feature::MProfile, "pc", Reg::PC, 1, "code_ptr"},
    {Feature::MProfile, "xpsr", Reg::XPSR},
    {Feature::Vfp, "d0", Reg::S0, 2, "ieee_double"},
    {Feature::Vfp, "d1", Reg::S2, 2, "ieee_double"},
    {Feature::Vfp, "d2", Reg::S4, 2, "ieee_double"},
    {Feature::Vfp, "d3", Reg::S6, 2, "ieee_double"},
    {Feature::Vfp, "d4", Reg::S8, 2, "ieee_double"},
    {Feature::Vfp, "d5", Reg::S10, 2, "ieee_double"},
    {Feature::Vfp, "d6", Reg::S12, 2, "ieee_double"},
    {Feature::Vfp, "d7", Reg::S14, 2, "ieee_double"},
    {Feature::Vfp, "d8", Reg::S16, 2, "ieee_double"},
    {Feature::Vfp, "d9", Reg::S18, 2, "ieee_double"},
    {Feature::Vfp, "d10", Reg::S20, 2, "ieee_double"},
    {Feature::Vfp, "d11", Reg::S22, 2, "ieee_double"},
    {Feature::Vfp, "d12", Reg::S24, 2, "ieee_double"},
    {Feature::Vfp, "d13", Reg::S26, 2, "ieee_double"},
    {Feature::Vfp, "d14", Reg::S28, 2, "ieee_double"},
    {Feature::Vfp, "d15", Reg::S30, 2, "ieee_double"},
    {Feature::Vfp, "fpscr", Reg::FPSCR, 1, "int", "float"},
    {Feature::MSystem, "msp", Reg::MSP, 1, "data_ptr", "system"},
    {Feature::MSystem, "psp", Reg::PSP, 1, "data_ptr", "system"},
    {Feature::MSystem, "primask", Reg::PRIMASK, 1, "int", "system"},
    {Feature::MSystem, "basepri", Reg::BASEPRI, 1, "int", "system"},
    {Feature::MSystem, "faultmask", Reg::FAULTMASK, 1, "int", "system"},
    {Feature::MSystem, "control", Reg::CONTROL, 1, "int", "system"},
};
static_assert(kRows[kSpNumber].first == Reg::SP && kRows[kPcNumber].first == Reg::PC);

constexpr std::size_t kRowCount = std::size(kRows);

Reg word_of(const Row& row, unsigned word) { return static_cast<Reg>(static_cast<std::size_t>(row.first) + word); }

std::string row_hex(const sim::Machine& machine, const Row& row)
{
    std::string text;
    for (unsigned word = 0; word < row.words; ++word) text += rsp::word_to_hex(machine.reg(word_of(row, word)));
    return text;
}

// The words of one register from its hex text, checked before any is set.
bool write_row(sim::Machine& machine, const Row& row, std::string_view hex)
{
    if (hex.size() != 8 * std::size_t{row.words}) return false;
    std::uint32_t values[2] = {};
    for (unsigned word = 0; word < row.words; ++word) {
        const auto value = rsp::word_from_hex(hex.substr(8 * word, 8));
        if (!value) return false;
        values[word] = *value;
    }
    for (unsigned word = 0; word < row.words; ++word) machine.set_reg(word_of(row, word), values[word]);
    return true;
}

std::string reg_element(const Row& row)
{
    std::string text = fmt::format("<reg name=\"{}\" bitsize=\"{}\"", row.name, 32 * row.words);
    if (!row.type.empty()) text += fmt::format(" type=\"{}\"", row.type);
    if (!row.group.empty()) text += fmt::format(" group=\"{}\"", row.group);
    return text + "/>\n";
}

}  // namespace

// The OS ABI keeps a gdb whose default is GNU/Linux from taking every
// address below 0x8000 for the end of the stack, which would stop
// backtraces and "finish". (qXfer replies are binary data, but nothing here
// needs escaping.)
const std::string& target_description()
{
    static const std::string text = [] {
        std::string features;
        for (std::size_t f = 0; f < std::size(kFeatureNames); ++f) {
            features += fmt::format("<feature name=\"{}\">\n", kFeatureNames[f]);
            for (const Row& row : kRows) {
                if (row.feature == static_cast<Feature>(f)) features += reg_element(row);
            }
            features += "</feature>\n";
        }
        return "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
               "<architecture>arm</architecture>\n<osabi>none</osabi>\n" +
               features + "</target>\n";
    }();
    return text;
}

std::size_t count() { return kRowCount; }

std::string read_all(const sim::Machine& machine)
{
    std::string text;
    for (const Row& row : kRows) text += row_hex(machine, row);
    return text;
}

// The special registers are written before the core ones: a stack pointer
// gdb changed must not be undone by the msp or psp that bank it.
bool write_all(sim::Machine& machine, std::string_view hex)
{
    std::size_t offsets[kRowCount];
    std::size_t size = 0;
    for (std::size_t i = 0; i < kRowCount; ++i) {
        offsets[i] = size;
        size += 8 * std::size_t{kRows[i].words};
    }
    if (hex.size() != size || !rsp::from_hex(hex)) return false;
    for (std::size_t i = kRowCount; i-- > 0;) {
        write_row(machine, kRows[i], hex.substr(offsets[i], 8 * std::size_t{kRows[i].words}));
    }
    return true;
}

std::optional<std::string> read(const sim::Machine& machine, unsigned number)
{
    if (number >= kRowCount) return std::nullopt;
    return row_hex(machine, kRows[number]);
}

bool write(sim::Machine& machine, unsigned number, std::string_view hex)
{
    return number < kRowCount && write_row(machine, kRows[number], hex);
}

}  // namespace boardsim::gdb_registers
