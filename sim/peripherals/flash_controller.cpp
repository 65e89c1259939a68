// Registers of the flash memory controller (offsets into its page, 0x400FD000):
//
//   0x000 FLASH_ADDRESS (FMA)       where the next operation acts: a word (bits
//                                   1:0 ignored), a 16 KiB sector (13:0 ignored)
//                                   or a 32-word buffer (6:0 ignored)
//   0x004 FLASH_DATA (FMD)          the word a program writes
//   0x008 FLASH_CONTROL (FMC)       the key in 31:16 (0xA442 while BOOTCFG's KEY
//                                   bit is set, else 0x71D5) with one of bit 0
//                                   WRITE, 1 ERASE, 2 MERASE, 3 COMT; the bit
//                                   reads 1 until the operation is done
//   0x00C FLASH_RAW_INT_STATUS (FCRIS)  0 ARIS a protected block was asked for,
//                                   1 PRIS an operation completed, 2 ERIS the
//                                   EEPROM's, 10 INVDRIS a 1 asked over a 0;
//                                   9 VOLTRIS, 11 ERRIS, 13 PROGRIS never rise
//   0x010 FLASH_INT_MASK (FCIM)     the same bits: which raise interrupt 29
//   0x014 FLASH_MASKED_INT_STATUS (FCMISC)  raw and mask; writing 1 clears a bit
//   0x020 FLASH_CONTROL2 (FMC2)     the key with bit 0 WRBUF: program every word
//                                   of the write buffer FWBVAL marks
//   0x030 FLASH_WRITE_BUFFER_VALID (FWBVAL)  bit n: FWB(n+1) is to be written;
//                                   the buffered write clears them
//   0x03C FLASH_PE_KEY (FLPEKEY)    the key in force (read only)
//   0x100 FLASH_WRITE_BUFFER1-32 (FWB1-FWB32)
//   0xFC0 FLASH_PERIPH_PROPERTIES (FLASHPP)  the flash size in 2 KiB less one
//   0xFC4 FLASH_SRAM_SIZE (SSIZE)   the SRAM size in 256 bytes less one
//
// Flash bits only go from 1 to 0 when programmed; an erase sets them all to
// 1 again. A program asking for a 1 where the cell holds 0 leaves the 0
// (INVDRIS); an operation on a block whose FMPPE bit is 0 does nothing (ARIS);
// a wrong key, a second operation while one runs or two at once is misuse and
// changes nothing. The cells change at the start of the operation; its bit and
// PRIS follow after the program or erase time (reads of the flash are not
// held off meanwhile, as the device's are). Committing a register (COMT) and
// the other registers of the page (the configuration, mirror and DMA ones)
// are not modelled: noted, and they read 0.
#include "peripherals/flash_controller.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr std::uint32_t kKeyShift = 16;
constexpr std::uint32_t kOperations =
    FlashController::kWrite | FlashController::kErase | FlashController::kMassErase | FlashController::kCommit;
constexpr std::uint32_t kInterruptBits = FlashController::kAccessError | FlashController::kDone |
                                         FlashController::kEeprom | FlashController::kPumpVoltage |
                                         FlashController::kInvalidData | FlashController::kEraseVerify |
                                         FlashController::kProgramVerify;
// busy_ keeps FMC2's WRBUF apart from FMC's WRITE.
constexpr std::uint32_t kBufferBusy = FlashController::kWriteBufferStart << 16;
constexpr std::uint32_t kBufferBytes = FlashController::kBufferWords * 4;

std::string operation_name(std::uint32_t operation)
{
    switch (operation) {
    case FlashController::kWrite: return "word program";
    case FlashController::kErase: return "sector erase";
    case FlashController::kMassErase: return "mass erase";
    case kBufferBusy: return "buffered write";
    default: return "commit";
    }
}

}  // namespace

// ---- The registers in system control's page --------------------------------------

