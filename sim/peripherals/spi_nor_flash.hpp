// A serial NOR flash ("jedec,spi-nor") of the common 25-series command set,
// as its datasheet tables it, with the typical times of a Winbond W25Q part:
//
//   9F  read JEDEC ID: manufacturer 0xEF, memory type 0x40, capacity log2(size)
//   05  read status register 1: WIP (bit 0, write in progress), WEL (bit 1, write
//       enable latch), block protect bits 2-6 (kept, not enforced)
//   35  read status register 2: QE (bit 1, quad enable)
//   01  write status registers 1 and 2 (one or two bytes; needs WEL; 10 ms)
//   31  write status register 2 (needs WEL; 10 ms)
//   06  write enable (sets WEL)          04  write disable (clears WEL)
//   03  read: 24-bit address, then bytes for as long as the clock runs
//   0B  fast read: address, 8 dummy clocks, bytes
//   3B  dual output read: address, 8 dummy clocks, bytes two bits a clock on IO1:IO0
//   6B  quad output read: address, 8 dummy clocks, bytes four bits a clock on
//       IO3:IO0; needs QE (without it the chip ignores the command)
//   02  page program: address, 1 to 256 bytes wrapping in their 256-byte page,
//       programmed (bits 1 -> 0 only) when chip select rises after a whole byte;
//       needs WEL; 0.7 ms
//   20  sector erase (4 KiB, 45 ms)    D8  block erase (64 KiB, 150 ms)
//   C7, 60  chip erase (2 s per MiB)
//
// Bits shift in on IO0 most significant first; single-line output leaves on
// IO1. While a program, erase or status write is in progress only the status
// reads answer; a command then, a write without WEL, a quad read without QE, a
// program cut short inside a byte, or an unknown command is ignored as the
// chip ignores it, and noted in the guest log. WEL clears when a program,
// erase or status write completes.
//
// The contents persist in a file when the board gives one: read at
// construction (a shorter file is the erased rest, 0xFF), written back as
// each program or erase is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "peripherals/spi_target.hpp"

namespace sim {

class SpiNorFlash final : public SpiTarget {
public:
    // Throws std::invalid_argument for a size that is not a power of two
    // from 64 KiB to 16 MiB, or a file that cannot be used, naming it.
    SpiNorFlash(std::string name, std::uint32_t size, std::optional<std::filesystem::path> file = std::nullopt);

    std::string_view name() const override { return name_; }
    void select(bool asserted, SimTime at) override;
    SpiLines clock(SpiLines controller, SimTime at) override;
    void power_on() override;
    void save(StateWriter& out) const override;
    void restore(StateReader& in) override;

    std::uint32_t size() const { return static_cast<std::uint32_t>(memory_.size()); }
    const std::vector<std::uint8_t>& contents() const { return memory_; }
    // Whether a program, erase or status write is in progress at `at`.
    bool busy(SimTime at) const { return at < busy_until_; }

private:
    enum class Phase : std::uint8_t { Command, Address, Dummy, DataOut, DataIn, Ignore };

    template <class Fields>
    void fields(Fields& f)
    {
        f(memory_, status1_, status2_, busy_until_, wel_clears_when_done_, selected_, phase_, command_, shift_in_, bits_in_, address_, address_bytes_,
          dummy_clocks_, out_byte_, out_bits_, out_lanes_, written_);
    }

    void begin_command(std::uint8_t command, SimTime at);
    void byte_in(std::uint8_t byte, SimTime at);
    void finish_command(SimTime at);
    std::uint8_t next_out_byte(SimTime at);
    bool check_writable(std::uint8_t command);
    void take_time(SimTime at, SimTime duration);
    void program_page(SimTime at);
    void erase(std::uint32_t from, std::uint32_t length, SimTime at, SimTime duration);
    void write_back(std::uint32_t from, std::uint32_t length);
    std::uint8_t status1(SimTime at) const;

    std::string name_;
    std::optional<std::filesystem::path> file_;
    std::vector<std::uint8_t> memory_;
    std::uint8_t status1_ = 0;  // WEL and the protect bits; WIP comes from busy_until_
    std::uint8_t status2_ = 0;
    SimTime busy_until_{0};
    bool wel_clears_when_done_ = false;  // WEL falls when the write in progress ends
    bool selected_ = false;
    Phase phase_ = Phase::Ignore;
    std::uint8_t command_ = 0;
    std::uint8_t shift_in_ = 0;
    unsigned bits_in_ = 0;
    std::uint32_t address_ = 0;
    unsigned address_bytes_ = 0;
    unsigned dummy_clocks_ = 0;
    std::uint8_t out_byte_ = 0;
    unsigned out_bits_ = 0;   // bits of out_byte_ still to leave
    unsigned out_lanes_ = 1;
    std::vector<std::uint8_t> written_;  // a page program's or status write's bytes
};

}  // namespace sim
