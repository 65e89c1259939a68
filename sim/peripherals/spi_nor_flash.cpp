#include "peripherals/spi_nor_flash.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace sim {

namespace {

using namespace std::chrono_literals;

// Commands.
constexpr std::uint8_t kWriteStatus = 0x01;
constexpr std::uint8_t kPageProgram = 0x02;
constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWriteDisable = 0x04;
constexpr std::uint8_t kReadStatus1 = 0x05;
constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kFastRead = 0x0B;
constexpr std::uint8_t kSectorErase = 0x20;
constexpr std::uint8_t kWriteStatus2 = 0x31;
constexpr std::uint8_t kReadStatus2 = 0x35;
constexpr std::uint8_t kDualOutputRead = 0x3B;
constexpr std::uint8_t kChipEraseAlt = 0x60;
constexpr std::uint8_t kQuadOutputRead = 0x6B;
constexpr std::uint8_t kReadJedecId = 0x9F;
constexpr std::uint8_t kChipErase = 0xC7;
constexpr std::uint8_t kBlockErase = 0xD8;

// Status register 1: write in progress, write enable latch, block protect
// bits 2-6 (kept, non-volatile); status register 2: quad enable.
constexpr std::uint8_t kWip = 1u << 0;
constexpr std::uint8_t kWel = 1u << 1;
constexpr std::uint8_t kProtectBits = 0x7C;
constexpr std::uint8_t kQuadEnable = 1u << 1;

constexpr std::uint8_t kManufacturer = 0xEF;
constexpr std::uint8_t kMemoryType = 0x40;

constexpr std::uint32_t kPageSize = 256;
constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kBlockSize = 65536;
constexpr unsigned kAddressBytes = 3;
constexpr unsigned kDummyClocks = 8;

// Typical times.
constexpr SimTime kPageProgramTime = 700us;
constexpr SimTime kSectorEraseTime = 45ms;
constexpr SimTime kBlockEraseTime = 150ms;
constexpr SimTime kStatusWriteTime = 10ms;
constexpr SimTime kChipEraseTimePerMiB = 2s;

constexpr std::uint32_t kMinSize = 64 * 1024;
constexpr std::uint32_t kMaxSize = 16 * 1024 * 1024;

// The file's bytes, the rest of the flash erased; a missing file is made so.
std::vector<std::uint8_t> load_contents(const std::string& name, std::uint32_t size, const std::filesystem::path& file)
{
    std::vector<std::uint8_t> memory(size, 0xFF);
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        if (!std::filesystem::is_regular_file(file, error))
            throw std::invalid_argument(fmt::format("{}: {} is not a regular file", name, file.string()));
        const auto length = std::filesystem::file_size(file, error);
        if (error || length > size)
            throw std::invalid_argument(
                fmt::format("{}: {} holds {} bytes, more than the flash's {}", name, file.string(), length, size));
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char*>(memory.data()), static_cast<std::streamsize>(length));
        if (!in) throw std::invalid_argument(fmt::format("{}: {} cannot be read", name, file.string()));
        if (length == size) return memory;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    if (!out) throw std::invalid_argument(fmt::format("{}: {} cannot be written", name, file.string()));
    return memory;
}

}  // namespace

SpiNorFlash::SpiNorFlash(std::string name, std::uint32_t size, std::optional<std::filesystem::path> file)
    : name_(std::move(name)), file_(std::move(file))
{
    if (!std::has_single_bit(size) || size < kMinSize || size > kMaxSize)
        throw std::invalid_argument(fmt::format("{}: a serial NOR flash of 64 KiB to 16 MiB, a power of two, not {} "
                                                "bytes",
                                                name_, size));
    memory_ = file_ ? load_contents(name_, size, *file_) : std::vector<std::uint8_t>(size, 0xFF);
}

void SpiNorFlash::power_on()
{
    status1_ &= kProtectBits;
    busy_until_ = SimTime{0};
    wel_clears_when_done_ = false;
    selected_ = false;
    phase_ = Phase::Ignore;
}

void SpiNorFlash::save(StateWriter& out) const { const_cast<SpiNorFlash&>(*this).fields(out); }
void SpiNorFlash::restore(StateReader& in) { fields(in); }