const Register<FlashSystemRegisters> FlashSystemRegisters::kRegisters[] = {
    {.offset = kBootConfig, .name = "FLASH_BOOT_CONFIG", .reset = kBootConfigNewPart, .access = Access::ReadOnly},
    {.offset = kUserRegisters, .name = "FLASH_USER_REG", .reset = 0xFFFFFFFF, .count = 4},
    // A bit once cleared stays clear until a reset.
    {.offset = kReadProtect, .name = "FLASH_READ_PROTECT", .reset = 0xFFFFFFFF,
     .on_write = &FlashSystemRegisters::clear_read_protect, .count = kProtectRegisters},
    {.offset = kProgramProtect, .name = "FLASH_PROGRAM_PROTECT", .reset = 0xFFFFFFFF,
     .on_write = &FlashSystemRegisters::clear_program_protect, .count = kProtectRegisters},
};

FlashSystemRegisters::FlashSystemRegisters() : RegisterModel(kRegisters) {}

std::string FlashSystemRegisters::element_name(const Register<FlashSystemRegisters>& row, unsigned index) const
{
    if (row.count == 1) return std::string(row.name);
    return fmt::format("{}{}", row.name, index);
}

// A protection bit once cleared stays clear until a reset: a 1 written keeps what was there.
bool FlashSystemRegisters::clear_program_protect(const RegisterWrite& write, SimTime)
{
    store(kProgramProtect + 4 * write.index, write.old & write.written);
    return true;
}

bool FlashSystemRegisters::clear_read_protect(const RegisterWrite& write, SimTime)
{
    store(kReadProtect + 4 * write.index, write.old & write.written);
    return (write.old & ~write.written) == 0 ||
           !log().unmodelled(name(), "a FLASH_READ_PROTECT bit cleared: execute-only flash is not modelled, the "
                                     "block still reads as data");
}

bool FlashSystemRegisters::program_allowed(std::uint32_t offset) const
{
    const std::uint32_t block = offset / FlashController::kProtectBlockBytes;
    if (block / 32 >= kProtectRegisters) return false;
    return (stored(kProgramProtect + 4 * (block / 32)) >> (block % 32) & 1) != 0;
}

// ---- The controller ------------------------------------------------------------------

const Register<FlashController> FlashController::kRegisters[] = {
    {.offset = kAddress, .name = "FLASH_ADDRESS"},
    {.offset = kData, .name = "FLASH_DATA"},
    {.offset = kControl, .name = "FLASH_CONTROL", .on_read = &FlashController::read_control,
     .on_write = &FlashController::write_control},
    {.offset = kRawIntStatus, .name = "FLASH_RAW_INT_STATUS", .access = Access::ReadOnly,
     .on_read = &FlashController::read_raw},
    {.offset = kIntMask, .name = "FLASH_INT_MASK", .writable = kInterruptBits},
    {.offset = kMaskedIntStatus, .name = "FLASH_MASKED_INT_STATUS", .on_read = &FlashController::read_masked,
     .on_write = &FlashController::clear_interrupts},
    {.offset = kControl2, .name = "FLASH_CONTROL2", .on_read = &FlashController::read_control2,
     .on_write = &FlashController::write_control2},
    {.offset = kWriteBufferValid, .name = "FLASH_WRITE_BUFFER_VALID"},
    {.offset = kProgramEraseKey, .name = "FLASH_PE_KEY", .access = Access::ReadOnly,
     .on_read = &FlashController::read_key},
    {.offset = kWriteBuffer, .name = "FLASH_WRITE_BUFFER", .count = kBufferWords},
    {.offset = kPeripheralProperties, .name = "FLASH_PERIPH_PROPERTIES", .access = Access::ReadOnly,
     .on_read = &FlashController::read_flash_size},
    {.offset = kSramSize, .name = "FLASH_SRAM_SIZE", .access = Access::ReadOnly,
     .on_read = &FlashController::read_sram_size},
};

FlashController::FlashController(std::uint32_t sram_bytes, Config config)
    : RegisterModel(kRegisters), sram_bytes_(sram_bytes), config_(config)
{
    on_reset();
}

