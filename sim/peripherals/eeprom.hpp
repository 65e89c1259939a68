// The EEPROM block: 96 blocks of 16 words, read and written a word at a time
// through an offset and block register, each write taking the program time
// behind the working bit; per-block protection and passwords (block 0's locks
// the whole EEPROM), hiding until reset, a debug mass erase, and the support
// register that reports, after a start-up, a write that power loss tore.
// What it keeps without power (the words, protections, passwords and a torn
// write) is its store, which the board may keep in a file.
// Register by register see eeprom.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/register_table.hpp"
#include "core/signal.hpp"

namespace sim {

class Eeprom final : public RegisterModel<Eeprom> {
public:
    static constexpr std::uint32_t kSize = 0x000;           // EESIZE
    static constexpr std::uint32_t kBlock = 0x004;          // EEBLOCK
    static constexpr std::uint32_t kOffset = 0x008;         // EEOFFSET
    static constexpr std::uint32_t kReadWrite = 0x010;      // EERDWR
    static constexpr std::uint32_t kReadWriteInc = 0x014;   // EERDWRINC
    static constexpr std::uint32_t kDone = 0x018;           // EEDONE
    static constexpr std::uint32_t kSupport = 0x01C;        // EESUPP
    static constexpr std::uint32_t kUnlock = 0x020;         // EEUNLOCK
    static constexpr std::uint32_t kProtect = 0x030;        // EEPROT
    static constexpr std::uint32_t kPassword = 0x034;       // EEPASS0-2
    static constexpr std::uint32_t kInterrupt = 0x040;      // EEINT
    static constexpr std::uint32_t kHide = 0x050;           // EEHIDE0-2
    static constexpr std::uint32_t kDebugMassErase = 0x080;  // EEDBGME
    static constexpr unsigned kBlocks = 96;
    static constexpr unsigned kWordsPerBlock = 16;
    static constexpr unsigned kWords = kBlocks * kWordsPerBlock;
    static constexpr unsigned kPasswordWords = 3;
    // EEDONE
    static constexpr std::uint32_t kWorking = 1u << 0;
    static constexpr std::uint32_t kNoPermission = 1u << 4;
    static constexpr std::uint32_t kWriteBusy = 1u << 5;
    // EESUPP
    static constexpr std::uint32_t kEraseRetry = 1u << 2;
    static constexpr std::uint32_t kProgramRetry = 1u << 3;
    // EEDBGME
    static constexpr std::uint32_t kMassEraseKey = 0xE37B;

    struct Config {
        SimTime word_program{std::chrono::microseconds(110)};
        SimTime mass_erase{std::chrono::milliseconds(8)};
    };

    // What the EEPROM keeps without power.
    struct Store {
        std::array<std::uint32_t, kWords> words{};
        std::array<std::uint32_t, kBlocks> protection{};
        std::array<std::array<std::uint32_t, kPasswordWords>, kBlocks> passwords{};
        std::uint32_t torn = 0;  // the EESUPP bit a write torn by power loss leaves, 0 for none

        Store();
        template <class Fields>
        void fields(Fields& f)
        {
            f(words, protection, passwords, torn);
        }
    };
    // The store as bytes (a file's contents) and back; a size that is not
    // the store's is refused with std::invalid_argument.
    static constexpr std::size_t kStoreBytes = (kWords + kBlocks + kBlocks * kPasswordWords + 1) * 4;
    std::vector<std::uint8_t> store_bytes() const;
    void load_store(std::span<const std::uint8_t> bytes);
    // After every change of the store.
    Signal<> store_changed;

    explicit Eeprom(Config config);

    std::string_view name() const override { return "EEPROM"; }
    void advance(SimTime now) override;
    std::optional<SimTime> next_event(SimTime now) const override;
    // The EEPROM raises its completion through the flash controller's
    // interrupt (FCRIS ERIS): its own output stays low, but says when to look.
    bool interrupt_asserted(unsigned) const override { return false; }
    bool completion_raised() const { return completion_raised_; }
    void clear_completion() { completion_raised_ = false; }

