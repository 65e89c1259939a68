#include "peripherals/i2c_eeprom.hpp"

#include <array>
#include <stdexcept>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr std::array<I2cEeprom::Part, 10> kParts = {{
    {"atmel,24c01", 128, 8, 1},
    {"atmel,24c02", 256, 8, 1},
    {"atmel,24c04", 512, 16, 1},
    {"atmel,24c08", 1024, 16, 1},
    {"atmel,24c16", 2048, 16, 1},
    {"atmel,24c32", 4096, 32, 2},
    {"atmel,24c64", 8192, 32, 2},
    {"atmel,24c128", 16384, 64, 2},
    {"atmel,24c256", 32768, 64, 2},
    {"atmel,24c512", 65536, 128, 2},
}};

constexpr std::uint8_t kErased = 0xFF;

}  // namespace

const I2cEeprom::Part* I2cEeprom::part_named(std::string_view compatible)
{
    for (const Part& part : kParts) {
        if (part.compatible == compatible) return &part;
    }
    return nullptr;
}

I2cEeprom::I2cEeprom(std::string name, std::uint8_t address, const Part& part,
                     std::optional<std::filesystem::path> file)
    : name_(std::move(name)), address_(address), part_(part), path_(std::move(file)), memory_(part.size, kErased)
{
    if (address > 0x7F || (address & block_bits()) != 0)
        throw std::invalid_argument(fmt::format("{}: a {} answers {} addresses from a multiple of {}, not at 0x{:02x}",
                                                name_, part_.compatible, block_bits() + 1, block_bits() + 1, address));
    if (!path_) return;
    std::error_code error;
    if (!std::filesystem::exists(*path_, error)) {
        std::ofstream create(*path_, std::ios::binary);
        create.write(reinterpret_cast<const char*>(memory_.data()), static_cast<std::streamsize>(memory_.size()));
        if (!create) throw std::runtime_error(fmt::format("{}: cannot create {}", name_, path_->string()));
    }
    file_.open(*path_, std::ios::binary | std::ios::in | std::ios::out);
    if (!file_) throw std::runtime_error(fmt::format("{}: cannot open {}", name_, path_->string()));
    const auto size = std::filesystem::file_size(*path_, error);
    if (error || size != part_.size)
        throw std::invalid_argument(fmt::format("{}: {} holds {} bytes, the {} holds {}", name_, path_->string(),
                                                error ? 0 : size, part_.compatible, part_.size));
    file_.read(reinterpret_cast<char*>(memory_.data()), static_cast<std::streamsize>(memory_.size()));
    if (!file_) throw std::runtime_error(fmt::format("{}: cannot read {}", name_, path_->string()));
}

// The device address bits that carry memory address bits (one-byte parts above 256 bytes).
std::uint32_t I2cEeprom::block_bits() const
{
    return part_.address_bytes == 1 && part_.size > 256 ? part_.size / 256 - 1 : 0;
}

bool I2cEeprom::answers(std::uint8_t address) const { return (address & ~block_bits()) == address_; }

// No acknowledge during the write cycle; a new START drops the data of a
// write that had no STOP.
bool I2cEeprom::start(std::uint8_t address, bool read, SimTime at)
{
    if (at < busy_until_) return false;
    pending_.clear();
    writing_ = !read;
    address_bytes_seen_ = 0;
    block_ = address & block_bits();
    if (read && block_bits() != 0) counter_ = (block_ << 8) | (counter_ & 0xFF);
    return true;
}

bool I2cEeprom::write(std::uint8_t byte, SimTime)
{
    if (address_bytes_seen_ < part_.address_bytes) {
        if (part_.address_bytes == 1)
            counter_ = (block_ << 8) | byte;
        else if (address_bytes_seen_ == 0)
            counter_ = std::uint32_t{byte} << 8;
        else
            counter_ = (counter_ & 0xFF00) | byte;
        counter_ %= part_.size;
        ++address_bytes_seen_;
        return true;
    }
    // The page's address bits stay; the low bits wrap round inside the page.
    const std::uint32_t page_base = counter_ - counter_ % part_.page;
    if (pending_.size() == part_.page)
        log().misuse(name_, fmt::format("a write of more than the {}-byte page of the {}: it wraps round and "
                                        "overwrites the page's first bytes",
                                        part_.page, part_.compatible));
    pending_.push_back({counter_, byte});
    counter_ = page_base + (counter_ + 1) % part_.page;
    return true;
}

std::uint8_t I2cEeprom::read(bool, SimTime)
{
    const std::uint8_t byte = memory_[counter_];
    counter_ = (counter_ + 1) % part_.size;
    return byte;
}

void I2cEeprom::stop(SimTime at)
{
    if (writing_ && !pending_.empty()) commit(at);
    pending_.clear();
    writing_ = false;
}

// The write cycle: the bytes are in the memory (and its file) and the chip
// answers nothing until it ends.
void I2cEeprom::commit(SimTime at)
{
    for (const PendingByte& byte : pending_) memory_[byte.address] = byte.value;
    busy_until_ = at + kWriteCycle;
    if (!file_.is_open()) return;
    for (const PendingByte& byte : pending_) {
        file_.seekp(byte.address);
        file_.put(static_cast<char>(byte.value));
    }
    file_.flush();
    if (!file_) throw std::runtime_error(fmt::format("{}: cannot write {}", name_, path_->string()));
}

// A power-on ends a write cycle (its bytes are in) and the transfer under way.
void I2cEeprom::power_on()
{
    busy_until_ = SimTime{0};
    counter_ = 0;
    address_bytes_seen_ = 0;
    block_ = 0;
    pending_.clear();
    writing_ = false;
}

void I2cEeprom::save(StateWriter& out) const { const_cast<I2cEeprom&>(*this).fields(out); }
void I2cEeprom::restore(StateReader& in) { fields(in); }

}  // namespace sim
