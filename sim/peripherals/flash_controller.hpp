// The flash memory controller: it erases the on-chip flash a 16 KiB sector at
// a time or all at once, and programs it a word at a time or from its 32-word
// write buffer, behind a write key and the per-2-KiB protection bits. Its
// boot configuration, user and protection registers lie in system control's
// page (FlashSystemRegisters); the board routes that part of the page here.
// Register by register see flash_controller.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/register_table.hpp"

namespace sim {

// The cells the controller programs: the board's flash, as the core reads
// it, by offset from the flash's base. A write is the program's new code as
// far as the core is concerned (it translates that range again).
class FlashArray {
public:
    virtual ~FlashArray() = default;
    virtual std::uint32_t size() const = 0;
    virtual void read(std::uint32_t offset, std::span<std::uint8_t> bytes) const = 0;
    virtual void write(std::uint32_t offset, std::span<const std::uint8_t> bytes) = 0;
};

class FlashController;

// BOOTCFG, USER_REG0-3, FMPRE0-15 and FMPPE0-15: offsets into system
// control's page, where the device puts them.
class FlashSystemRegisters final : public RegisterModel<FlashSystemRegisters> {
public:
    static constexpr std::uint32_t kBootConfig = 0x1D0;
    static constexpr std::uint32_t kUserRegisters = 0x1E0;
    static constexpr std::uint32_t kReadProtect = 0x200;
    static constexpr std::uint32_t kProgramProtect = 0x400;
    static constexpr unsigned kProtectRegisters = 16;
    // BOOTCFG as a new part reads: nothing committed (NW), the key bit set
    // (the key is 0xA442), debug port enabled (DBG1 set, DBG0 clear).
    static constexpr std::uint32_t kBootConfigNewPart = 0xFFFFFFFE;
    static constexpr std::uint32_t kBootConfigKey = 1u << 4;

    std::string_view name() const override { return "FLASH_CTRL"; }
    // Whether the 2 KiB block at flash offset `offset` may be programmed or erased.
    bool program_allowed(std::uint32_t offset) const;
    bool key_bit() const { return (stored(kBootConfig) & kBootConfigKey) != 0; }

private:
    friend class FlashController;
    friend class RegisterModel<FlashSystemRegisters>;
    static const Register<FlashSystemRegisters> kRegisters[];
    FlashSystemRegisters();
    template <class Fields>
    void fields(Fields&)
    {
    }

    bool clear_program_protect(const RegisterWrite& write, SimTime now);
    bool clear_read_protect(const RegisterWrite& write, SimTime now);
    std::string element_name(const Register<FlashSystemRegisters>& row, unsigned index) const override;
};

class FlashController final : public RegisterModel<FlashController> {
public:
    static constexpr std::uint32_t kAddress = 0x000;           // FMA
    static constexpr std::uint32_t kData = 0x004;              // FMD
    static constexpr std::uint32_t kControl = 0x008;           // FMC
    static constexpr std::uint32_t kRawIntStatus = 0x00C;      // FCRIS
    static constexpr std::uint32_t kIntMask = 0x010;           // FCIM
    static constexpr std::uint32_t kMaskedIntStatus = 0x014;   // FCMISC
    static constexpr std::uint32_t kControl2 = 0x020;          // FMC2
    static constexpr std::uint32_t kWriteBufferValid = 0x030;  // FWBVAL
    static constexpr std::uint32_t kProgramEraseKey = 0x03C;   // FLPEKEY
    static constexpr std::uint32_t kWriteBuffer = 0x100;       // FWB1-FWB32
    static constexpr std::uint32_t kPeripheralProperties = 0xFC0;  // FLASHPP: the flash size
    static constexpr std::uint32_t kSramSize = 0xFC4;          // SSIZE
    // FMC
    static constexpr std::uint32_t kWrite = 1u << 0;
    static constexpr std::uint32_t kErase = 1u << 1;
    static constexpr std::uint32_t kMassErase = 1u << 2;
    static constexpr std::uint32_t kCommit = 1u << 3;
    // FMC2
    static constexpr std::uint32_t kWriteBufferStart = 1u << 0;
    // FCRIS, FCIM, FCMISC
    static constexpr std::uint32_t kAccessError = 1u << 0;    // ARIS: a protected block
    static constexpr std::uint32_t kDone = 1u << 1;           // PRIS: a program or erase completed
    static constexpr std::uint32_t kEeprom = 1u << 2;         // ERIS: the EEPROM's operation completed
    static constexpr std::uint32_t kPumpVoltage = 1u << 9;    // VOLTRIS
    static constexpr std::uint32_t kInvalidData = 1u << 10;   // INVDRIS: a 1 asked over a 0
    static constexpr std::uint32_t kEraseVerify = 1u << 11;   // ERRIS
    static constexpr std::uint32_t kProgramVerify = 1u << 13;  // PROGRIS
    static constexpr std::uint32_t kKeyNewPart = 0xA442;      // BOOTCFG KEY set
    static constexpr std::uint32_t kKeyOther = 0x71D5;        // BOOTCFG KEY clear
    static constexpr std::uint32_t kSectorBytes = 16 * 1024;
    static constexpr std::uint32_t kProtectBlockBytes = 2 * 1024;
    static constexpr unsigned kBufferWords = 32;

