// Registers of the EEPROM block (offsets into its page, 0x400AF000):
//
//   0x000 EEPROM_SIZE (EESIZE)      96 blocks (26:16) of 1536 words (15:0)
//   0x004 EEPROM_BLOCK (EEBLOCK)    the block the data registers reach; a
//                                   block past the last is misuse and not taken;
//                                   leaving a block locks it again
//   0x008 EEPROM_OFFSET (EEOFFSET)  the word in the block (3:0)
//   0x010 EEPROM_READ_WRITE (EERDWR)  the word; a write programs it
//   0x014 EEPROM_READ_WRITE_INC (EERDWRINC)  the same, then the offset steps on,
//                                   from 15 round to 0 in the same block
//   0x018 EEPROM_DONE (EEDONE)      0 WORKING while a write programs, 4 NOPERM a
//                                   write the protection refused, 5 WRBUSY a write
//                                   made while working (both of the last write)
//   0x01C EEPROM_SUPPORT (EESUPP)   after a start-up: 2 ERETRY, 3 PRETRY, a write
//                                   torn by power loss whose erase or program must
//                                   be retried; the next reset of the block (its
//                                   software reset) retries it and clears them
//   0x020 EEPROM_UNLOCK (EEUNLOCK)  the password of the selected block, a word a
//                                   write (block 0's unlocks the whole EEPROM);
//                                   reads 1 while unlocked
//   0x030 EEPROM_PROTECT (EEPROT)   the selected block's protection, 2:0 PROT:
//                                   0 read-write (with a password only while
//                                   unlocked), 1 read-only while locked (read-only
//                                   without a password), 2 read-only and only while
//                                   unlocked; 3 ACC (supervisor only: not modelled)
//   0x034 EEPROM_PASSWORD0-2 (EEPASS0-2)  the selected block's password, written
//                                   once a word; read 1 once set
//   0x040 EEPROM_INT (EEINT)        bit 0: a write's end raises the flash
//                                   controller's ERIS
//   0x050 EEPROM_HIDE0-2 (EEHIDE0-2)  bit n hides block 32 x i + n until reset
//                                   (block 0 cannot be hidden)
//   0x080 EEPROM_DEBUG_MASS_ERASE (EEDBGME)  0xE37B in 31:16 with bit 0 erases every
//                                   word, protection and password
//
// Writes of words, protections and passwords take the program time, the mass
// erase its own; a write while one is in progress is refused. What the
// program may not reach reads 0 and takes no write, noted as misuse. The
// start-up check takes no time.
#include "peripherals/eeprom.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr std::uint32_t kSizeValue = (Eeprom::kBlocks << 16) | Eeprom::kWords;
constexpr std::uint32_t kProtectBits = 0xF;
constexpr std::uint32_t kProtectSupervisor = 1u << 3;
constexpr std::uint32_t kKeyShift = 16;
constexpr std::uint32_t kErased = 0xFFFFFFFF;

}  // namespace

Eeprom::Store::Store() { words.fill(kErased); }

const Register<Eeprom> Eeprom::kRegisters[] = {
    {.offset = kSize, .name = "EEPROM_SIZE", .reset = kSizeValue, .access = Access::ReadOnly},
    {.offset = kBlock, .name = "EEPROM_BLOCK", .writable = 0xFFFF, .on_write = &Eeprom::write_block},
    {.offset = kOffset, .name = "EEPROM_OFFSET", .writable = 0xF},
    {.offset = kReadWrite, .name = "EEPROM_READ_WRITE", .on_read = &Eeprom::read_data,
     .on_write = &Eeprom::write_data, .on_debug_read = &Eeprom::peek_data},
    {.offset = kReadWriteInc, .name = "EEPROM_READ_WRITE_INC", .on_read = &Eeprom::read_data,
     .on_write = &Eeprom::write_data_inc, .on_debug_read = &Eeprom::peek_data},
    {.offset = kDone, .name = "EEPROM_DONE", .access = Access::ReadOnly, .on_read = &Eeprom::read_done},
    {.offset = kSupport, .name = "EEPROM_SUPPORT", .access = Access::ReadOnly, .on_read = &Eeprom::read_support},
    {.offset = kUnlock, .name = "EEPROM_UNLOCK", .on_read = &Eeprom::read_unlock, .on_write = &Eeprom::write_unlock},
    {.offset = kProtect, .name = "EEPROM_PROTECT", .writable = kProtectBits, .on_read = &Eeprom::read_protect,
     .on_write = &Eeprom::write_protect},
    {.offset = kPassword, .name = "EEPROM_PASSWORD", .on_read = &Eeprom::read_password,
     .on_write = &Eeprom::write_password, .count = kPasswordWords},
    {.offset = kInterrupt, .name = "EEPROM_INT", .writable = 0x1},
    {.offset = kHide, .name = "EEPROM_HIDE", .on_write = &Eeprom::write_hide, .count = 3},
    {.offset = kDebugMassErase, .name = "EEPROM_DEBUG_MASS_ERASE", .on_read = &Eeprom::read_mass_erase,
     .on_write = &Eeprom::write_mass_erase},
};