std::uint8_t SpiNorFlash::status1(SimTime at) const
{
    std::uint8_t value = status1_;
    if (busy(at)) value |= kWip;
    else if (wel_clears_when_done_) value &= static_cast<std::uint8_t>(~kWel);
    return value;
}

// A command starts with chip select; one that writes is taken when it rises.
void SpiNorFlash::select(bool asserted, SimTime at)
{
    if (asserted == selected_) return;
    selected_ = asserted;
    if (!asserted) {
        if (phase_ == Phase::DataIn) finish_command(at);
        phase_ = Phase::Ignore;
        return;
    }
    status1_ = status1(at) & static_cast<std::uint8_t>(~kWip);
    if (!busy(at)) wel_clears_when_done_ = false;
    phase_ = Phase::Command;
    shift_in_ = 0;
    bits_in_ = 0;
    written_.clear();
}

SpiLines SpiNorFlash::clock(SpiLines controller, SimTime at)
{
    if (!selected_) return {};
    switch (phase_) {
    case Phase::DataOut: {
        if (out_bits_ == 0) {
            out_byte_ = next_out_byte(at);
            out_bits_ = 8;
        }
        out_bits_ -= out_lanes_;
        const auto value = static_cast<std::uint8_t>((out_byte_ >> out_bits_) & ((1u << out_lanes_) - 1));
        // One line: MISO (IO1); two or four: the highest bit on the highest line.
        if (out_lanes_ == 1) return {static_cast<std::uint8_t>(value << 1), 0x2};
        return {value, static_cast<std::uint8_t>((1u << out_lanes_) - 1)};
    }
    case Phase::Dummy:
        if (--dummy_clocks_ == 0) phase_ = Phase::DataOut;
        return {};
    case Phase::Ignore: return {};
    default: break;
    }
    shift_in_ = static_cast<std::uint8_t>((shift_in_ << 1) | (controller.level & controller.driven & 1u));
    if (++bits_in_ == 8) {
        bits_in_ = 0;
        byte_in(shift_in_, at);
    }
    return {};
}

void SpiNorFlash::byte_in(std::uint8_t byte, SimTime at)
{
    if (phase_ == Phase::Command) {
        begin_command(byte, at);
        return;
    }
    if (phase_ == Phase::DataIn) {
        written_.push_back(byte);
        return;
    }
    address_ = (address_ << 8) | byte;
    if (++address_bytes_ < kAddressBytes) return;
    address_ &= size() - 1;
    out_bits_ = 0;
    out_lanes_ = command_ == kDualOutputRead ? 2 : command_ == kQuadOutputRead ? 4 : 1;
    dummy_clocks_ = kDummyClocks;
    switch (command_) {
    case kRead: phase_ = Phase::DataOut; break;
    case kFastRead: case kDualOutputRead: case kQuadOutputRead: phase_ = Phase::Dummy; break;
    default: phase_ = Phase::DataIn; break;  // program and erase: taken when chip select rises
    }
}

// A command that writes needs the write enable latch, as the chip does.
bool SpiNorFlash::check_writable(std::uint8_t command)
{
    if (status1_ & kWel) return true;
    log().misuse(name_, fmt::format("command 0x{:02X} without write enable (WEL is 0): the chip ignores it", command));
    return false;
}

void SpiNorFlash::begin_command(std::uint8_t command, SimTime at)
{
    command_ = command;
    address_ = 0;
    address_bytes_ = 0;
    out_bits_ = 0;
    out_lanes_ = 1;
    phase_ = Phase::Ignore;
    if (busy(at) && command != kReadStatus1 && command != kReadStatus2) {
        log().misuse(name_, fmt::format("command 0x{:02X} while a program or erase is in progress (WIP is 1): the "
                                        "chip ignores it",
                                        command));
        return;
    }
    switch (command) {
    case kReadJedecId: case kReadStatus1: case kReadStatus2: phase_ = Phase::DataOut; break;
    case kWriteEnable: status1_ |= kWel; break;
    case kWriteDisable: status1_ &= static_cast<std::uint8_t>(~kWel); break;
    case kRead: case kFastRead: case kDualOutputRead: phase_ = Phase::Address; break;
    case kQuadOutputRead:
        if (status2_ & kQuadEnable) phase_ = Phase::Address;
        else log().misuse(name_, "quad output read (0x6B) while QE (status register 2 bit 1) is 0: the chip ignores it");
        break;
    case kPageProgram: case kSectorErase: case kBlockErase:
        if (check_writable(command)) phase_ = Phase::Address;
        break;
    case kChipErase: case kChipEraseAlt: case kWriteStatus: case kWriteStatus2:
        if (check_writable(command)) phase_ = Phase::DataIn;
        break;
    default:
        log().unmodelled(name_, fmt::format("command 0x{:02X} is not modelled: ignored", command));
        break;
    }
}