    // Program and erase times (of the device's flash characteristics).
    struct Config {
        SimTime word_program{std::chrono::microseconds(30)};
        SimTime sector_erase{std::chrono::milliseconds(15)};
        SimTime mass_erase{std::chrono::milliseconds(15)};
    };

    FlashController(std::uint32_t sram_bytes, Config config);

    std::string_view name() const override { return "FLASH_CTRL"; }
    // The registers the device puts in system control's page.
    FlashSystemRegisters& system_registers() { return system_; }
    // The cells it programs; until connected it has none (every operation is refused).
    void connect_array(FlashArray& array) { array_ = &array; }
    // The EEPROM's completion, which the device reports among the
    // controller's interrupts (ERIS); `clear` takes it back.
    void connect_eeprom(std::function<bool()> raised, std::function<void()> clear);

    void advance(SimTime now) override;
    std::optional<SimTime> next_event(SimTime now) const override;
    bool interrupt_asserted(unsigned output) const override;

    // The key FMC and FMC2 take in their top half.
    std::uint32_t key() const { return system_.key_bit() ? kKeyNewPart : kKeyOther; }

private:
    friend class RegisterModel<FlashController>;
    static const Register<FlashController> kRegisters[];
    template <class Fields>
    void fields(Fields& f)
    {
        f(system_, raw_, busy_, done_at_);
    }

    GuestEventKind unlisted_kind() const override { return GuestEventKind::Unmodelled; }
    std::string element_name(const Register<FlashController>& row, unsigned index) const override;
    void on_reset() override;

    std::uint32_t read_control(unsigned index, SimTime now);
    std::uint32_t read_control2(unsigned index, SimTime now);
    std::uint32_t read_raw(unsigned index, SimTime now);
    std::uint32_t read_masked(unsigned index, SimTime now);
    std::uint32_t read_key(unsigned index, SimTime now);
    std::uint32_t read_flash_size(unsigned index, SimTime now);
    std::uint32_t read_sram_size(unsigned index, SimTime now);
    bool write_control(const RegisterWrite& write, SimTime now);
    bool write_control2(const RegisterWrite& write, SimTime now);
    bool clear_interrupts(const RegisterWrite& write, SimTime now);

    // Why an operation asked for is not started (a wrong key, one in
    // progress): whether the access goes through; nullopt: it starts.
    std::optional<bool> refusal(std::string_view register_name, std::uint32_t written, SimTime now);
    bool in_flash(std::uint32_t offset, std::string_view what);
    bool protected_range(std::uint32_t begin, std::uint32_t end, std::string_view what);
    void program_word(std::uint32_t offset, std::uint32_t data);
    void erase(std::uint32_t begin, std::uint32_t size);
    void start(std::uint32_t operation, SimTime now, SimTime takes);
    std::uint32_t raw_now() const;

    std::uint32_t sram_bytes_;
    Config config_;
    FlashSystemRegisters system_;
    FlashArray* array_ = nullptr;
    std::function<bool()> eeprom_raised_;
    std::function<void()> eeprom_clear_;
    std::uint32_t raw_ = 0;   // FCRIS but ERIS, which the EEPROM holds
    std::uint32_t busy_ = 0;  // the FMC or FMC2 bit of the operation in progress (FMC2's as bit 16)
    SimTime done_at_{0};
};

}  // namespace sim
