// A serial EEPROM of the 24 series on an I2C bus (24C01 to 24C512): its size,
// page size and address bytes by the part. A write gives the memory address
// (one byte, or two for the 24C32 and up; the parts of 512 bytes to 2 KiB
// take the upper address bits in the low bits of the device address, so
// they answer 2, 4 or 8 addresses), then data bytes, which fill the page the
// address lies in, wrapping round inside it. The STOP after at least one
// data byte starts the write cycle (5 ms): until it ends the chip
// acknowledges nothing, which is how a program polls for its end. A read
// goes on from the address counter, across pages, wrapping round at the end
// of the memory; a write of the address alone followed by a repeated START
// sets the counter for a random read. Data bytes followed by a repeated START
// instead of a STOP are not written.
//
// With a file the memory is the file's bytes (created, erased to 0xFF, when
// missing), and every write cycle's page goes into the file as it starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peripherals/i2c_target.hpp"

namespace sim {

class I2cEeprom final : public I2cTarget {
public:
    struct Part {
        std::string_view compatible;  // "atmel,24c02"
        std::uint32_t size;           // bytes
        std::uint32_t page;           // bytes of a page write
        unsigned address_bytes;       // 1 or 2
    };
    // The part a compatible string names; nullptr for none.
    static const Part* part_named(std::string_view compatible);
    static constexpr SimTime kWriteCycle = std::chrono::milliseconds(5);

    // Throws std::invalid_argument for an address the part cannot take or a
    // file of another size, std::runtime_error for a file it cannot open.
    I2cEeprom(std::string name, std::uint8_t address, const Part& part,
              std::optional<std::filesystem::path> file = std::nullopt);

    std::string_view name() const override { return name_; }
    bool answers(std::uint8_t address) const override;
    bool start(std::uint8_t address, bool read, SimTime at) override;
    bool write(std::uint8_t byte, SimTime at) override;
    std::uint8_t read(bool acked, SimTime at) override;
    void stop(SimTime at) override;
    void power_on() override;

    void save(StateWriter& out) const override;
    void restore(StateReader& in) override;

    const std::vector<std::uint8_t>& memory() const { return memory_; }

private:
    template <class Fields>
    void fields(Fields& f)
    {
        f(memory_, counter_, busy_until_, address_bytes_seen_, block_, pending_, writing_);
    }
    void commit(SimTime at);
    std::uint32_t block_bits() const;

    std::string name_;
    std::uint8_t address_;
    Part part_;
    std::optional<std::filesystem::path> path_;
    std::fstream file_;

    std::vector<std::uint8_t> memory_;
    std::uint32_t counter_ = 0;       // the address counter
    SimTime busy_until_{0};           // the end of the write cycle under way
    unsigned address_bytes_seen_ = 0; // of the write under way
    std::uint32_t block_ = 0;         // the upper address bits the device address gave
    // The data bytes of the write under way: address and value.
    struct PendingByte {
        std::uint32_t address;
        std::uint8_t value;
    };
    std::vector<PendingByte> pending_;
    bool writing_ = false;
};

}  // namespace sim