void FlashController::on_reset()
{
    system_.reset();
    raw_ = 0;
    busy_ = 0;
    done_at_ = SimTime{0};
}

void FlashController::connect_eeprom(std::function<bool()> raised, std::function<void()> clear)
{
    eeprom_raised_ = std::move(raised);
    eeprom_clear_ = std::move(clear);
}

std::string FlashController::element_name(const Register<FlashController>& row, unsigned index) const
{
    if (row.count == 1) return std::string(row.name);
    return fmt::format("{}{}", row.name, index + 1);
}

// ---- Time ------------------------------------------------------------------------------

// The operation in progress ends: its bit falls and PRIS rises.
void FlashController::advance(SimTime now)
{
    if (busy_ == 0 || now < done_at_) return;
    if (busy_ == kBufferBusy) store(kWriteBufferValid, 0);
    busy_ = 0;
    raw_ |= kDone;
}

std::optional<SimTime> FlashController::next_event(SimTime) const
{
    if (busy_ == 0) return std::nullopt;
    return done_at_;
}

std::uint32_t FlashController::raw_now() const
{
    const bool eeprom = eeprom_raised_ && eeprom_raised_();
    return raw_ | (eeprom ? kEeprom : 0);
}

bool FlashController::interrupt_asserted(unsigned) const { return (raw_now() & stored(kIntMask)) != 0; }

// ---- The registers' actions -------------------------------------------------------------

std::uint32_t FlashController::read_control(unsigned, SimTime) { return busy_ & kOperations; }
std::uint32_t FlashController::read_control2(unsigned, SimTime) { return busy_ == kBufferBusy ? kWriteBufferStart : 0; }
std::uint32_t FlashController::read_raw(unsigned, SimTime) { return raw_now(); }
std::uint32_t FlashController::read_masked(unsigned, SimTime) { return raw_now() & stored(kIntMask); }
std::uint32_t FlashController::read_key(unsigned, SimTime) { return key(); }

std::uint32_t FlashController::read_flash_size(unsigned, SimTime)
{
    const std::uint32_t bytes = array_ ? array_->size() : 0;
    return bytes == 0 ? 0 : bytes / kProtectBlockBytes - 1;
}

std::uint32_t FlashController::read_sram_size(unsigned, SimTime) { return sram_bytes_ / 256 - 1; }

bool FlashController::clear_interrupts(const RegisterWrite& write, SimTime)
{
    raw_ &= ~write.written;
    if ((write.written & kEeprom) && eeprom_clear_) eeprom_clear_();
    return true;
}

// The key in the top half, and nothing in progress; else the operation is
// refused, and the answer is whether the access itself goes through.
std::optional<bool> FlashController::refusal(std::string_view register_name, std::uint32_t written, SimTime now)
{
    advance(now);
    const std::uint32_t given = written >> kKeyShift;
    if (given != key()) {
        return !log().misuse(name(), fmt::format("{} written with the key 0x{:04X}, not 0x{:04X} (BOOTCFG's KEY bit "
                                                 "{}): the operation is ignored",
                                                 register_name, given, key(), system_.key_bit() ? "set" : "clear"));
    }
    if (busy_ != 0) {
        return !log().misuse(name(), fmt::format("{} written while a {} is in progress: the operation is ignored",
                                                 register_name, operation_name(busy_)));
    }
    return std::nullopt;
}

bool FlashController::in_flash(std::uint32_t offset, std::string_view what)
{
    if (array_ && offset < array_->size()) return true;
    raw_ |= kAccessError;
    log().misuse(name(), fmt::format("{} at 0x{:08X}, beyond the flash: nothing is done (FCRIS ARIS)", what, offset));
    return false;
}

// An operation on a block that FMPPE protects does nothing but raise ARIS.
bool FlashController::protected_range(std::uint32_t begin, std::uint32_t end, std::string_view what)
{
    for (std::uint32_t block = begin; block < end; block += kProtectBlockBytes) {
        if (system_.program_allowed(block)) continue;
        raw_ |= kAccessError;
        log().misuse(name(), fmt::format("{} at 0x{:08X}, whose 2 KiB block FLASH_PROGRAM_PROTECT protects: nothing "
                                         "is done (FCRIS ARIS)",
                                         what, begin));
        return true;
    }
    return false;
}