Eeprom::Eeprom(Config config) : RegisterModel(kRegisters), config_(config) { on_reset(); }

std::string Eeprom::element_name(const Register<Eeprom>& row, unsigned index) const
{
    if (row.count == 1) return std::string(row.name);
    return fmt::format("{}{}", row.name, index);
}

// A reset runs the start-up check: a torn write is reported the first time
// after power comes, and retried (its bits cleared) at the next reset.
void Eeprom::on_reset()
{
    busy_until_ = SimTime{0};
    done_flags_ = 0;
    support_ = 0;
    unlocked_ = false;
    master_unlocked_ = false;
    unlock_progress_ = 0;
    hidden_ = {};
    completion_raised_ = false;
    if (store_.torn != 0 && !retry_shown_) {
        support_ = store_.torn;
        retry_shown_ = true;
    } else if (store_.torn != 0) {
        store_.torn = 0;
        changed();
    }
}

// ---- The store ------------------------------------------------------------------------

// The store's bytes are its fields in order, as a saved state lists them.
std::vector<std::uint8_t> Eeprom::store_bytes() const
{
    StateWriter out;
    out(store_);
    return out.bytes();
}

// A store read from a file is the EEPROM as power comes: a torn write in it
// is reported at the next start-up.
void Eeprom::load_store(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != kStoreBytes) {
        throw std::invalid_argument(
            fmt::format("an EEPROM store holds {} bytes (this one has {})", kStoreBytes, bytes.size()));
    }
    StateReader in(bytes);
    in(store_);
    in.finish();
    store_.torn &= kEraseRetry | kProgramRetry;
    retry_shown_ = false;
}

// ---- Time -----------------------------------------------------------------------------

void Eeprom::advance(SimTime now)
{
    if (busy_until_ == SimTime{0} || now < busy_until_) return;
    busy_until_ = SimTime{0};
    if (stored(kInterrupt) & 1) completion_raised_ = true;
}

std::optional<SimTime> Eeprom::next_event(SimTime) const
{
    std::optional<SimTime> next;
    if (busy_until_ != SimTime{0}) next = busy_until_;
    if (power_loss_at_ && (!next || *power_loss_at_ < *next)) next = power_loss_at_;
    return next;
}

void Eeprom::start_program(SimTime now, SimTime takes)
{
    busy_until_ = now + takes;
    done_flags_ = 0;
    changed();
}

// ---- Power loss -----------------------------------------------------------------------

void Eeprom::lose_power_in_write(unsigned nth, SimTime into)
{
    power_loss_ = PowerLoss{nth, std::min(into, config_.word_program - SimTime{1})};
    writes_seen_ = 0;
}

// Up to half the program time the cells still hold the old word; from then
// on the new one, with the clean-up of the old copy left undone.
std::optional<SimTime> Eeprom::take_power_loss(SimTime now)
{
    if (!power_loss_at_ || now < *power_loss_at_ || !pending_) return std::nullopt;
    const SimTime at = *std::exchange(power_loss_at_, std::nullopt);
    const bool before_commit = at - pending_->started < config_.word_program / 2;
    store_.words[pending_->word] = before_commit ? pending_->old : pending_->value;
    store_.torn = before_commit ? kProgramRetry : kEraseRetry;
    pending_.reset();
    busy_until_ = SimTime{0};
    retry_shown_ = false;
    changed();
    return at;
}