    // Power is lost `into` the program time of the `nth` word written from
    // now on (1 for the next): before half the program time the old word
    // stays, after it the new one; either way the next start-up finds the
    // write torn. When it comes, the board resets as at power-on.
    void lose_power_in_write(unsigned nth, SimTime into);
    std::optional<SimTime> next_power_loss() const { return power_loss_at_; }
    // The power loss due by `now`, if any: the write is torn, the store says so.
    std::optional<SimTime> take_power_loss(SimTime now);

private:
    friend class RegisterModel<Eeprom>;
    static const Register<Eeprom> kRegisters[];
    template <class Fields>
    void fields(Fields& f)
    {
        f(store_, busy_until_, done_flags_, support_, unlocked_, master_unlocked_, unlock_progress_, hidden_,
          completion_raised_, retry_shown_, writes_seen_, pending_);
    }

    std::string element_name(const Register<Eeprom>& row, unsigned index) const override;
    GuestEventKind unlisted_kind() const override { return GuestEventKind::Unmodelled; }
    void on_reset() override;

    std::uint32_t read_data(unsigned index, SimTime now);
    std::uint32_t peek_data(unsigned index, SimTime now);
    std::uint32_t read_done(unsigned index, SimTime now);
    std::uint32_t read_support(unsigned index, SimTime now);
    std::uint32_t read_unlock(unsigned index, SimTime now);
    std::uint32_t read_protect(unsigned index, SimTime now);
    std::uint32_t read_password(unsigned index, SimTime now);
    std::uint32_t read_mass_erase(unsigned index, SimTime now);
    bool write_block(const RegisterWrite& write, SimTime now);
    bool write_data(const RegisterWrite& write, SimTime now);
    bool write_data_inc(const RegisterWrite& write, SimTime now);
    bool write_unlock(const RegisterWrite& write, SimTime now);
    bool write_protect(const RegisterWrite& write, SimTime now);
    bool write_password(const RegisterWrite& write, SimTime now);
    bool write_hide(const RegisterWrite& write, SimTime now);
    bool write_mass_erase(const RegisterWrite& write, SimTime now);

    unsigned block() const { return stored(kBlock); }
    unsigned word_index() const { return block() * kWordsPerBlock + stored(kOffset); }
    bool has_password(unsigned block) const;
    bool locked(unsigned block) const;
    bool hidden(unsigned block) const { return (hidden_[block / 32] >> (block % 32)) & 1; }
    bool may_read(unsigned block) const;
    bool may_write(unsigned block) const;
    // A write's checks: not busy, the block shown and writable; the answer
    // is whether the access goes through, nullopt when the write may start.
    std::optional<bool> refusal(std::string_view what, bool needs_write, SimTime now);
    void start_program(SimTime now, SimTime takes);
    void changed() { store_changed.emit(); }

    Config config_;
    Store store_;
    SimTime busy_until_{0};
    std::uint32_t done_flags_ = 0;  // EEDONE's NOPERM and WRBUSY of the last write
    std::uint32_t support_ = 0;
    bool unlocked_ = false;         // the selected block (its password given)
    bool master_unlocked_ = false;  // block 0's password given
    unsigned unlock_progress_ = 0;  // password words given so far
    std::array<std::uint32_t, 3> hidden_{};
    bool completion_raised_ = false;
    bool retry_shown_ = false;  // a torn write reported since power came
    // The power-loss fault (a test setting, not state of the device).
    struct PowerLoss {
        unsigned nth = 0;
        SimTime into{0};
    };
    std::optional<PowerLoss> power_loss_;
    unsigned writes_seen_ = 0;
    std::optional<SimTime> power_loss_at_;
    // The word the write torn by power loss was to leave, and its old value.
    struct Pending {
        unsigned word = 0;
        std::uint32_t old = 0;
        std::uint32_t value = 0;
        SimTime started{0};
    };
    std::optional<Pending> pending_;
};

}  // namespace sim
