// A tiny hand-assembled flash image for tests of the simulator itself: a
// vector table, the test's code at 0x40, and handlers that each sit in a
// branch-to-self.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "machine/machine.hpp"

namespace sim {

inline constexpr std::uint16_t kBranchToSelf = 0xE7FE;
inline constexpr std::uint16_t kNop = 0xBF00;

// NMI at 0x80, HardFault at 0x84, all other exceptions at 0x88.
class TinyImage {
public:
    static constexpr std::uint32_t kCode = 0x40;
    static constexpr std::uint32_t kHardFault = 0x84;
    static constexpr std::uint32_t kOtherHandler = 0x88;

    explicit TinyImage(const std::vector<std::uint16_t>& code)
    {
        put32(0x00, 0x20000100);
        put32(0x04, kCode | 1);
        put32(0x08, 0x80 | 1);
        put32(0x0C, kHardFault | 1);
        for (std::uint32_t vector = 4; vector < 16; ++vector) put32(4 * vector, kOtherHandler | 1);
        std::uint32_t at = kCode;
        for (std::uint16_t halfword : code) put16(at, halfword), at += 2;
        put16(0x80, kBranchToSelf);
        put16(kHardFault, kBranchToSelf);
        put16(kOtherHandler, kBranchToSelf);
    }

    // More code at `address`, past the handlers (the image grows to hold it).
    TinyImage& with_code_at(std::uint32_t address, const std::vector<std::uint16_t>& code)
    {
        if (bytes_.size() < address + 2 * code.size()) bytes_.resize(address + 2 * code.size());
        for (std::uint16_t halfword : code) put16(address, halfword), address += 2;
        return *this;
    }

    std::unique_ptr<Machine> machine(MachineConfig config = {}) const
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps two runs of the suite (two build trees, or a
        // repeated test under -j) from writing each other's image.
        std::string name = "core_test_" + std::to_string(::getpid()) + "_" + test->test_suite_name() + "_" +
                           test->name() + ".bin";
        for (char& c : name) c = (c == '/') ? '_' : c;
        const auto path = std::filesystem::temp_directory_path() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
        Image image = Machine::load_firmware(path);
        std::filesystem::remove(path);
        return std::make_unique<Machine>(std::move(image), config);
    }

private:
    void put16(std::uint32_t at, std::uint16_t v) { bytes_[at] = v & 0xFF, bytes_[at + 1] = v >> 8; }
    void put32(std::uint32_t at, std::uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); }
    std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(0x100);
};

}  // namespace sim