// ---- Access rules -----------------------------------------------------------------------

bool Eeprom::has_password(unsigned block) const
{
    for (std::uint32_t word : store_.passwords[block]) {
        if (word != kErased && word != 0) return true;
    }
    return false;
}

bool Eeprom::locked(unsigned block) const
{
    if (has_password(0) && !master_unlocked_) return true;
    return block != 0 && has_password(block) && !(unlocked_ && block == this->block());
}

bool Eeprom::may_read(unsigned block) const
{
    if (hidden(block)) return false;
    const std::uint32_t protection = store_.protection[block] & 0x7;
    if (!locked(block)) return true;
    return protection == 1;  // read-only while locked
}

bool Eeprom::may_write(unsigned block) const
{
    if (hidden(block)) return false;
    const std::uint32_t protection = store_.protection[block] & 0x7;
    const bool password = has_password(block) || has_password(0);
    if (protection == 0) return !locked(block);
    if (protection == 1) return password && !locked(block);
    return false;
}

std::optional<bool> Eeprom::refusal(std::string_view what, bool needs_write, SimTime now)
{
    advance(now);
    if (busy_until_ != SimTime{0}) {
        done_flags_ = kWriteBusy;
        return !log().misuse(name(), fmt::format("{} while a write is in progress (EEPROM_DONE WORKING): it is "
                                                 "ignored",
                                                 what));
    }
    if (needs_write && !may_write(block())) {
        done_flags_ = kNoPermission;
        return !log().misuse(name(), fmt::format("{} to block {}, which its protection, password or hiding keeps "
                                                 "from being written: it is ignored (EEPROM_DONE NOPERM)",
                                                 what, block()));
    }
    return std::nullopt;
}

// ---- The registers' actions -------------------------------------------------------------

bool Eeprom::write_block(const RegisterWrite& write, SimTime)
{
    if (write.value >= kBlocks) {
        store(kBlock, write.old);
        return !log().misuse(name(), fmt::format("EEPROM_BLOCK written with {}, past the last block ({}): not taken",
                                                 write.value, kBlocks - 1));
    }
    if (write.value != write.old) {
        unlocked_ = false;
        unlock_progress_ = 0;
    }
    return true;
}

std::uint32_t Eeprom::peek_data(unsigned, SimTime) { return may_read(block()) ? store_.words[word_index()] : 0; }

std::uint32_t Eeprom::read_data(unsigned, SimTime now)
{
    if (may_read(block())) return store_.words[word_index()];
    log().misuse(name(), fmt::format("read of block {}, which its protection, password or hiding keeps from being "
                                     "read: it reads 0",
                                     block()));
    (void)now;
    return 0;
}

bool Eeprom::write_data(const RegisterWrite& write, SimTime now)
{
    if (const auto refused = refusal("a word write", true, now)) return *refused;
    const unsigned word = word_index();
    ++writes_seen_;
    if (power_loss_ && writes_seen_ == power_loss_->nth) {
        pending_ = Pending{word, store_.words[word], write.written, now};
        power_loss_at_ = now + power_loss_->into;
        power_loss_.reset();
    }
    store_.words[word] = write.written;
    start_program(now, config_.word_program);
    return true;
}

bool Eeprom::write_data_inc(const RegisterWrite& write, SimTime now)
{
    const bool result = write_data(write, now);
    store(kOffset, (stored(kOffset) + 1) % kWordsPerBlock);
    return result;
}

std::uint32_t Eeprom::read_done(unsigned, SimTime now)
{
    advance(now);
    return done_flags_ | (busy_until_ != SimTime{0} ? kWorking : 0);
}

