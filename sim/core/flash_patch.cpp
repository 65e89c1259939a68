#include "core/flash_patch.hpp"

namespace sim {

namespace {
// NUM_CODE 6 (bits 6:4, 14:12 0), NUM_LIT 2 (11:8), REV 0 (version 1).
constexpr std::uint32_t kCtrlReset = 0x00000260;
constexpr std::uint32_t kRemapWritable = 0x1FFFFFE0;
// REPLACE (31:30), COMP (28:2), ENABLE (0).
constexpr std::uint32_t kCompWritable = 0xDFFFFFFD;
constexpr std::uint32_t kCompEnable = 1u << 0;
constexpr std::uint32_t kCompAddress = 0x1FFFFFFC;
constexpr unsigned kReplaceShift = 30;
constexpr std::uint32_t kReplaceRemap = 0;
constexpr std::uint32_t kReplaceLower = 1;
constexpr std::uint32_t kReplaceUpper = 2;
}  // namespace

const Register<FlashPatch> FlashPatch::kRegisters[] = {
    {.offset = kCtrl, .name = "FP_CTRL", .reset = kCtrlReset, .writable = kCtrlEnable,
     .on_write = &FlashPatch::write_ctrl},
    {.offset = kRemap, .name = "FP_REMAP", .writable = kRemapWritable, .on_write = &FlashPatch::write_remap},
    {.offset = kComp0, .name = "FP_COMP", .writable = kCompWritable, .on_write = &FlashPatch::write_comparator,
     .count = kComparators},
};

FlashPatch::FlashPatch() : RegisterModel(kRegisters) {}

void FlashPatch::on_reset() { breakpoints_changed.emit(); }

std::string FlashPatch::element_name(const Register<FlashPatch>& row, unsigned index) const
{
    if (row.count == 1) return std::string(row.name);
    return fmt::format("{}{}", row.name, index);
}

// Without KEY the write changes nothing (ENABLE keeps its value).
bool FlashPatch::write_ctrl(const RegisterWrite& write, SimTime)
{
    if (!(write.written & kCtrlKey)) {
        store(kCtrl, write.old);
        return !log().misuse(name(), "FP_CTRL written without KEY (bit 1) set (the write is ignored)");
    }
    breakpoints_changed.emit();
    return true;
}

bool FlashPatch::write_remap(const RegisterWrite&, SimTime)
{
    log().unmodelled(name(), "FP_REMAP: remapping code and literals to SRAM is not modelled");
    return true;
}

bool FlashPatch::write_comparator(const RegisterWrite& write, SimTime)
{
    const bool remaps = (write.value >> kReplaceShift) == kReplaceRemap || write.index >= kCodeComparators;
    if ((write.value & kCompEnable) && remaps) {
        log().unmodelled(name(), fmt::format("FP_COMP{}: remapping an address (REPLACE 00 or a literal "
                                             "comparator) is not modelled", write.index));
    }
    breakpoints_changed.emit();
    return true;
}

std::set<std::uint32_t> FlashPatch::breakpoints() const
{
    std::set<std::uint32_t> addresses;
    if (!enabled()) return addresses;
    for (unsigned n = 0; n < kCodeComparators; ++n) {
        const std::uint32_t comp = stored(kComp0 + 4 * n);
        if (!(comp & kCompEnable)) continue;
        const std::uint32_t replace = comp >> kReplaceShift;
        const std::uint32_t word = comp & kCompAddress;
        if (replace & kReplaceLower) addresses.insert(word);
        if (replace & kReplaceUpper) addresses.insert(word + 2);
    }
    return addresses;
}

}  // namespace sim