std::uint8_t SpiNorFlash::next_out_byte(SimTime at)
{
    switch (command_) {
    case kReadJedecId: {
        const std::array<std::uint8_t, 3> id = {kManufacturer, kMemoryType,
                                                static_cast<std::uint8_t>(std::countr_zero(size()))};
        return id[address_++ % id.size()];
    }
    case kReadStatus1: return status1(at);
    case kReadStatus2: return status2_;
    default: break;
    }
    const std::uint8_t byte = memory_[address_];
    address_ = (address_ + 1) & (size() - 1);
    return byte;
}

// Chip select rose after the command's bytes: a program, erase or status
// write starts, unless it rose inside a byte.
void SpiNorFlash::finish_command(SimTime at)
{
    if (bits_in_ != 0) {
        log().misuse(name_, fmt::format("chip select rose {} bits into a byte of command 0x{:02X}: the chip does not "
                                        "execute it",
                                        bits_in_, command_));
        return;
    }
    switch (command_) {
    case kPageProgram:
        if (!written_.empty()) program_page(at);
        return;
    case kSectorErase: erase(address_ & ~(kSectorSize - 1), kSectorSize, at, kSectorEraseTime); return;
    case kBlockErase: erase(address_ & ~(kBlockSize - 1), kBlockSize, at, kBlockEraseTime); return;
    case kChipErase:
    case kChipEraseAlt: erase(0, size(), at, kChipEraseTimePerMiB * size() / (1024 * 1024)); return;
    case kWriteStatus:
    case kWriteStatus2:
        if (written_.empty()) return;
        if (command_ == kWriteStatus) {
            status1_ = static_cast<std::uint8_t>((status1_ & ~kProtectBits) | (written_[0] & kProtectBits));
            if (written_.size() >= 2) status2_ = written_[1] & kQuadEnable;
        } else {
            status2_ = written_[0] & kQuadEnable;
        }
        take_time(at, kStatusWriteTime);
        return;
    default: return;
    }
}

void SpiNorFlash::take_time(SimTime at, SimTime duration)
{
    busy_until_ = at + duration;
    wel_clears_when_done_ = true;
}

// The bytes go into their page from the address on, wrapping at its end (a
// later byte for the same place replaces an earlier one); programming only
// clears bits.
void SpiNorFlash::program_page(SimTime at)
{
    const std::uint32_t page = address_ & ~(kPageSize - 1);
    std::array<std::uint8_t, kPageSize> bytes;
    bytes.fill(0xFF);
    for (std::size_t i = 0; i < written_.size(); ++i) bytes[(address_ + i) % kPageSize] = written_[i];
    for (std::uint32_t offset = 0; offset < kPageSize; ++offset) memory_[page + offset] &= bytes[offset];
    write_back(page, kPageSize);
    take_time(at, kPageProgramTime);
}

void SpiNorFlash::erase(std::uint32_t from, std::uint32_t length, SimTime at, SimTime duration)
{
    std::fill_n(memory_.begin() + from, length, std::uint8_t{0xFF});
    write_back(from, length);
    take_time(at, duration);
}

void SpiNorFlash::write_back(std::uint32_t from, std::uint32_t length)
{
    if (!file_) return;
    std::fstream out(*file_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(from);
    out.write(reinterpret_cast<const char*>(memory_.data() + from), length);
    if (!out) throw std::runtime_error(fmt::format("{}: {} could not be written", name_, file_->string()));
}

}  // namespace sim