std::uint32_t Eeprom::read_support(unsigned, SimTime) { return support_; }
std::uint32_t Eeprom::read_unlock(unsigned, SimTime) { return locked(block()) ? 0 : 1; }
std::uint32_t Eeprom::read_protect(unsigned, SimTime) { return store_.protection[block()]; }
std::uint32_t Eeprom::read_password(unsigned index, SimTime)
{
    const std::uint32_t word = store_.passwords[block()][index];
    return word != kErased && word != 0 ? 1 : 0;
}
std::uint32_t Eeprom::read_mass_erase(unsigned, SimTime now)
{
    advance(now);
    return busy_until_ != SimTime{0} && stored(kDebugMassErase) ? 1 : 0;
}

// The password's words in order; a wrong one starts again, locked.
bool Eeprom::write_unlock(const RegisterWrite& write, SimTime)
{
    const unsigned target = has_password(0) && !master_unlocked_ ? 0 : block();
    const auto& password = store_.passwords[target];
    if (!has_password(target)) return true;
    if (write.written != password[unlock_progress_]) {
        unlock_progress_ = 0;
        return !log().misuse(name(), fmt::format("EEPROM_UNLOCK written with a word that is not block {}'s password: "
                                                 "it stays locked",
                                                 target));
    }
    ++unlock_progress_;
    const bool complete =
        unlock_progress_ == kPasswordWords || password[unlock_progress_] == kErased || password[unlock_progress_] == 0;
    if (!complete) return true;
    unlock_progress_ = 0;
    if (target == 0) master_unlocked_ = true;
    unlocked_ = true;
    return true;
}

bool Eeprom::write_protect(const RegisterWrite& write, SimTime now)
{
    if ((write.value & 0x7) == 3) {
        return !log().misuse(name(), "EEPROM_PROTECT written with PROT 3, which is reserved: not taken");
    }
    if (locked(block()) || hidden(block())) {
        return !log().misuse(name(), fmt::format("EEPROM_PROTECT of block {} written while it is locked: not taken",
                                                 block()));
    }
    if (const auto refused = refusal("an EEPROM_PROTECT write", false, now)) return *refused;
    if ((write.value & kProtectSupervisor) &&
        log().unmodelled(name(), "EEPROM_PROTECT ACC (supervisor only) is not modelled: unprivileged code may still "
                                 "reach the block")) {
        return false;
    }
    store_.protection[block()] = write.value;
    start_program(now, config_.word_program);
    return true;
}

// A password word is written once; a mass erase clears it.
bool Eeprom::write_password(const RegisterWrite& write, SimTime now)
{
    std::uint32_t& word = store_.passwords[block()][write.index];
    if (word != kErased && word != 0) {
        return !log().misuse(name(), fmt::format("EEPROM_PASSWORD{} of block {} written again: a password is written "
                                                 "once, it keeps the first",
                                                 write.index, block()));
    }
    if (locked(block())) {
        return !log().misuse(name(), fmt::format("EEPROM_PASSWORD{} of block {} written while it is locked: not taken",
                                                 write.index, block()));
    }
    if (const auto refused = refusal("an EEPROM_PASSWORD write", false, now)) return *refused;
    word = write.written;
    start_program(now, config_.word_program);
    return true;
}

// Hiding lasts until reset; block 0 cannot be hidden.
bool Eeprom::write_hide(const RegisterWrite& write, SimTime)
{
    std::uint32_t bits = write.written;
    if (write.index == 0 && (bits & 1)) {
        bits &= ~1u;
        if (log().misuse(name(), "EEPROM_HIDE0 bit 0 set: block 0 cannot be hidden")) return false;
    }
    hidden_[write.index] |= bits;
    store(kHide + 4 * write.index, hidden_[write.index]);
    return true;
}

bool Eeprom::write_mass_erase(const RegisterWrite& write, SimTime now)
{
    if ((write.written & 1) == 0) return true;
    if ((write.written >> kKeyShift) != kMassEraseKey) {
        store(kDebugMassErase, 0);
        return !log().misuse(name(), fmt::format("EEPROM_DEBUG_MASS_ERASE written with the key 0x{:04X}, not 0x{:04X}: "
                                                 "nothing is erased",
                                                 write.written >> kKeyShift, kMassEraseKey));
    }
    if (const auto refused = refusal("a mass erase", false, now)) return *refused;
    store_ = Store{};
    master_unlocked_ = unlocked_ = false;
    start_program(now, config_.mass_erase);
    return true;
}

}  // namespace sim