void FlashController::start(std::uint32_t operation, SimTime now, SimTime takes)
{
    busy_ = operation;
    done_at_ = now + takes;
}

// Programming only clears bits: a 1 asked over a 0 stays 0.
void FlashController::program_word(std::uint32_t offset, std::uint32_t data)
{
    std::array<std::uint8_t, 4> cell{};
    array_->read(offset, cell);
    std::uint32_t old = 0;
    for (unsigned i = 0; i < 4; ++i) old |= std::uint32_t{cell[i]} << (8 * i);
    const std::uint32_t kept = old & data;
    if (kept != data) {
        raw_ |= kInvalidData;
        log().misuse(name(), fmt::format("program of 0x{:08X} over 0x{:08X} at 0x{:08X}: a bit cannot go from 0 to 1 "
                                         "without an erase, it stays 0 (FCRIS INVDRIS)",
                                         data, old, offset));
    }
    if (kept == old) return;
    for (unsigned i = 0; i < 4; ++i) cell[i] = static_cast<std::uint8_t>(kept >> (8 * i));
    array_->write(offset, cell);
}

void FlashController::erase(std::uint32_t begin, std::uint32_t size)
{
    const std::vector<std::uint8_t> erased(size, 0xFF);
    array_->write(begin, erased);
}

bool FlashController::write_control(const RegisterWrite& write, SimTime now)
{
    const std::uint32_t operation = write.written & kOperations;
    store(kControl, 0);
    if (operation == 0) return true;
    if (const auto refused = refusal("FLASH_CONTROL", write.written, now)) return *refused;
    if (std::popcount(operation) != 1) {
        return !log().misuse(name(), "FLASH_CONTROL written with more than one of WRITE, ERASE, MERASE and COMT: "
                                     "the operation is ignored");
    }
    if (operation == kCommit) {
        return !log().unmodelled(name(), "FLASH_CONTROL COMT: committing a register to the non-volatile store is not "
                                         "modelled, nothing is committed");
    }
    const std::uint32_t address = stored(kAddress);
    if (operation == kMassErase) {
        if (!array_ || protected_range(0, array_->size(), "mass erase")) return true;
        erase(0, array_->size());
        start(operation, now, config_.mass_erase);
        return true;
    }
    const std::string_view what = operation == kWrite ? "word program" : "sector erase";
    if (!in_flash(address, what)) return true;
    if (operation == kWrite) {
        const std::uint32_t word = address & ~3u;
        if (protected_range(word, word + 4, what)) return true;
        program_word(word, stored(kData));
        start(operation, now, config_.word_program);
        return true;
    }
    const std::uint32_t sector = address & ~(kSectorBytes - 1);
    if (protected_range(sector, sector + kSectorBytes, what)) return true;
    erase(sector, kSectorBytes);
    start(operation, now, config_.sector_erase);
    return true;
}

// Every word FWBVAL marks goes to its place in the 32-word row FMA names.
bool FlashController::write_control2(const RegisterWrite& write, SimTime now)
{
    store(kControl2, 0);
    if ((write.written & kWriteBufferStart) == 0) return true;
    if (const auto refused = refusal("FLASH_CONTROL2", write.written, now)) return *refused;
    const std::uint32_t row = stored(kAddress) & ~(kBufferBytes - 1);
    if (!in_flash(row, "buffered write") || protected_range(row, row + kBufferBytes, "buffered write")) return true;
    const std::uint32_t valid = stored(kWriteBufferValid);
    for (unsigned word = 0; word < kBufferWords; ++word) {
        if ((valid >> word) & 1) program_word(row + 4 * word, stored(kWriteBuffer + 4 * word));
    }
    start(kBufferBusy, now, config_.word_program * std::max(1, std::popcount(valid)));
    return true;
}

}  // namespace sim
